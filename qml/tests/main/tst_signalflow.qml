import QtQuick 2.5
import QtTest 1.2
import ControlLayer 1.0

// The signal-flow view and the home view of the editor page over the real controllers and the
// connected unit: what each topology shows, selection, dragging, removal and the home view's file.
TestCase {
    id: test
    name: "SignalFlow"
    when: windowShown

    property var window: null
    property var page: null
    property var flow: null
    property var grid: null
    property var home: null

    function prop(path) {
        var found = ControlLayer.getProperty(path)
        verify(found !== null, path)
        return found
    }
    function blockProp(d, n, name) {
        return prop("/SignalFlow/Dsp" + d + "/Block" + n + "/" + name)
    }
    // The block number (0-15) drawn at a path and position of a DSP.
    function numberAt(d, path, position) {
        for (var n = 0; n < 16; ++n) {
            if (blockProp(d, n, "Path").value === path && blockProp(d, n, "Position").value === position)
                return n
        }
        return -1
    }
    function blockItem(d, n) {
        return findChild(grid, "blocks").itemAt(16 * d + n)
    }
    function until(condition, what) {
        verify(MachineTime.until(condition, 20000), what)
    }
    function addBlock(d, path, position, model) {
        var n = numberAt(d, path, position)
        verify(n >= 0, "slot " + path + "/" + position)
        blockProp(d, n, "ModelEditable").string = model
        until(function () { var m = numberAt(d, path, position); return m >= 0 && blockProp(d, m, "Model").string === model },
              model + " at " + path + "/" + position)
        return numberAt(d, path, position)
    }
    function clearFlow() {
        for (var d = 0; d < 2; ++d) {
            prop("/SignalFlow/Dsp" + d + "/Split/Active").state = false
            prop("/SignalFlow/Dsp" + d + "/Join/Active").state = false
            for (var n = 0; n < 16; ++n) {
                if (blockProp(d, n, "Model").string !== "")
                    blockProp(d, n, "ModelEditable").string = ""
            }
        }
        until(function () {
            for (var d = 0; d < 2; ++d) {
                for (var n = 0; n < 16; ++n) {
                    if (blockProp(d, n, "Model").string !== "")
                        return false
                }
                if (prop("/SignalFlow/Dsp" + d + "/Topology").string !== "A")
                    return false
            }
            return true
        }, "an empty flow")
    }
    // The middle of a grid cell in the view's coordinates.
    function cellCentre(column, row) {
        return { x: grid.blockWidth * (column + 0.5), y: grid.blockHeight * (row + 0.5) }
    }
    // Drags the block's middle to (toX, toY) of the view and keeps the button down. The block
    // follows the pointer from where the drag began, so the first step only starts it.
    function dragBlock(block, toX, toY) {
        var area = block.pressArea
        var start = area.mapToItem(grid, area.width / 2, area.height / 2)
        return dragFrom(start, toX, toY)
    }
    function dragFrom(start, toX, toY) {
        var lead = toX >= start.x ? 16 : -16
        // Past the double-click time of the previous release.
        mousePress(grid, start.x, start.y, Qt.LeftButton, Qt.NoModifier, 200)
        mouseMove(grid, start.x + lead, start.y, -1, Qt.LeftButton)
        var steps = 8
        for (var i = 1; i <= steps; ++i)
            mouseMove(grid, start.x + lead + (toX - start.x) * i / steps, start.y + (toY - start.y) * i / steps, -1,
                      Qt.LeftButton)
        return { x: start.x + lead + toX - start.x, y: toY }
    }
    SignalSpy {
        id: painted
        signalName: "painted"
    }

    function init() {
        prop("/View/DisableUI").state = false
        prop("/View/MainViewIndex").value = 0
        prop("/View/EditorViewIndex").value = 0
        clearFlow()
        prop("/SignalFlow/SelectedBlockIndex").value = -1
        var component = Qt.createComponent("qrc:/qml/main.qml")
        compare(component.status, Component.Ready, component.errorString())
        window = component.createObject(null, { animated: false, width: 1280, height: 860 })
        verify(window !== null)
        window.requestActivate()
        tryCompare(window, "active", true)
        page = window.mainPanel.tabView.getTab(0).item
        verify(page !== null)
        flow = page.signalFlow
        grid = flow.signalFlowRoot
        home = page.tabView.getTab(0).item
        verify(home !== null)
        tryVerify(function () { return grid.width > 0 && grid.height > 0 })
    }
    function cleanup() {
        mouseRelease(grid, 1, 1)
        window.destroy()
        window = null
        clearFlow()
    }

    function test_geometryAndWhatEachTopologyShows() {
        compare(grid.blockWidth, grid.width / 10)
        compare(grid.blockHeight, grid.height / 4 - 2)
        var n = addBlock(1, 0, 3, "QS2_Chorus")
        var block = blockItem(1, n)
        compare(block.x, grid.blockWidth * 4)
        compare(block.y, grid.blockHeight * 2)
        compare(block.appearance.square.width, 38)
        compare(block.opacity, 1.0)
        var empty = blockItem(1, numberAt(1, 0, 4))
        compare(empty.appearance.square.width, 16)
        compare(empty.opacity, 0.01)

        // Topology "A": nothing of path B, and path B takes no pointer.
        var inputs = findChild(grid, "inputs"), outputs = findChild(grid, "outputs")
        compare(prop("/SignalFlow/Dsp1/Topology").string, "A")
        verify(!inputs.itemAt(3).visible)
        verify(!outputs.itemAt(3).visible)
        verify(!grid.splits[1].visible)
        verify(!grid.joins[1].visible)
        var pathB = blockItem(1, numberAt(1, 1, 2))
        verify(!pathB.reacts)
        verify(!pathB.pressArea.enabled)
        mousePress(grid, cellCentre(3, 3).x, cellCentre(3, 3).y)
        mouseRelease(grid, cellCentre(3, 3).x, cellCentre(3, 3).y)
        verify(prop("/SignalFlow/SelectedBlockIndex").value !== pathB.slot)

        // A block on path B opens it: input B, output B, the split and join on path B.
        addBlock(1, 1, 2, "QS2_DistGrindle")
        until(function () { return prop("/SignalFlow/Dsp1/Topology").string === "AB" }, "AB")
        verify(inputs.itemAt(3).visible)
        verify(outputs.itemAt(3).visible)
        verify(grid.splits[1].visible)
        compare(grid.splits[1].y, grid.rowCentre(3) - 8)
        compare(grid.splits[1].x, grid.blockWidth - 8)
        compare(grid.joins[1].x, 9 * grid.blockWidth - 8)

        // The split in use moves onto path A at its position; input B goes.
        prop("/SignalFlow/Dsp1/Split/Active").state = true
        until(function () { return prop("/SignalFlow/Dsp1/Topology").string === "SAB" }, "SAB")
        var split = prop("/SignalFlow/Dsp1/Split/Position").value
        compare(grid.splits[1].y, grid.rowCentre(2) - 8)
        compare(grid.splits[1].x, (split + 1) * grid.blockWidth - 8)
        verify(!inputs.itemAt(3).visible)
        verify(outputs.itemAt(3).visible)
    }

    function test_pressSelectsAndDoubleClickOpensTheHomeTab() {
        var n = addBlock(0, 0, 2, "QS2_Chorus")
        var selected = prop("/SignalFlow/SelectedBlockIndex")
        var cases = [
            [blockItem(0, n).pressArea, n],
            [findChild(grid, "inputs").itemAt(0).circle, 32],
            [findChild(grid, "outputs").itemAt(2).appearance.circle, 38],
            [blockItem(0, numberAt(0, 0, 6)).pressArea, numberAt(0, 0, 6)]
        ]
        for (var i = 0; i < cases.length; ++i) {
            mouseClick(cases[i][0])
            compare(selected.value, cases[i][1], "case " + i)
        }
        verify(flow.activeFocus)
        prop("/View/EditorViewIndex").value = 2
        mouseClick(blockItem(0, n).pressArea)
        compare(selected.value, n)
        verify(blockItem(0, n).activeFocus)
        mouseDoubleClickSequence(blockItem(0, n).pressArea)
        compare(prop("/View/EditorViewIndex").value, 0)
    }

    function test_dragMovesTheBlockAndShowsItsMarker() {
        var n = addBlock(0, 0, 1, "QS2_Chorus")
        addBlock(0, 0, 4, "QS2_DistGrindle")
        var block = blockItem(0, n)
        // To the empty slot 6 of path A: the empty-slot marker there.
        var to = cellCentre(7, 0)
        var end = dragBlock(block, to.x, to.y)
        verify(grid.isBlockMoving)
        compare(grid.moveDestinationDsp, 0)
        compare(grid.moveDestinationPath, 0)
        compare(grid.moveDestinationPosition, 6)
        compare(grid.moveDestinationType, grid.markerEmpty)
        verify(flow.highlight.visible)
        compare(flow.highlight.x, grid.blockWidth * 7)
        mouseRelease(grid, end.x, end.y)
        verify(!grid.isBlockMoving)
        compare(grid.moveDestinationPosition, -1)
        until(function () { return numberAt(0, 0, 6) === n }, "moved to 6")
        compare(blockProp(0, n, "Model").string, "QS2_Chorus")
        tryCompare(block, "x", grid.blockWidth * 7)

        // Onto the occupied slot 4: room is made before or after it. Leftwards the destination
        // changes once the block is past the middle of the slot it leaves.
        to = { x: cellCentre(5, 0).x - 0.3 * grid.blockWidth, y: cellCentre(5, 0).y }
        end = dragBlock(block, to.x, to.y)
        compare(grid.moveDestinationPosition, 4)
        verify(grid.moveDestinationType === grid.markerInsertBefore || grid.moveDestinationType === grid.markerInsertAfter,
               "type " + grid.moveDestinationType)
        mouseRelease(grid, end.x, end.y)
        until(function () { return blockProp(0, n, "Position").value !== 6 }, "moved beside slot 4")
        // The unit reports the blocks it shifted one by one.
        MachineTime.pass(2000)

        // With no path B, a dragged block shows the dashed guide on the empty row.
        var block4 = blockItem(0, n)
        var middle = block4.pressArea.mapToItem(grid, block4.pressArea.width / 2, block4.pressArea.height / 2)
        end = dragBlock(block4, middle.x + 0.3 * grid.blockWidth, middle.y + 4)
        verify(grid.isBlockMoving)
        compare(flow.cables.guides, [true, false])
        mouseRelease(grid, end.x, end.y)
        compare(flow.cables.guides, [false, false])

        // Down onto the empty path B: the block moves there and opens it.
        var chorus = n
        var from = blockItem(0, chorus)
        end = dragBlock(from, cellCentre(3, 1).x - 0.3 * grid.blockWidth, cellCentre(3, 1).y)
        compare(grid.moveDestinationPath, 1)
        compare(grid.moveDestinationPosition, 2)
        compare(grid.moveDestinationType, grid.markerEmpty)
        mouseRelease(grid, end.x, end.y)
        until(function () { return prop("/SignalFlow/Dsp0/Topology").string === "AB" }, "AB")
        // The reload of the flow may give the block another number.
        var moved = numberAt(0, 1, 2)
        compare(blockProp(0, moved, "Model").string, "QS2_Chorus")
        compare(blockItem(0, moved).y, grid.blockHeight)
        compare(blockItem(0, moved).x, 3 * grid.blockWidth)
        verify(findChild(grid, "inputs").itemAt(1).visible)
    }

    function test_droppingOnItsOwnSlotWritesNothingAndSnapsBack() {
        var n = addBlock(0, 0, 3, "QS2_Chorus")
        var block = blockItem(0, n)
        var location = blockProp(0, n, "LocationEditable")
        var writes = 0
        var counter = function () { ++writes }
        location.valueChanged.connect(counter)
        var home = block.pressArea.mapToItem(grid, block.pressArea.width / 2, block.pressArea.height / 2)
        var end = dragBlock(block, home.x + grid.blockWidth * 0.4, home.y + 6)
        compare(grid.moveDestinationPosition, 3)
        verify(!flow.highlight.visible)
        mouseRelease(grid, end.x, end.y)
        location.valueChanged.disconnect(counter)
        compare(writes, 0)
        compare(block.x, grid.blockWidth * 4)
        compare(block.y, 0)
        compare(numberAt(0, 0, 3), n)
    }

    function test_backspaceAndTheHoverButtonRemoveTheSelectedBlock() {
        var n = addBlock(0, 0, 2, "QS2_Chorus")
        var block = blockItem(0, n)
        mouseClick(block.pressArea)
        compare(prop("/SignalFlow/SelectedBlockIndex").value, n)
        verify(flow.canClear)
        keyClick(Qt.Key_Backspace)
        until(function () { return blockProp(0, n, "Model").string === "" }, "removed by Backspace")
        verify(!flow.canClear)

        // An input selected: Backspace clears nothing.
        n = addBlock(0, 0, 5, "QS2_DistGrindle")
        mouseClick(findChild(grid, "inputs").itemAt(0).circle)
        verify(!flow.canClear)
        keyClick(Qt.Key_Backspace)
        MachineTime.pass(500)
        compare(blockProp(0, n, "Model").string, "QS2_DistGrindle")

        // The hover controls: the switch turns it off, the button removes it.
        block = blockItem(0, n)
        mouseMove(block.pressArea, 19, 19)
        tryVerify(function () { return block.controls.visible })
        var bypass = blockProp(0, n, "Bypass")
        verify(bypass.state)
        mouseClick(block.controls.bypassCheckBox)
        verify(!bypass.state)
        compare(block.appearance.square.opacity, 0.4)
        mouseClick(block.controls.removeButton)
        until(function () { return blockProp(0, n, "Model").string === "" }, "removed by its button")
    }

    function test_theLooperHasNoSwitchAndATipShowsOnceAfterASecond() {
        var n = addBlock(0, 0, 1, "QS2_Chorus")
        var block = blockItem(0, n)
        var area = block.pressArea
        mouseMove(area, 10, 10)
        MachineTime.pass(900)
        verify(!area.tipShown)
        MachineTime.pass(200)
        tryVerify(function () { return area.tipShown })
        compare(area.tip.text, ModelDefinitions.displayName("QS2_Chorus"))
        mouseMove(area, 12, 12)
        verify(!area.tipShown)
        MachineTime.pass(1200)
        verify(!area.tipShown, "once per hover")
        mouseMove(grid, 2, 2)
        mouseMove(area, 10, 10)
        MachineTime.pass(1100)
        tryVerify(function () { return area.tipShown })
        mouseMove(grid, 2, 2)
        verify(!area.tipShown)

        // A looper's hover controls have only the remove button.
        var looper = blockItem(0, addBlock(0, 0, 4, "QS2_Looper"))
        mouseMove(looper.pressArea, 19, 19)
        tryVerify(function () { return looper.controls.visible })
        verify(!looper.controls.bypassCheckBox.visible)
        verify(looper.controls.removeButton.visible)
    }

    function test_theContextMenuAndItsKeysCopyPasteAndClear() {
        var n = addBlock(0, 0, 1, "QS2_Chorus")
        var target = numberAt(0, 0, 5)
        var selected = prop("/SignalFlow/SelectedBlockIndex")
        var items = flow.contextMenu.items
        compare(items[0].text, "Copy Block")
        compare(items[1].text, "Paste Block")
        compare(items[2].text, "Clear Block")

        // The right button selects and opens the menu.
        mouseClick(blockItem(0, n).pressArea, 19, 19, Qt.RightButton)
        compare(selected.value, n)
        tryVerify(function () { return flow.contextMenu.__popupVisible })
        verify(items[0].enabled)
        verify(items[2].enabled)
        items[0].trigger()
        flow.contextMenu.__dismissMenu()
        tryVerify(function () { return !flow.contextMenu.__popupVisible })
        until(function () { return !prop("/SignalFlow/CopyBlock").state }, "copied")

        // An empty slot takes the copy through the menu; nothing there to clear.
        mouseClick(blockItem(0, target).pressArea)
        compare(selected.value, target)
        verify(flow.canPaste)
        verify(!items[2].enabled)
        items[1].trigger()
        until(function () { var m = numberAt(0, 0, 5); return blockProp(0, m, "Model").string === "QS2_Chorus" }, "pasted")

        // The standard keys: copy the pasted block, paste it on slot 7, delete the first.
        mouseClick(blockItem(0, numberAt(0, 0, 5)).pressArea)
        keySequence(StandardKey.Copy)
        until(function () { return !prop("/SignalFlow/CopyBlock").state }, "copied by key")
        mouseClick(blockItem(0, numberAt(0, 0, 7)).pressArea)
        keySequence(StandardKey.Paste)
        until(function () { var m = numberAt(0, 0, 7); return blockProp(0, m, "Model").string === "QS2_Chorus" }, "pasted by key")
        mouseClick(blockItem(0, n).pressArea)
        keySequence(StandardKey.Delete)
        until(function () { return blockProp(0, n, "Model").string === "" }, "deleted by key")

        // No selection: nothing to paste.
        selected.value = -1
        verify(!flow.canPaste)
    }

    function test_aBlockDroppedOnTheSplitMovesTheSplitPastIt() {
        var n = addBlock(0, 0, 2, "QS2_Chorus")
        addBlock(0, 1, 0, "QS2_DistGrindle")
        until(function () { return prop("/SignalFlow/Dsp0/Topology").string === "AB" }, "AB")
        var split = prop("/SignalFlow/Dsp0/Split/Position")
        prop("/SignalFlow/Dsp0/Split/Active").state = true
        until(function () { return prop("/SignalFlow/Dsp0/Topology").string === "SAB" }, "SAB")
        split.value = 2
        until(function () { return split.value === 2 }, "split at 2")
        var block = blockItem(0, n)
        var node = grid.splits[0]
        compare(node.x, 3 * grid.blockWidth - 8)
        // The block's middle over the split, just before its own slot: the split is pushed aside.
        var end = dragBlock(block, 3 * grid.blockWidth, grid.rowCentre(0))
        compare(grid.moveDestinationPosition, 2)
        compare(node.x, 3.5 * grid.blockWidth - 8)
        mouseRelease(grid, end.x, end.y)
        until(function () { return split.value === 3 }, "split after the block")
        compare(numberAt(0, 0, 2), n)
        compare(node.x, 4 * grid.blockWidth - 8)
        compare(block.x, 3 * grid.blockWidth)
    }

    function test_anOutputIntoTheSecondDspShowsItsBarAndTheInputItFeeds() {
        var output = findChild(grid, "outputs").itemAt(0)
        var inputA = findChild(grid, "inputs").itemAt(2)
        var destination = prop("/SignalFlow/Dsp0/Output0/@output")
        var before = destination.value
        verify(!output.appearance.bar.visible)
        verify(!inputA.routeImage.visible)
        var y = output.appearance.circle.y
        destination.value = 2
        until(function () { return prop("/SignalFlow/Dsp0/Output0/Output").value === 2 }, "Path 2A")
        compare(output.appearance.label.text, "Path 2A")
        verify(output.appearance.bar.visible)
        compare(output.appearance.circle.y, y + 15)
        verify(inputA.routeImage.visible)
        prop("/SignalFlow/Dsp0/Output0/@output").value = before
        until(function () { return prop("/SignalFlow/Dsp0/Output0/Output").value === before }, "back")
        verify(!inputA.routeImage.visible)
    }

    function test_pasteOnAnInputNeedsTheCopiedSourceOffered() {
        var available = prop("/SignalFlow/Dsp0/Input0/AvailableSelect")
        var copyIndex = prop("/SignalFlow/CopyInputIndex")
        mouseClick(findChild(grid, "inputs").itemAt(0).circle)
        compare(prop("/SignalFlow/SelectedBlockIndex").value, 32)
        var bits = available.bitset
        var offered = -1, refused = -1
        for (var i = 0; i < bits.length; ++i) {
            if (bits[i] && offered < 0)
                offered = i
            if (!bits[i] && refused < 0)
                refused = i
        }
        verify(offered >= 0 && refused >= 0)
        copyIndex.value = offered
        compare(flow.pasteFitsSelection(), true)
        copyIndex.value = refused
        compare(flow.pasteFitsSelection(), false)
        verify(!flow.canPaste)
    }

    function test_theJoinAtZeroLeavesTheSplitOnlyVertical() {
        addBlock(0, 1, 0, "QS2_Chorus")
        until(function () { return prop("/SignalFlow/Dsp0/Topology").string === "AB" }, "AB")
        var join = prop("/SignalFlow/Dsp0/Join/Position")
        var splitNode = grid.splits[0]
        prop("/SignalFlow/Dsp0/Join/Active").state = true
        until(function () { return prop("/SignalFlow/Dsp0/Topology").string === "ABJ" }, "ABJ")
        join.value = 0
        until(function () { return join.value === 0 }, "join at 0")
        verify(splitNode.dragger.verticalOnly)
        compare(splitNode.dragger.drag.axis, Drag.YAxis)
        join.value = 4
        until(function () { return join.value === 4 }, "join at 4")
        verify(!splitNode.dragger.verticalOnly)
        compare(splitNode.dragger.drag.axis, Drag.XAndYAxis)
        compare(splitNode.dragger.maximumX, 5 * grid.blockWidth - 16)

        // Dragging the split up onto path A at position 2 puts it in use there.
        var from = splitNode.mapToItem(grid, 8, 8)
        var end = dragFrom(from, 3 * grid.blockWidth, grid.rowCentre(0))
        verify(splitNode.draggedFreely)
        verify(splitNode.active)
        mouseRelease(grid, end.x, end.y)
        until(function () { return prop("/SignalFlow/Dsp0/Topology").string === "SABJ" }, "SABJ")
        compare(prop("/SignalFlow/Dsp0/Split/Position").value, 2)
        tryCompare(splitNode, "y", grid.rowCentre(0) - 8)
    }

    function test_homeViewFileFollowsTheSelection() {
        var n = addBlock(0, 0, 2, "QS2_Chorus")
        var emptyBlock = numberAt(0, 0, 5)
        var selected = prop("/SignalFlow/SelectedBlockIndex")
        var list = prop("/SignalFlow/ShowModelList")
        var cases = [
            [-1, false, ""],
            [n, false, "Inspectors/BlockInspector.qml"],
            [emptyBlock, false, "ModelSelection/ModelSelectionView.qml"],
            [n, true, "ModelSelection/ModelSelectionView.qml"],
            [32, false, "Inspectors/InputInspector.qml"],
            [35, false, "Inspectors/InputInspector.qml"],
            [36, false, "Inspectors/OutputInspector.qml"],
            [39, false, "Inspectors/OutputInspector.qml"],
            [40, false, "Inspectors/SplitInspector.qml"],
            [41, false, "Inspectors/SplitInspector.qml"],
            [42, false, "Inspectors/JoinInspector.qml"],
            [43, true, "ModelSelection/ModelSelectionView.qml"],
        ]
        for (var i = 0; i < cases.length; ++i) {
            selected.value = cases[i][0]
            list.state = cases[i][1]
            compare(home.viewFile, cases[i][2], "case " + i)
            var source = String(home.loader.source)
            verify(cases[i][2] === "" ? source === "" : source.indexOf("/Home/" + cases[i][2]) > 0, source)
        }
        // The browser shown for a block gives way to the output inspector on selecting slot 36.
        selected.value = n
        list.state = true
        compare(home.viewFile, "ModelSelection/ModelSelectionView.qml")
        selected.value = 36
        compare(list.state, false)
        compare(home.viewFile, "Inspectors/OutputInspector.qml")
        list.state = true
        compare(home.viewFile, "ModelSelection/ModelSelectionView.qml")
    }

    function test_zzPictureOfBothDspsWithPathsAndASplit() {
        addBlock(0, 0, 0, "QS2_CompSquash")
        addBlock(0, 0, 1, "QS2_DistGrindle")
        addBlock(0, 0, 3, "QS2_AmpBrassling")
        addBlock(0, 0, 5, "QS2_DelayAnalogMemory")
        addBlock(0, 1, 2, "QS2_Chorus")
        addBlock(0, 1, 4, "QS2_ReverbHallway")
        until(function () { return prop("/SignalFlow/Dsp0/Topology").string === "AB" }, "AB")
        prop("/SignalFlow/Dsp0/Split/Active").state = true
        until(function () { return prop("/SignalFlow/Dsp0/Topology").string === "SAB" }, "SAB")
        prop("/SignalFlow/Dsp0/Split/Position").value = 2
        until(function () { return prop("/SignalFlow/Dsp0/Split/Position").value === 2 }, "split at 2")
        addBlock(1, 0, 1, "QS2_EqParametric")
        addBlock(1, 0, 6, "QS2_ReverbSmallRoom")
        prop("/SignalFlow/SelectedBlockIndex").value = numberAt(0, 0, 3)
        wait(100)
        var path = ScreenshotDir + "/signal-flow-split.png"
        var saved = null
        verify(grid.grabToImage(function (result) { saved = result.saveToFile(path) }))
        tryVerify(function () { return saved !== null }, 10000, "the picture")
        verify(saved, path)
    }

    // Puts the split or join of a DSP in use at a position, or out of use for -1, and waits for
    // the unit to hold it.
    function placeNode(d, node, position) {
        var active = prop("/SignalFlow/Dsp" + d + "/" + node + "/Active")
        active.state = position >= 0
        until(function () { return active.state === (position >= 0) }, node + " in use: " + (position >= 0))
        if (position < 0)
            return
        var at = prop("/SignalFlow/Dsp" + d + "/" + node + "/Position")
        at.value = position
        until(function () { return at.value === position }, node + " at " + position)
    }

    // One picture per topology with the same blocks: DSP 0 splits and joins mid-path, DSP 1 at the
    // ends of path A or with both at one position. Each case goes on from the one before.
    function test_zzPicturesOfEveryTopologyWithItsCables() {
        var cases = [
            { topology: "A", file: "a", split: [-1, -1], join: [-1, -1] },
            { topology: "AB", file: "ab", split: [-1, -1], join: [-1, -1] },
            { topology: "SAB", file: "sab", split: [2, 0], join: [-1, -1] },
            { topology: "ABJ", file: "abj", split: [-1, -1], join: [6, 8] },
            { topology: "SABJ", file: "sabj", split: [2, 4], join: [6, 4] },
        ]
        addBlock(0, 0, 0, "QS2_CompSquash")
        addBlock(0, 0, 1, "QS2_DistGrindle")
        addBlock(0, 0, 3, "QS2_AmpBrassling")
        addBlock(0, 0, 5, "QS2_DelayAnalogMemory")
        addBlock(1, 0, 1, "QS2_EqParametric")
        addBlock(1, 0, 6, "QS2_ReverbSmallRoom")
        for (var i = 0; i < cases.length; ++i) {
            var c = cases[i]
            var pathB = c.topology !== "A"
            if (c.topology === "AB") {
                addBlock(0, 1, 2, "QS2_Chorus")
                addBlock(0, 1, 4, "QS2_ReverbHallway")
                addBlock(1, 1, 3, "QS2_FlangerBrightFlanger")
            }
            for (var d = 0; d < 2; ++d) {
                placeNode(d, "Split", c.split[d])
                if (pathB)
                    placeNode(d, "Join", c.join[d])
            }
            for (d = 0; d < 2; ++d) {
                var topology = prop("/SignalFlow/Dsp" + d + "/Topology")
                until(function () { return topology.string === c.topology }, c.topology + " on DSP " + d)
            }
            prop("/SignalFlow/SelectedBlockIndex").value = numberAt(0, 0, 3)
            tryVerify(function () { return grid.splits[0].visible === pathB && grid.joins[1].visible === pathB })
            // The picture shows the cables of this state, not those of the case before.
            painted.target = flow.cables
            painted.clear()
            flow.cables.requestPaint()
            painted.wait(10000)
            var name = "signal-flow-" + c.file + ".png"
            var saved = null
            verify(grid.grabToImage(function (result) { saved = result.saveToFile(ScreenshotDir + "/" + name) }))
            tryVerify(function () { return saved !== null }, 10000, name)
            verify(saved, name)
        }
    }
}
