import QtQuick 2.3
import QtQuick.Controls 1.2

// A real property on a horizontal slider over its normalised value. With the default step of
// 0.01 the slider is continuous; another step (in the property's own units) makes drags, keys
// and the wheel land on multiples of it.
FocusScope {
    id: control

    property QtObject prop: null
    property real stepSize: 0.01
    property real increaseMultiplier: 1
    property real decreaseMultiplier: 1
    property bool wheelEnabled: true
    property alias style: slider.style
    property bool showLabels: true
    readonly property bool continuous: Math.abs(stepSize - 0.01) < 1e-9
    readonly property alias pressed: slider.pressed

    implicitWidth: 200
    implicitHeight: showLabels ? 45 : 24
    enabled: prop !== null && prop.enabled
    activeFocusOnTab: true

    function stepUp() { step(stepSize * increaseMultiplier) }
    function stepDown() { step(-stepSize * decreaseMultiplier) }

    function step(delta) {
        if (!prop || !enabled)
            return
        if (continuous)
            prop.normalizedValue = Math.max(0, Math.min(1, prop.normalizedValue + delta))
        else
            prop.value = snapped(prop.value + delta)
    }

    function snapped(value) {
        var result = Math.round(value / stepSize) * stepSize
        return Math.max(prop.minimum, Math.min(prop.maximum, result))
    }

    Keys.onRightPressed: stepUp()
    Keys.onUpPressed: stepUp()
    Keys.onLeftPressed: stepDown()
    Keys.onDownPressed: stepDown()

    Text {
        id: nameLabel
        objectName: "displayName"
        visible: control.showLabels
        anchors.left: parent.left
        anchors.top: parent.top
        text: control.prop ? control.prop.displayName : ""
        color: control.enabled ? "#e0e0e0" : "#707070"
    }
    Text {
        id: valueLabel
        objectName: "displayValue"
        visible: control.showLabels
        anchors.right: parent.right
        anchors.top: parent.top
        text: control.prop ? control.prop.displayValue : ""
        color: control.enabled ? "#e0e0e0" : "#707070"
    }

    Slider {
        id: slider
        objectName: "slider"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 24
        minimumValue: 0
        maximumValue: 1
        activeFocusOnPress: false
        activeFocusOnTab: false
        wheelEnabled: false

        onPressedChanged: {
            if (control.prop)
                control.prop.acting = pressed
            if (pressed)
                control.forceActiveFocus()
            else
                value = Qt.binding(function () { return control.prop ? control.prop.normalizedValue : 0 })
        }
        onValueChanged: {
            if (!pressed || !control.prop || Math.abs(control.prop.normalizedValue - value) < 1e-12)
                return
            control.prop.normalizedValue = value
            if (!control.continuous) {
                var target = control.snapped(control.prop.value)
                if (target !== control.prop.value)
                    control.prop.value = target
            }
        }
        Component.onCompleted: value = Qt.binding(function () { return control.prop ? control.prop.normalizedValue : 0 })
    }

    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.NoButton
        enabled: control.wheelEnabled
        onWheel: {
            if (wheel.angleDelta.y > 0 || wheel.angleDelta.x > 0)
                control.stepUp()
            else if (wheel.angleDelta.y < 0 || wheel.angleDelta.x < 0)
                control.stepDown()
        }
    }

    AssignedMarker { prop: control.prop }
}
