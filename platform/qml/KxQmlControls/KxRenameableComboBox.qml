import QtQuick 2.3
import QtQuick.Controls 1.2

// A combo box whose current entry can be renamed in place: the new name goes to renameProp's
// string when accepted; Escape or leaving the field cancels.
KxComboBox {
    id: control

    property QtObject renameProp: null
    property bool renameByDoubleClick: true
    property Component textFieldStyle: null
    readonly property bool renaming: editor.visible

    function startRenaming() {
        if (!enabled || !renameProp || !renameProp.enabled)
            return
        close()
        editor.text = currentText
        editor.visible = true
        editor.forceActiveFocus()
        editor.selectAll()
    }

    function finishRenaming(accept) {
        if (!editor.visible)
            return
        editor.visible = false
        if (accept && renameProp && editor.text !== currentText)
            renameProp.string = editor.text
        control.forceActiveFocus()
    }

    onBoxDoubleClicked: if (renameByDoubleClick) startRenaming()

    TextField {
        id: editor
        objectName: "renameField"
        anchors.fill: parent
        visible: false
        z: 10
        Binding {
            target: editor
            property: "style"
            value: control.textFieldStyle
            when: control.textFieldStyle !== null
        }
        maximumLength: control.renameProp && control.renameProp.maximumLength > 0 ? control.renameProp.maximumLength : 32767
        onAccepted: control.finishRenaming(true)
        Keys.onEscapePressed: control.finishRenaming(false)
        onActiveFocusChanged: if (!activeFocus && visible) control.finishRenaming(false)
    }
}
