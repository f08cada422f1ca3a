import QtQuick 2.3

// Shown on a parameter control while its property is assigned to a controller (flag bit 0).
Rectangle {
    property QtObject prop: null
    readonly property bool assigned: prop !== null && (prop.flags & 1) !== 0

    objectName: "assignedMarker"
    visible: assigned
    width: 6
    height: 6
    radius: 3
    color: "#ff9800"
    anchors.top: parent.top
    anchors.right: parent.right
}
