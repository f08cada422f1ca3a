import QtQuick 2.5
import QtQuick.Controls 1.2
import QtQuick.Controls.Styles 1.2

// An on/off check box with its title beside the switch.
CheckBoxStyle {
    id: onOffStyle

    property color onColor: "#00aaff"
    property color textColor: "#ffffff"

    indicator: Rectangle {
        implicitWidth: 34
        implicitHeight: 16
        radius: 8
        color: control.checked ? onOffStyle.onColor : "#333333"
        Rectangle {
            width: 12
            height: 12
            radius: 6
            anchors.verticalCenter: parent.verticalCenter
            x: control.checked ? parent.width - width - 2 : 2
            color: "#ffffff"
        }
    }
    label: Text {
        text: control.text
        color: onOffStyle.textColor
    }
}
