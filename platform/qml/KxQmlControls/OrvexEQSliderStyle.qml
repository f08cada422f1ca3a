import QtQuick 2.3
import QtQuick.Controls.Styles 1.2

// An equaliser band: the groove fills from the start to the handle.
SliderStyle {
    property color grooveColor: "#2e2e2e"
    property color grooveFilledColor: "#4f9bd9"
    property color handleColor: "#ffffff"

    groove: Rectangle {
        implicitHeight: 6
        radius: 3
        color: grooveColor
        Rectangle {
            width: styleData.handlePosition
            height: parent.height
            radius: 3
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
