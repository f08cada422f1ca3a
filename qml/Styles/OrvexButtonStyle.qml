import QtQuick 2.5
import QtQuick.Controls 1.2
import QtQuick.Controls.Styles 1.2

// The editor's plain button: a flat rounded box whose colours the user of the style sets.
ButtonStyle {
    id: buttonStyle

    property color backgroundColor: "#2a2a2a"
    property color pressedColor: "#3d3d3d"
    property color borderColor: "#4a4a4a"
    property color textColor: "#ffffff"
    property color disabledTextColor: "#6a6a6a"
    property real fontPointSize: 10

    background: Rectangle {
        implicitWidth: 72
        implicitHeight: 26
        radius: 3
        color: control.pressed ? buttonStyle.pressedColor : buttonStyle.backgroundColor
        border.width: 1
        border.color: buttonStyle.borderColor
        opacity: control.enabled ? 1 : 0.5
    }
    label: Text {
        text: control.text
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        color: control.enabled ? buttonStyle.textColor : buttonStyle.disabledTextColor
        font.pointSize: buttonStyle.fontPointSize
        font.weight: Font.Medium
    }
}
