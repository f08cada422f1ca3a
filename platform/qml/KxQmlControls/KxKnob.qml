import QtQuick 2.3

// A real property on a rotary knob: a vertical drag of 200 pixels sweeps the whole range.
FocusScope {
    id: control

    property QtObject prop: null
    // A component drawing the knob; it sees `control` and `position` (0..1).
    property Component style: null
    readonly property real position: prop ? prop.normalizedValue : 0
    readonly property alias pressed: mouseArea.pressed

    implicitWidth: 48
    implicitHeight: 48
    enabled: prop !== null && prop.enabled
    activeFocusOnTab: true

    function step(delta) {
        if (prop && enabled)
            prop.normalizedValue = Math.max(0, Math.min(1, prop.normalizedValue + delta))
    }

    Keys.onRightPressed: step(0.01)
    Keys.onUpPressed: step(0.01)
    Keys.onLeftPressed: step(-0.01)
    Keys.onDownPressed: step(-0.01)

    Loader {
        anchors.fill: parent
        sourceComponent: control.style ? control.style : defaultKnob
    }

    Component {
        id: defaultKnob
        Rectangle {
            radius: width / 2
            color: control.enabled ? "#404040" : "#282828"
            border.color: "#a0a0a0"
            Rectangle {
                width: 2
                height: parent.height / 2 - 4
                color: "#ffffff"
                x: parent.width / 2 - 1
                y: 4
                transformOrigin: Item.Bottom
                rotation: -135 + 270 * control.position
            }
        }
    }

    MouseArea {
        id: mouseArea
        anchors.fill: parent
        property real startY: 0
        property real startValue: 0
        onPressed: {
            control.forceActiveFocus()
            startY = mouse.y
            startValue = control.position
            if (control.prop)
                control.prop.acting = true
        }
        onPositionChanged: {
            if (pressed && control.prop)
                control.prop.normalizedValue = Math.max(0, Math.min(1, startValue + (startY - mouse.y) / 200))
        }
        onReleased: if (control.prop) control.prop.acting = false
        onCanceled: if (control.prop) control.prop.acting = false
        onWheel: control.step(wheel.angleDelta.y > 0 ? 0.01 : (wheel.angleDelta.y < 0 ? -0.01 : 0))
    }

    AssignedMarker { prop: control.prop }
}
