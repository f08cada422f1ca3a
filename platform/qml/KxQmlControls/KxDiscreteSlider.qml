import QtQuick 2.3
import QtQuick.Controls 1.2

// An integer property on a slider with one position per integer, labelled by its display string.
FocusScope {
    id: control

    property QtObject prop: null
    property alias style: slider.style
    readonly property alias pressed: slider.pressed
    readonly property string currentText: {
        if (!prop)
            return ""
        var strings = prop.displayStrings
        var index = prop.value - prop.minimum
        return strings && index >= 0 && index < strings.length ? strings[index] : String(prop.value)
    }

    implicitWidth: 200
    implicitHeight: 45
    enabled: prop !== null && prop.enabled
    activeFocusOnTab: true

    function step(delta) {
        if (prop && enabled)
            prop.value = Math.max(prop.minimum, Math.min(prop.maximum, prop.value + delta))
    }

    Keys.onRightPressed: step(1)
    Keys.onUpPressed: step(1)
    Keys.onLeftPressed: step(-1)
    Keys.onDownPressed: step(-1)

    Text {
        objectName: "displayName"
        anchors.left: parent.left
        anchors.top: parent.top
        text: control.prop ? control.prop.displayName : ""
        color: control.enabled ? "#e0e0e0" : "#707070"
    }
    Text {
        objectName: "displayValue"
        anchors.right: parent.right
        anchors.top: parent.top
        text: control.currentText
        color: control.enabled ? "#e0e0e0" : "#707070"
    }

    Slider {
        id: slider
        objectName: "slider"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 24
        minimumValue: control.prop ? control.prop.minimum : 0
        maximumValue: control.prop ? control.prop.maximum : 1
        stepSize: 1
        activeFocusOnPress: false
        activeFocusOnTab: false
        wheelEnabled: false

        onPressedChanged: {
            if (pressed)
                control.forceActiveFocus()
            else
                value = Qt.binding(function () { return control.prop ? control.prop.value : 0 })
        }
        onValueChanged: {
            if (pressed && control.prop && control.prop.value !== Math.round(value))
                control.prop.value = Math.round(value)
        }
        Component.onCompleted: value = Qt.binding(function () { return control.prop ? control.prop.value : 0 })
    }

    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.NoButton
        onWheel: control.step(wheel.angleDelta.y > 0 ? 1 : (wheel.angleDelta.y < 0 ? -1 : 0))
    }

    AssignedMarker { prop: control.prop }
}
