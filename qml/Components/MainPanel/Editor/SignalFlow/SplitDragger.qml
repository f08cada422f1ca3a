import QtQuick 2.5

// The drag handle of a split or join node: freely within its range, or only up and down while the
// other node leaves it no room; the row it is dropped on makes the node active or not.
MouseArea {
    id: dragger

    property Item node: null
    property real minimumX: 0
    property real maximumX: 0
    property bool verticalOnly: false
    readonly property bool draggedFreely: drag.active && !verticalOnly

    signal dropped()

    hoverEnabled: true
    acceptedButtons: Qt.LeftButton | Qt.RightButton
    drag.target: node
    drag.axis: verticalOnly ? Drag.YAxis : Drag.XAndYAxis
    drag.minimumX: minimumX
    drag.maximumX: maximumX
    drag.minimumY: node && node.flow ? node.flow.rowCentre(2 * node.dsp) - node.height / 2 : 0
    drag.maximumY: node && node.flow ? node.flow.rowCentre(2 * node.dsp + 1) - node.height / 2 : 0

    onPressed: node.flow.select(node.slot, mouse.button)
    onReleased: if (node.x !== node.restX() || node.y !== node.restY()) dragger.dropped()
}
