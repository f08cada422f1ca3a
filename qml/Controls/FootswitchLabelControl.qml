import QtQuick 2.3
import QtQuick.Layouts 1.1
import KxQmlControls 1.0

// The custom label of a footswitch: a text field on the label, the default label as its
// placeholder while there is nothing to remove, and a button that removes the custom label.
ColumnLayout {
    id: control

    property QtObject customLabelProp: null
    property QtObject defaultLabelProp: null
    property QtObject removeActionProp: null
    property color textColor: "#ffffff"

    spacing: 4

    Text {
        text: qsTr("Custom Label")
        color: control.textColor
    }

    RowLayout {
        Layout.fillWidth: true

        KxTextField {
            id: field
            objectName: "labelField"

            Layout.fillWidth: true
            prop: control.customLabelProp
            enabled: control.customLabelProp !== null && control.customLabelProp.enabled
            placeholderText: control.removeActionProp && !control.removeActionProp.enabled && control.defaultLabelProp
                             ? control.defaultLabelProp.string : ""
            validator: RegExpValidator { regExp: /[A-Za-z0-9 @.\-_+=!#$&()?:'",]*/ }

            startFromPlaceholder: true
            selectAllOnFocus: true
        }

        KxButton {
            objectName: "removeButton"
            text: qsTr("Remove")
            prop: control.removeActionProp
        }
    }
}
