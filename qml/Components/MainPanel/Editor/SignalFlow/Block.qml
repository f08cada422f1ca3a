import QtQuick 2.5
import ControlLayer 1.0

// One of a DSP's 16 block slots, drawn at its path and position; empty slots show only under
// the pointer. A block with a model can be dragged to another slot of its DSP.
Item {
    id: block

    property Item flow: null
    property int dsp: 0
    property int number: 0
    readonly property int slot: dsp * 16 + number
    readonly property string base: "/SignalFlow/Dsp" + dsp + "/Block" + number

    property QtObject pathProp: ControlLayer.getProperty(base + "/Path")
    property QtObject positionProp: ControlLayer.getProperty(base + "/Position")
    property QtObject locationProp: ControlLayer.getProperty(base + "/LocationEditable")
    property QtObject modelProp: ControlLayer.getProperty(base + "/Model")
    property QtObject cabModelProp: ControlLayer.getProperty(base + "/Cab/Model")
    property QtObject modelEditableProp: ControlLayer.getProperty(base + "/ModelEditable")
    property QtObject bypassProp: ControlLayer.getProperty(base + "/Bypass")

    readonly property int blockPath: pathProp ? pathProp.value : 0
    readonly property int blockPosition: positionProp ? positionProp.value : 0
    readonly property string model: modelProp ? modelProp.string : ""
    readonly property string secondaryModel: cabModelProp ? cabModelProp.string : ""
    readonly property bool hasModel: model !== ""
    readonly property bool on: bypassProp === null || bypassProp.state
    readonly property bool selected: flow !== null && flow.selectedIndex === slot
    // Path B takes no pointer while its DSP has no path B.
    readonly property bool reacts: blockPath === 0 || (flow !== null && flow.dsps[dsp].topology !== "A")
    readonly property bool dragging: press.drag.active
    readonly property bool hovered: reacts && (press.containsMouse || controls.hovered)
    readonly property alias appearance: appearance
    readonly property alias controls: controls
    readonly property alias pressArea: press

    function cellX() {
        return flow.blockWidth * (blockPosition + 1)
    }
    function cellY() {
        return flow.blockHeight * (2 * dsp + blockPath)
    }
    function snapBack() {
        x = Qt.binding(cellX)
        y = Qt.binding(cellY)
    }

    x: cellX()
    y: cellY()
    width: flow ? flow.blockWidth : 0
    height: flow ? flow.blockHeight : 0
    z: dragging ? 10 : 2
    visible: reacts || hasModel
    opacity: hasModel || selected || hovered ? 1.0 : 0.01

    onSelectedChanged: if (selected && flow.editorFocused()) block.forceActiveFocus()
    // The pointer's move signal comes before the drag moves the block: follow the block itself.
    onXChanged: if (dragging && !flow.dropping) flow.blockMoved(block)
    onYChanged: if (dragging && !flow.dropping) flow.blockMoved(block)

    BlockAppearance {
        id: appearance
        anchors.fill: parent
        flow: block.flow
        block: block
    }

    ToolTipArea {
        id: press
        objectName: "press"
        x: appearance.square.x
        y: appearance.square.y
        width: appearance.square.width
        height: appearance.square.height
        enabled: block.reacts
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        text: block.hasModel && typeof ModelDefinitions !== "undefined" && ModelDefinitions
              ? ModelDefinitions.displayName(block.model) : ""
        active: !block.dragging
        drag.target: block.hasModel ? block : null
        drag.minimumX: block.flow ? block.flow.blockWidth / 2 : 0
        drag.maximumX: block.flow ? 8.5 * block.flow.blockWidth : 0
        drag.minimumY: block.flow ? block.flow.blockHeight * 2 * block.dsp : 0
        drag.maximumY: block.flow ? block.flow.blockHeight * (2 * block.dsp + 1) : 0

        onPressed: {
            // Held where it is while pressed: a location the unit reports meanwhile waits for the drop.
            block.x = block.x
            block.y = block.y
            block.forceActiveFocus()
            block.flow.select(block.slot, mouse.button)
        }
        onDoubleClicked: block.flow.openHomeTab()
        onReleased: {
            if (block.flow.movingBlock === block)
                block.flow.blockDropped(block)
            else
                block.snapBack()
        }
        onCanceled: {
            if (block.flow.movingBlock === block)
                block.flow.blockDropped(block)
            else
                block.snapBack()
        }
    }

    BlockControlPanel {
        id: controls
        x: appearance.square.x
        y: appearance.square.y
        width: appearance.square.width
        height: appearance.square.height
        block: block
        visible: block.hovered && !block.dragging && block.hasModel
    }
}
