import QtQuick 2.3
import QtQuick.Controls.Styles 1.2

// A gain around zero: the groove fills from its middle to the handle.
SliderStyle {
    property color grooveColor: "#2e2e2e"
    property color grooveFilledColor: "#4f9bd9"
    property color handleColor: "#ffffff"

    groove: Rectangle {
        id: grooveItem
        implicitHeight: 6
        radius: 3
        color: grooveColor
        Rectangle {
            x: Math.min(grooveItem.width / 2, styleData.handlePosition)
            width: Math.abs(styleData.handlePosition - grooveItem.width / 2)
            height: parent.height
            color: grooveFilledColor
        }
    }
    handle: Rectangle {
        implicitWidth: 14
        implicitHeight: 14
        radius: 7
        color: control.enabled ? handleColor : Qt.darker(handleColor, 2)
    }
}
