import QtQuick 2.5
import QtQuick.Controls 1.2
import QtQuick.Controls.Styles 1.2

// A two-state button: lit in the highlight colour while checked.
ButtonStyle {
    id: twoStateStyle

    property color backgroundColor: "#2a2a2a"
    property color checkedColor: "#00aaff"
    property color textColor: "#ffffff"

    background: Rectangle {
        implicitWidth: 72
        implicitHeight: 26
        radius: 3
        color: control.checked ? twoStateStyle.checkedColor : twoStateStyle.backgroundColor
        opacity: control.enabled ? 1 : 0.5
    }
    label: Text {
        text: control.text
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        color: control.checked ? "#000000" : twoStateStyle.textColor
    }
}
