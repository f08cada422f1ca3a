import QtQuick 2.3

// A black layer over its parent while `active`: it fades in and out, takes every mouse button and
// the wheel, so nothing below reacts, and shows `reason` centred when there is one. (Hover still
// reaches hover-enabled mouse areas below: Qt Quick passes hover through them.)
Rectangle {
    id: overlay

    property bool active: false
    property string reason: ""
    property real reasonPointSize: 22
    property color reasonColor: "#ffffff"
    // Off, the layer comes and goes at once (tests read end states, not fades).
    property bool animated: true
    readonly property real shownOpacity: 0.8
    readonly property alias reasonText: reasonLabel.text

    anchors.fill: parent
    color: "#000000"
    opacity: active ? shownOpacity : 0
    // Input is taken from the moment the layer is asked for, not once it has faded in.
    visible: active || opacity > 0
    enabled: active

    Behavior on opacity {
        enabled: overlay.animated
        NumberAnimation { duration: 200 }
    }

    MouseArea {
        objectName: "inputSink"
        anchors.fill: parent
        acceptedButtons: Qt.AllButtons
        hoverEnabled: true
        preventStealing: true
        onWheel: wheel.accepted = true
    }

    Text {
        id: reasonLabel
        objectName: "reason"
        anchors.centerIn: parent
        width: parent.width * 0.8
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.WordWrap
        visible: text.length > 0
        text: overlay.reason
        color: overlay.reasonColor
        font.pointSize: overlay.reasonPointSize
    }
}
