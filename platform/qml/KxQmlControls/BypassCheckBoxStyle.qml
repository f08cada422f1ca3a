import QtQuick 2.3
import QtQuick.Controls.Styles 1.2

// The on/off switch of a block: a round lamp, lit while on.
CheckBoxStyle {
    property color checkedColor: "#4caf50"
    property color uncheckedColor: "#505050"
    property color borderColor: "#202020"

    indicator: Rectangle {
        implicitWidth: 18
        implicitHeight: 18
        radius: 9
        border.color: borderColor
        color: control.checked ? (control.enabled ? checkedColor : Qt.darker(checkedColor, 2)) : uncheckedColor
    }
    label: Item {}
}
