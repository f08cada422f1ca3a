import QtQuick 2.3
import QtQuick.Controls 1.2

// A text input on a string property: the text is written when editing finishes (Enter or
// leaving the field) and follows the property while the field is not being edited. With
// enableByDoubleClick it is read-only until double-clicked.
TextField {
    id: control

    property QtObject prop: null
    property bool enableByDoubleClick: false
    property bool __editingEnabled: !enableByDoubleClick

    enabled: prop === null || prop.enabled
    readOnly: !__editingEnabled || (prop !== null && prop.editable === false)
    maximumLength: prop && prop.maximumLength > 0 ? prop.maximumLength : 32767
    text: prop ? prop.string : ""

    function commit() {
        if (prop && !readOnly && prop.string !== text)
            prop.string = text
        if (enableByDoubleClick)
            __editingEnabled = false
        text = Qt.binding(function () { return control.prop ? control.prop.string : "" })
    }

    onEditingFinished: commit()
    Keys.onEscapePressed: {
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
