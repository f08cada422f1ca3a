import QtQuick 2.5

// The drop marker of a dragged block on its destination slot: an empty slot, room made before
// or after the block there, or no room (drawn transparent).
Item {
    id: highlight

    property Item flow: null
    readonly property Item block: flow ? flow.movingBlock : null
    readonly property int type: flow ? flow.moveDestinationType : -1
    readonly property bool elsewhere: block !== null && flow.isBlockMoving
                                      && (flow.moveDestinationPath !== block.blockPath
                                          || flow.moveDestinationPosition !== block.blockPosition)
    property real markerSize: 16
    readonly property alias marker: marker

    visible: elsewhere && type !== -1
    z: 5
    x: flow && flow.isBlockMoving ? flow.blockWidth * (flow.moveDestinationPosition + 1) : 0
    y: flow && flow.isBlockMoving ? flow.blockHeight * (2 * flow.moveDestinationDsp + flow.moveDestinationPath) : 0
    width: flow ? flow.blockWidth : 0
    height: flow ? flow.blockHeight : 0

    Rectangle {
        id: marker
        objectName: "marker"
        width: highlight.markerSize
        height: width
        radius: 4
        border.width: 2
        color: "transparent"
        border.color: highlight.type === highlight.flow.markerNoInsert || !highlight.flow.editorColors
                      ? "transparent" : highlight.flow.editorColors.selectedBlockBackgroundBorderColor
        y: (highlight.height - height) / 2
        x: highlight.type === highlight.flow.markerInsertBefore ? -width / 2
         : highlight.type === highlight.flow.markerInsertAfter ? highlight.width - width / 2
         : (highlight.width - width) / 2
    }

    SequentialAnimation {
        running: highlight.visible
        loops: Animation.Infinite
        NumberAnimation { target: highlight; property: "markerSize"; from: 16; to: 22; duration: 250; easing.type: Easing.InOutQuad }
        NumberAnimation { target: highlight; property: "markerSize"; from: 22; to: 16; duration: 250; easing.type: Easing.InOutQuad }
        onStopped: highlight.markerSize = 16
    }
}
