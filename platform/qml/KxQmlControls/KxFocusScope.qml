import QtQuick 2.3

// A focus scope drawing its style (a focus highlight) over its children.
FocusScope {
    id: control

    property Component style: null

    Loader {
        anchors.fill: parent
        z: 1000
        sourceComponent: control.style
    }
}
