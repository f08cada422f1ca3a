import QtQuick 2.5

// The split node of a DSP: on path A at its position while in use, else at the head of path B.
Item {
    id: node

    property Item flow: null
    property int dsp: 0
    readonly property int slot: 40 + dsp
    readonly property QtObject dspState: flow ? flow.dsps[dsp] : null
    readonly property bool selected: flow !== null && flow.selectedIndex === slot
    // Whether the node is (or, while dragged, would be) in use.
    readonly property bool active: dragger.drag.active ? centreY() < boundary() : (dspState !== null && dspState.splitActive)
    readonly property bool draggedFreely: dragger.draggedFreely
    readonly property bool hovered: dragger.containsMouse
    readonly property real offset: dspState && dspState.splitActive && dspState.splitPosition === dspState.joinPosition ? width / 2 : 0
    readonly property alias dragger: dragger
    // How far a dragged block has pushed the node aside.
    readonly property real shift: dspState ? dspState.splitShift : 0

    function centreY() {
        return y + height / 2
    }
    function boundary() {
        return flow.blockHeight * (2 * dsp + 1)
    }
    function restX() {
        if (!flow || !dspState)
            return 0
        return (dspState.splitActive ? (dspState.splitPosition + 1) * flow.blockWidth : flow.blockWidth) - 8 - offset
                + dspState.splitShift
    }
    function restY() {
        if (!flow || !dspState)
            return 0
        return flow.rowCentre(2 * dsp + (dspState.splitActive ? 0 : 1)) - height / 2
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

    SplitAppearance {
        anchors.fill: parent
        node: node
    }
    SplitDragger {
        id: dragger
        anchors.fill: parent
        node: node
        minimumX: node.flow ? node.flow.blockWidth - 8 : 0
        maximumX: !node.flow || !node.dspState ? 0
                  : node.dspState.topology === "SABJ" || node.dspState.topology === "ABJ"
                    ? (node.dspState.joinPosition + 1) * node.flow.blockWidth - 16 : 9 * node.flow.blockWidth - 8
        verticalOnly: node.dspState !== null && node.dspState.joinPosition === 0
        onDropped: {
            var i = Math.floor((node.x - minimumX + node.flow.blockWidth / 2) / node.flow.blockWidth)
            var wasActive = node.centreY() < node.boundary()
            if (node.dspState.splitActiveProp && node.dspState.splitActiveProp.state !== wasActive)
                node.dspState.splitActiveProp.state = wasActive
            if (node.dspState.splitPositionProp && i !== node.dspState.splitPositionProp.value)
                node.dspState.splitPositionProp.value = i
            node.snapBack()
        }
    }
}
