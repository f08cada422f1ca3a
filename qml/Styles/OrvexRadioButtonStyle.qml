import QtQuick 2.5
import QtQuick.Controls 1.2
import QtQuick.Controls.Styles 1.2

// A radio button: a ring with the highlight colour's dot while checked.
RadioButtonStyle {
    id: radioStyle

    property color checkedColor: "#00aaff"
    property color textColor: "#ffffff"

    indicator: Rectangle {
        implicitWidth: 16
        implicitHeight: 16
        radius: 8
        color: "transparent"
        border.color: "#8a8a8a"
        Rectangle {
            anchors.centerIn: parent
            width: 8
            height: 8
            radius: 4
            color: radioStyle.checkedColor
            visible: control.checked
        }
    }
    label: Text {
        text: control.text
        color: radioStyle.textColor
    }
}
