import QtQuick 2.9
import KxQmlControls 1.0

// The model choice of the block inspector: the model's name on the inspector's ground.
KxComboBoxStyle {
    id: comboStyle

    property color backgroundColor: "#141414"
    property color textColor: "#ffffff"

    backgroundStyle: Rectangle { color: comboStyle.backgroundColor }
    currentItemStyle: Text {
        leftPadding: 12
        verticalAlignment: Text.AlignVCenter
        text: styleData.text
        elide: Text.ElideRight
        font.bold: true
        font.pointSize: 11
        color: styleData.enabled ? comboStyle.textColor : "#6a6a6a"
    }
    listItemStyle: Rectangle {
        color: styleData.highlighted ? Qt.lighter(comboStyle.backgroundColor, 2.0) : comboStyle.backgroundColor
        Text {
            anchors.fill: parent
            anchors.leftMargin: 8
            verticalAlignment: Text.AlignVCenter
            text: styleData.text
            color: styleData.enabled ? comboStyle.textColor : "#6a6a6a"
        }
    }
}
