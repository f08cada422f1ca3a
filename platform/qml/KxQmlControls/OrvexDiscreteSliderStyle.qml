import QtQuick 2.3
import QtQuick.Controls.Styles 1.2

SliderStyle {
    property color grooveColor: "#3a3a3a"
    property color grooveFilledColor: "#8a8a8a"
    property color handleColor: "#e0e0e0"

    groove: Rectangle {
        implicitHeight: 4
        radius: 2
        color: grooveColor
        Rectangle {
            width: styleData.handlePosition
            height: parent.height
            radius: 2
            color: grooveFilledColor
        }
    }
    handle: Rectangle {
        implicitWidth: 10
        implicitHeight: 18
        radius: 2
        color: control.enabled ? handleColor : Qt.darker(handleColor, 2)
    }
}
