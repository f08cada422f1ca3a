import QtQuick 2.5
import QtQuick.Controls 1.2
import QtQuick.Layouts 1.0
import ControlLayer 1.0
import Orvex 1.0
import "../../../../Styles"

// Both DSPs as a grid of four rows (two paths each) with their inputs, outputs, split and join
// nodes, 32 block slots and the cables between them.
FocusScope {
    id: view

    property QtObject colorScheme: null
    // Whether the editor holds the keyboard focus; the editor page binds it to its own.
    property bool editorFocused: activeFocus
    readonly property alias signalFlowRoot: signalFlowRoot
    readonly property alias contextMenu: contextMenu
    readonly property alias cables: cables
    readonly property alias highlight: highlight

    // Double click on a block: the editor page shows its home tab.
    signal homeTabRequested()

    property QtObject selectedBlockIndexProp: ControlLayer.getProperty("/SignalFlow/SelectedBlockIndex")
    property QtObject copyBlockProp: ControlLayer.getProperty("/SignalFlow/CopyBlock")
    property QtObject pasteBlockProp: ControlLayer.getProperty("/SignalFlow/PasteBlock")
    property QtObject copyInputIndexProp: ControlLayer.getProperty("/SignalFlow/CopyInputIndex")
    property QtObject copyOutputIndexProp: ControlLayer.getProperty("/SignalFlow/CopyOutputIndex")
    property QtObject showModelListProp: ControlLayer.getProperty("/SignalFlow/ShowModelList")

    readonly property int selectedIndex: selectedBlockIndexProp ? selectedBlockIndexProp.value : -1
    property QtObject selectedModelProp: selectedIndex >= 0 && selectedIndex < SignalFlowController.BlocksCount
                                         ? ControlLayer.getProperty(blockPath(selectedIndex) + "/Model") : null
    property QtObject selectedAvailableProp: selectedIndex >= SignalFlowController.Dsp0InputABlockIndex
                                             && selectedIndex <= SignalFlowController.Dsp1OutputBBlockIndex
                                             ? ControlLayer.getProperty(blockPath(selectedIndex) + "/AvailableSelect")
                                             : null

    readonly property bool canCopy: editorFocused && copyBlockProp !== null && copyBlockProp.enabled
    readonly property bool canPaste: editorFocused && pasteBlockProp !== null && pasteBlockProp.enabled
                                     && selectedIndex !== -1 && pasteFitsSelection()
    readonly property bool canClear: editorFocused && selectedModelProp !== null && selectedModelProp.string !== ""

    implicitHeight: 321

    // The property path of a slot: blocks 0-31, inputs 32-35, outputs 36-39, splits 40-41, joins 42-43.
    function blockPath(slot) {
        if (slot < SignalFlowController.BlocksCount)
            return "/SignalFlow/Dsp" + Math.floor(slot / SignalFlowController.BlocksPerDsp) + "/Block"
                    + (slot % SignalFlowController.BlocksPerDsp)
        if (slot <= SignalFlowController.Dsp1InputBBlockIndex)
            return "/SignalFlow/Dsp" + Math.floor((slot - 32) / 2) + "/Input" + ((slot - 32) % 2)
        if (slot <= SignalFlowController.Dsp1OutputBBlockIndex)
            return "/SignalFlow/Dsp" + Math.floor((slot - 36) / 2) + "/Output" + ((slot - 36) % 2)
        if (slot <= SignalFlowController.Dsp1SplitBlockIndex)
            return "/SignalFlow/Dsp" + (slot - 40) + "/Split"
        return "/SignalFlow/Dsp" + (slot - 42) + "/Join"
    }
    // An input takes the copied source only where its own list offers it; an output likewise.
    function pasteFitsSelection() {
        if (selectedAvailableProp === null)
            return true
        var isInput = selectedIndex <= SignalFlowController.Dsp1InputBBlockIndex
        var indexProp = isInput ? copyInputIndexProp : copyOutputIndexProp
        if (indexProp === null || !selectedAvailableProp.bitset)
            return false
        return selectedAvailableProp.bitset[indexProp.value] === true
    }
    function select(slot, button) {
        view.forceActiveFocus()
        if (selectedBlockIndexProp)
            selectedBlockIndexProp.value = slot
        if (button === Qt.RightButton)
            contextMenu.popup()
    }
    function copySelected() {
        if (canCopy)
            copyBlockProp.state = true
    }
    function pasteSelected() {
        if (canPaste)
            pasteBlockProp.state = true
    }
    function clearSelected() {
        if (!canClear)
            return
        var editable = ControlLayer.getProperty(blockPath(selectedIndex) + "/ModelEditable")
        if (editable)
            editable.string = ""
    }

    Menu {
        id: contextMenu
        style: BlockContextMenuStyle {}

        MenuItem {
            text: qsTr("Copy Block")
            shortcut: StandardKey.Copy
            enabled: view.canCopy
            onTriggered: view.copySelected()
        }
        MenuItem {
            text: qsTr("Paste Block")
            shortcut: StandardKey.Paste
            enabled: view.canPaste
            onTriggered: view.pasteSelected()
        }
        MenuItem {
            text: qsTr("Clear Block")
            shortcut: StandardKey.Delete
            enabled: view.canClear
            onTriggered: view.clearSelected()
        }
    }

    Shortcut {
        sequence: "Backspace"
        context: Qt.ApplicationShortcut
        autoRepeat: false
        enabled: view.canClear
        onActivated: view.clearSelected()
    }

    Rectangle {
        id: signalFlowRoot
        objectName: "signalFlowRoot"
        anchors.fill: parent
        color: editorColors ? editorColors.signalFlowBackgroundColor : "#1b1b1b"

        readonly property QtObject colorScheme: view.colorScheme
        readonly property QtObject editorColors: view.colorScheme ? view.colorScheme.editor : null
        readonly property int linesCount: 4
        readonly property int slotsInLine: 8
        readonly property real blockWidth: width / 10
        readonly property real blockHeight: height / linesCount - 2
        readonly property int selectedIndex: view.selectedIndex

        property int moveDestinationDsp: -1
        property int moveDestinationPath: -1
        property int moveDestinationPosition: -1
        property int moveDestinationType: -1
        readonly property bool isBlockMoving: moveDestinationDsp !== -1 && moveDestinationPath !== -1
                                              && moveDestinationPosition !== -1
        // The block being dragged, null when none.
        property Item movingBlock: null
        // True while a drop puts the block back on its slot, which is no move.
        property bool dropping: false

        readonly property var dsps: [dsp0, dsp1]
        readonly property var splits: [split0, split1]
        readonly property var joins: [join0, join1]

        // The drop markers.
        readonly property int markerEmpty: 0
        readonly property int markerInsertBefore: 1
        readonly property int markerInsertAfter: 2
        readonly property int markerNoInsert: 3

        component DspState: QtObject {
            property int dsp: 0
            readonly property string base: "/SignalFlow/Dsp" + dsp
            property QtObject topologyProp: ControlLayer.getProperty(base + "/Topology")
            property QtObject splitActiveProp: ControlLayer.getProperty(base + "/Split/Active")
            property QtObject splitPositionProp: ControlLayer.getProperty(base + "/Split/Position")
            property QtObject splitBypassProp: ControlLayer.getProperty(base + "/Split/Bypass")
            property QtObject splitModelProp: ControlLayer.getProperty(base + "/Split/Model")
            property QtObject joinActiveProp: ControlLayer.getProperty(base + "/Join/Active")
            property QtObject joinPositionProp: ControlLayer.getProperty(base + "/Join/Position")
            property QtObject joinModelProp: ControlLayer.getProperty(base + "/Join/Model")
            readonly property string topology: topologyProp ? topologyProp.string : ""
            readonly property bool hasPathB: topology !== "A" && topology !== ""
            readonly property bool splitInUse: topology === "SAB" || topology === "SABJ"
            readonly property bool joinInUse: topology === "ABJ" || topology === "SABJ"
            readonly property bool splitActive: splitActiveProp !== null && splitActiveProp.state
            readonly property bool joinActive: joinActiveProp !== null && joinActiveProp.state
            readonly property int splitPosition: splitPositionProp ? splitPositionProp.value : 0
            readonly property int joinPosition: joinPositionProp ? joinPositionProp.value : 0
            // How far a dragged block pushes the split and join aside.
            property real splitShift: 0
            property real joinShift: 0
        }
        DspState { id: dsp0; dsp: 0 }
        DspState { id: dsp1; dsp: 1 }

        function rowCentre(row) {
            return blockHeight * row + blockHeight / 2
        }
        function fontSize(points) {
            return typeof OrvexScriptRoot !== "undefined" && OrvexScriptRoot
                    ? OrvexScriptRoot.getDpiIndependentFontSize(points) : points
        }
        function select(slot, button) {
            view.select(slot, button)
        }
        function openHomeTab() {
            view.homeTabRequested()
        }
        function editorFocused() {
            return view.editorFocused
        }
        function destinationOf(block) {
            var i = Math.floor(block.x / blockWidth)
            if (i > block.blockPosition)
                i -= 1
            var j = Math.floor((block.y - blockHeight * 2 * block.dsp + blockHeight / 2) / blockHeight)
            return { path: j, position: Math.min(i, slotsInLine - 1) }
        }
        // Whether the dragged block covers a split or join handle on its own row.
        function coversHandle(block, node) {
            if (!node.visible || !node.active)
                return false
            var centre = block.x + blockWidth / 2
            var handle = node.x - node.shift + node.width / 2
            return Math.abs(centre - handle) < 19 + node.width / 2 && destinationOf(block).path === 0
        }
        function chooseMarker(block) {
            var d = moveDestinationDsp, p = moveDestinationPath, q = moveDestinationPosition
            if (SignalFlowScriptRoot.isEmptyLocation(d, p, q)) {
                moveDestinationType = markerEmpty
                return
            }
            var type = -1
            if (q === slotsInLine - 1)
                type = SignalFlowScriptRoot.canInsertAfter(block.slot, d, p, q) ? markerInsertAfter : markerNoInsert
            var before = SignalFlowScriptRoot.canInsertBefore(block.slot, d, p, q)
            var after = SignalFlowScriptRoot.canInsertAfter(block.slot, d, p, q)
            if (p === block.blockPath && block.blockPosition < q) {
                if (after)
                    type = markerInsertAfter
                else if (before)
                    type = markerInsertBefore
            } else if (before) {
                type = markerInsertBefore
            } else if (after) {
                type = markerInsertAfter
            }
            moveDestinationType = type
        }
        function blockMoved(block) {
            var to = destinationOf(block)
            var changed = to.path !== moveDestinationPath || to.position !== moveDestinationPosition
            movingBlock = block
            moveDestinationDsp = block.dsp
            moveDestinationPath = to.path
            moveDestinationPosition = to.position
            if (changed)
                chooseMarker(block)
            var state = dsps[block.dsp]
            var q = block.blockPosition
            var pathA = block.blockPath === 0
            state.splitShift = pathA && coversHandle(block, splits[block.dsp])
                    ? (state.splitPosition === q ? blockWidth / 2 : (state.splitPosition === q + 1 ? -blockWidth / 2 : 0)) : 0
            state.joinShift = pathA && coversHandle(block, joins[block.dsp])
                    ? (state.joinPosition === q ? blockWidth / 2 : (state.joinPosition === q + 1 ? -blockWidth / 2 : 0)) : 0
        }
        function blockDropped(block) {
            var to = destinationOf(block)
            var state = dsps[block.dsp]
            var q = block.blockPosition
            if (block.blockPath === 0) {
                var split = state.splitPosition, join = state.joinPosition
                if (coversHandle(block, splits[block.dsp]) && state.splitPositionProp) {
                    if (split === q && split !== join)
                        state.splitPositionProp.value = split + 1
                    else if (split === q + 1)
                        state.splitPositionProp.value = split - 1
                }
                if (coversHandle(block, joins[block.dsp]) && state.joinPositionProp) {
                    if (join === q)
                        state.joinPositionProp.value = join + 1
                    else if (join === q + 1 && split !== join)
                        state.joinPositionProp.value = join - 1
                }
            }
            state.splitShift = 0
            state.joinShift = 0
            var word = (to.path << 16) | to.position
            if (block.locationProp && block.locationProp.value !== word)
                block.locationProp.value = word
            dropping = true
            block.snapBack()
            dropping = false
            moveDestinationDsp = -1
            moveDestinationPath = -1
            moveDestinationPosition = -1
            moveDestinationType = -1
            movingBlock = null
        }

        CableLayout {
            id: cables
            anchors.fill: parent
            flow: signalFlowRoot
        }

        Repeater {
            id: blocks
            objectName: "blocks"
            model: SignalFlowController.BlocksCount
            Block {
                flow: signalFlowRoot
                dsp: Math.floor(index / SignalFlowController.BlocksPerDsp)
                number: index % SignalFlowController.BlocksPerDsp
            }
        }
        Repeater {
            id: inputs
            objectName: "inputs"
            model: 4
            Input {
                flow: signalFlowRoot
                dsp: Math.floor(index / 2)
                side: index % 2
            }
        }
        Repeater {
            id: outputs
            objectName: "outputs"
            model: 4
            Output {
                flow: signalFlowRoot
                dsp: Math.floor(index / 2)
                side: index % 2
            }
        }
        Split { id: split0; flow: signalFlowRoot; dsp: 0 }
        Split { id: split1; flow: signalFlowRoot; dsp: 1 }
        Join { id: join0; flow: signalFlowRoot; dsp: 0 }
        Join { id: join1; flow: signalFlowRoot; dsp: 1 }

        BlockHighlight {
            id: highlight
            flow: signalFlowRoot
        }
    }
}
