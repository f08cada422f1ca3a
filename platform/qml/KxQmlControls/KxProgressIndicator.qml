import QtQuick 2.3
import QtQuick.Controls 1.2

// The progress of a long job: while runningProp is on, the display name and value of
// progressProp over a bar of its normalised value. blink() flashes it to draw the eye.
Item {
    id: control

    property QtObject progressProp: null
    property QtObject runningProp: null
    readonly property bool running: runningProp !== null && runningProp.state
    // Task names such as "Importing setlist: " bring their own separator.
    readonly property string text: progressProp ? progressProp.displayName
                                                  + (/: $/.test(progressProp.displayName) ? "" : ": ")
                                                  + progressProp.displayValue : ""
    readonly property alias blinking: blinkAnimation.running

    implicitWidth: 240
    implicitHeight: 32
    visible: running

    function blink() {
        blinkAnimation.restart()
    }

    ProgressBar {
        objectName: "bar"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 8
        minimumValue: 0
        maximumValue: 1
        value: control.progressProp ? control.progressProp.normalizedValue : 0
    }
    Text {
        id: label
        objectName: "label"
        anchors.left: parent.left
        anchors.top: parent.top
        text: control.text
        color: "#e0e0e0"
    }

    SequentialAnimation {
        id: blinkAnimation
        loops: 3
        NumberAnimation { target: label; property: "opacity"; to: 0.2; duration: 150 }
        NumberAnimation { target: label; property: "opacity"; to: 1; duration: 150 }
        onStopped: label.opacity = 1
    }
}
