import QtQuick 2.3
import QtQuick.Controls.Styles 1.2

// A ring of dots, the first bright, turning while the indicator runs.
BusyIndicatorStyle {
    id: style

    property color color: "#ffffff"
    property int dots: 8

    indicator: Item {
        implicitWidth: 24
        implicitHeight: 24
        visible: control.running

        Repeater {
            model: style.dots
            Rectangle {
                readonly property real angle: index * 2 * Math.PI / style.dots
                width: parent.width / 5
                height: width
                radius: width / 2
                color: style.color
                opacity: 1 - index / style.dots
                x: parent.width / 2 - width / 2 + Math.sin(angle) * (parent.width / 2 - width / 2)
                y: parent.height / 2 - height / 2 - Math.cos(angle) * (parent.height / 2 - height / 2)
            }
        }
        RotationAnimator on rotation {
            running: control.running
            from: 0
            to: 360
            duration: 1200
            loops: Animation.Infinite
        }
    }
}
