import QtQuick 2.3
import QtQuick.Controls 1.2

// A two-state property on a check box.
CheckBox {
    id: control

    property QtObject prop: null

    enabled: prop !== null && prop.enabled
    checked: prop !== null && prop.state
    onClicked: {
        if (prop)
            prop.state = checked
        checked = Qt.binding(function () { return control.prop !== null && control.prop.state })
    }
}
