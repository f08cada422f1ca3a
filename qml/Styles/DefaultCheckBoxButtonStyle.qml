import QtQuick 2.5
import QtQuick.Controls 1.2
import QtQuick.Controls.Styles 1.2

// A check box: a square lit in the highlight colour while checked.
CheckBoxStyle {
    id: checkStyle

    property color checkedColor: "#00aaff"
    property color textColor: "#ffffff"

    indicator: Rectangle {
        implicitWidth: 16
        implicitHeight: 16
        radius: 2
        color: "#1a1a1a"
        border.color: "#5a5a5a"
        Rectangle {
            anchors.fill: parent
            anchors.margins: 4
            color: checkStyle.checkedColor
            visible: control.checked
        }
    }
    label: Text {
        text: control.text
        color: control.enabled ? checkStyle.textColor : "#6a6a6a"
    }
}
