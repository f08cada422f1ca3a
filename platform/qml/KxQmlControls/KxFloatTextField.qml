import QtQuick 2.3
import QtQuick.Controls 1.2

// A number input on a real property, shown with `decimals` places; text that is not a number
// in the property's range leaves the property unchanged.
TextField {
    id: control

    property QtObject prop: null
    property int decimals: 2
    property bool enableByDoubleClick: false
    property bool __editingEnabled: !enableByDoubleClick

    enabled: prop !== null && prop.enabled
    readOnly: !__editingEnabled
    validator: DoubleValidator {
        bottom: control.prop ? control.prop.minimum : -Infinity
        top: control.prop ? control.prop.maximum : Infinity
        decimals: control.decimals
        notation: DoubleValidator.StandardNotation
    }
    text: prop ? Number(prop.value).toFixed(decimals) : ""

    function reset() {
        text = Qt.binding(function () { return control.prop ? Number(control.prop.value).toFixed(control.decimals) : "" })
    }

    function commit() {
        var number = Number(text)
        if (prop && !readOnly && text.length > 0 && isFinite(number))
            prop.value = number
        if (enableByDoubleClick)
            __editingEnabled = false
        reset()
    }

    onEditingFinished: commit()
    // Text the validator does not accept ends no edit of its own: Enter and leaving drop it.
    Keys.onReturnPressed: {
        if (!acceptableInput)
            reset()
        event.accepted = false
    }
    Keys.onEnterPressed: {
        if (!acceptableInput)
            reset()
        event.accepted = false
    }
    onActiveFocusChanged: if (!activeFocus && !acceptableInput) reset()
    Keys.onEscapePressed: reset()

    MouseArea {
        anchors.fill: parent
        enabled: control.enableByDoubleClick && !control.__editingEnabled
        onDoubleClicked: {
            control.__editingEnabled = true
            control.forceActiveFocus()
            control.selectAll()
        }
    }
}
