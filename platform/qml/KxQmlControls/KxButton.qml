import QtQuick 2.3
import QtQuick.Controls 1.2

// A push button; with a two-state property, each click sets it to true and back to false, so
// the property's owner sees one rising and one falling edge per click.
Button {
    id: control

    property QtObject prop: null

    enabled: prop === null || prop.enabled
    onClicked: {
        if (!prop)
            return
        prop.state = true
        if (prop)
            prop.state = false
    }
}
