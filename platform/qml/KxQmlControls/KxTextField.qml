import QtQuick 2.3
import QtQuick.Controls 1.2

// A text input on a string property: the text is written when editing finishes (Enter or
// leaving the field) and follows the property while the field is not being edited. With
// enableByDoubleClick it is read-only until double-clicked. Enter writes the text before any
// onAccepted of the user runs, so a handler that acts on the property sees what was typed. With startFromPlaceholder, focusing
// an empty field starts it from the placeholder; taken over unchanged, it writes nothing.
TextField {
    id: control

    property QtObject prop: null
    property bool enableByDoubleClick: false
    property bool startFromPlaceholder: false
    property bool selectAllOnFocus: false
    property bool __editingEnabled: !enableByDoubleClick
    property bool __fromPlaceholder: false

    enabled: prop === null || prop.enabled
    readOnly: !__editingEnabled || (prop !== null && prop.editable === false)
    maximumLength: prop && prop.maximumLength > 0 ? prop.maximumLength : 32767
    text: prop ? prop.string : ""

    function commit() {
        var unchangedPlaceholder = __fromPlaceholder && text === placeholderText
        __fromPlaceholder = false
        if (prop && !readOnly && prop.string !== text && !unchangedPlaceholder)
            prop.string = text
        if (enableByDoubleClick)
            __editingEnabled = false
        text = Qt.binding(function () { return control.prop ? control.prop.string : "" })
    }

    onAccepted: commit()
    onEditingFinished: commit()
    onActiveFocusChanged: {
        if (!activeFocus || readOnly)
            return
        if (startFromPlaceholder && text.length === 0 && placeholderText.length > 0) {
            text = placeholderText
            __fromPlaceholder = true
        }
        if (selectAllOnFocus || __fromPlaceholder)
            selectAll()
    }
    Keys.onEscapePressed: {
        __fromPlaceholder = false
        text = Qt.binding(function () { return control.prop ? control.prop.string : "" })
        if (enableByDoubleClick)
            __editingEnabled = false
    }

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
