import QtQuick 2.3
import QtQuick.Controls 1.2
import QtQuick.Controls.Styles 1.2

ButtonStyle {
    id: style

    property color backgroundColor: "#222222"

    background: Rectangle {
        implicitWidth: 90
        implicitHeight: 28
        radius: 4
        color: control.pressed ? Qt.lighter(style.backgroundColor, 1.4)
                               : control.hovered ? Qt.lighter(style.backgroundColor, 1.2) : style.backgroundColor
        border.width: 2
        border.color: Qt.lighter(style.backgroundColor, 1.2)
        Behavior on color {
            ColorAnimation { duration: 100 }
        }
    }
    label: Text {
        text: control.text
        color: control.enabled ? "#ffffff" : Qt.darker("#ffffff", 2)
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        font.pointSize: ScriptRoot.getDpiIndependentFontSize(10)
    }
}
