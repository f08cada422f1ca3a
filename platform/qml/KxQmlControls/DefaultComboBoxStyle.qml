import QtQuick 2.7
import QtQuick.Controls.Styles 1.2

KxComboBoxStyle {
    id: colors

    property color backgroundColor: "#2b2b2b"
    property color borderColor: "#505050"
    property color textColor: "#e0e0e0"
    property color disabledTextColor: "#6a6a6a"
    property color highlightColor: "#3c6fb0"
    property real fontPointSize: 10

    backgroundStyle: Rectangle {
        color: colors.backgroundColor
        border.color: colors.borderColor
        radius: 2
    }
    currentItemStyle: Text {
        text: styleData.text
        color: styleData.enabled ? colors.textColor : colors.disabledTextColor
        font.pointSize: colors.fontPointSize
        elide: Text.ElideRight
        verticalAlignment: Text.AlignVCenter
        leftPadding: 6
    }
    listItemStyle: Rectangle {
        color: styleData.highlighted ? colors.highlightColor : colors.backgroundColor
        Text {
            anchors.fill: parent
            text: styleData.text
            color: styleData.enabled ? colors.textColor : colors.disabledTextColor
            font.pointSize: colors.fontPointSize
            elide: Text.ElideRight
            verticalAlignment: Text.AlignVCenter
            leftPadding: 6
        }
    }
    scrollViewStyle: ScrollViewStyle {}
}
