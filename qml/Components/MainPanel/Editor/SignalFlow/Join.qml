import QtQuick 2.5

// The join node of a DSP: on path A at its position while in use, else at the tail of path B.
Item {
    id: node

    property Item flow: null
    property int dsp: 0
    readonly property int slot: 42 + dsp
    readonly property QtObject dspState: flow ? flow.dsps[dsp] : null
    readonly property bool selected: flow !== null && flow.selectedIndex === slot
    readonly property bool active: dragger.drag.active ? centreY() < boundary() : (dspState !== null && dspState.joinActive)
    readonly property bool draggedFreely: dragger.draggedFreely
    readonly property bool hovered: dragger.containsMouse
    readonly property real offset: dspState && dspState.splitPosition === dspState.joinPosition ? width / 2 : 0
    readonly property alias dragger: dragger
    // How far a dragged block has pushed the node aside.
    readonly property real shift: dspState ? dspState.joinShift : 0

    function centreY() {
        return y + height / 2
    }
    function boundary() {
        return flow.blockHeight * (2 * dsp + 1)
    }
    function restX() {
        if (!flow || !dspState)
            return 0
        return (dspState.joinActive ? (dspState.joinPosition + 1) * flow.blockWidth : 9 * flow.blockWidth) - 8 + offset
                + dspState.joinShift
    }
    function restY() {
        if (!flow || !dspState)
            return 0
        return flow.rowCentre(2 * dsp + (dspState.joinActive ? 0 : 1)) - height / 2
    }
    function snapBack() {
        x = Qt.binding(restX)
        y = Qt.binding(restY)
    }

    width: 16
    height: 16
    x: restX()
    y: restY()
    z: 6
    visible: dspState !== null && dspState.hasPathB

    JoinAppearance {
        anchors.fill: parent
        node: node
    }
    JoinDragger {
        id: dragger
        anchors.fill: parent
        node: node
        minimumX: !node.flow || !node.dspState ? 0
                  : node.dspState.topology === "SABJ" || node.dspState.topology === "SAB"
                    ? (node.dspState.splitPosition + 1) * node.flow.blockWidth : node.flow.blockWidth
        maximumX: node.flow ? 9 * node.flow.blockWidth - 8 : 0
        verticalOnly: node.dspState !== null && node.dspState.splitPosition === 8
        onDropped: {
            var i = 8 - Math.floor((maximumX - node.x + node.flow.blockWidth / 2) / node.flow.blockWidth)
            var wasActive = node.centreY() < node.boundary()
            if (node.dspState.joinActiveProp && node.dspState.joinActiveProp.state !== wasActive)
                node.dspState.joinActiveProp.state = wasActive
            if (node.dspState.joinPositionProp && i !== node.dspState.joinPositionProp.value)
                node.dspState.joinPositionProp.value = i
            node.snapBack()
        }
    }
}
