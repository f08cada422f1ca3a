import QtQuick 2.3
import QtQuick.Controls 1.2

// A checkable button showing and writing a two-state property.
Button {
    id: control

    property QtObject prop: null

    checkable: true
    enabled: prop === null || prop.enabled
    checked: prop !== null && prop.state
    onClicked: {
        if (!prop)
            return
        prop.state = checked
        checked = Qt.binding(function () { return control.prop !== null && control.prop.state })
    }
}
