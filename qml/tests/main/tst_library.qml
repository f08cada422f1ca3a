import QtQuick 2.5
import QtTest 1.2
import KxQmlControls 1.0
import ControlLayer 1.0
import "../.."
import "../../Library/ListSelection.js" as Selection

// The patch list and impulse-response pages, the device views and the progress line of the main
// window over the real controllers and the connected unit.
TestCase {
    id: test
    name: "Library"
    when: windowShown

    property var window: null
    property var patchList: null
    property var irs: null

    function prop(path) {
        var found = ControlLayer.getProperty(path)
        verify(found !== null, path)
        return found
    }
    function bits(rows) {
        var list = []
        for (var i = 0; i < 128; ++i)
            list.push(rows.indexOf(i) >= 0)
        return list
    }
    function row(list, index) {
        list.positionViewAtIndex(index, 1 /* Contain */)
        wait(0)
        var item = list.itemAtIndex(index)
        verify(item !== null, "row " + index)
        return item
    }

    // Runs the action, which loads a preset, and waits until the unit's answer has been handled
    // everywhere: the editor's mark of changing contents goes up and then down again. Without
    // it the answer could land in a later case and move its selected setlist.
    function answeredLoad(action) {
        var changing = prop("/View/PresetContentIsChanging")
        var rose = false
        var fell = false
        function record() {
            if (changing.state)
                rose = true
            else if (rose)
                fell = true
        }
        changing.stateChanged.connect(record)
        action()
        var answered = MachineTime.until(function () { return fell }, 60000)
        changing.stateChanged.disconnect(record)
        verify(answered, "the unit's answer to the load")
    }

    function init() {
        // The unit's answers to the last case (a load it tracks moves the selected setlist) come first.
        MachineTime.pass(1000)
        prop("/View/DisableUI").state = false
        prop("/View/NavigationViewIndex").value = 0
        prop("/Preferences/PresetNumbering").value = 0
        prop("/Library/SelectedSetlistIndex").value = 0
        prop("/Library/SelectedPresets").bitset = bits([0])
        prop("/Library/LastSelectedPresetIndex").value = 0
        prop("/Library/CopySourceSetlistIndex").value = -1
        prop("/Library/DragSourceSetlistIndex").value = -1
        prop("/Library/DragSourcePresetIndex").value = -1
        prop("/IR/DragSource").value = -1
        verify(MachineTime.until(function () { return prop("/Library/SelectedSetlist").stringList[0] !== "<UNKNOWN>" }, 20000))
        var component = Qt.createComponent("qrc:/qml/main.qml")
        compare(component.status, Component.Ready, component.errorString())
        window = component.createObject(null, { animated: false })
        verify(window !== null)
        window.requestActivate()
        tryCompare(window, "active", true)
        patchList = window.navigationPanel.tabView.getTab(0).item
        verify(patchList !== null)
        tryVerify(function () { return patchList.list.count === 128 })
        // The list brings the current preset into view once after creation; a case scrolling
        // before that would have its rows scrolled away.
        tryVerify(function () { return !patchList.startScrollTimer.running })
    }
    // Tells when its parent goes.
    Component {
        id: destructionWatch
        QtObject {
            signal gone()
            Component.onDestruction: gone()
        }
    }
    function cleanup() {
        // No drag, picture or hover mark of a case lives on into the next.
        var panels = [patchList, irs]
        for (var i = 0; i < panels.length; ++i) {
            if (panels[i] !== null) {
                panels[i].dragImage.cancel()
                panels[i].endHover()
            }
        }
        patchList = null
        irs = null
        if (window.confirmation.open)
            window.confirmation.answer(false)
        prop("/Library/ImportPresets").stringList = []
        // Gone before the next case, with its timers.
        var gone = false
        destructionWatch.createObject(window).gone.connect(function () { gone = true })
        window.destroy()
        window = null
        tryVerify(function () { return gone }, 5000, "the window destroyed")
    }

    function test_labelsWithBothNumberingsAndTheHeadersNumber() {
        var cases = [[0, 0, "01A"], [0, 5, "02B"], [0, 127, "32D"], [1, 0, "000"], [1, 5, "005"], [1, 127, "127"]]
        for (var i = 0; i < cases.length; ++i) {
            prop("/Preferences/PresetNumbering").value = cases[i][0]
            compare(findChild(row(patchList.list, cases[i][1]), "number").text, cases[i][2], cases[i].join(" "))
        }
        prop("/Preferences/PresetNumbering").value = 1
        var header = window.mainPanel.tabView.getTab(0).item.header
        compare(header.presetNumber, Selection.presetNumber(prop("/Library/CurrentPresetIndex").value, 1))
        prop("/Preferences/PresetNumbering").value = 0
    }

    function test_selectionByClickCtrlShiftAndKeys() {
        var selected = prop("/Library/SelectedPresets")
        mouseClick(row(patchList.list, 2))
        compare(selected.bitset, bits([2]))
        mouseClick(row(patchList.list, 4), 10, 10, Qt.LeftButton, Qt.ControlModifier)
        compare(selected.bitset, bits([2, 4]))
        mouseClick(row(patchList.list, 6), 10, 10, Qt.LeftButton, Qt.ShiftModifier)
        compare(selected.bitset, bits([4, 5, 6]))
        compare(prop("/Library/LastSelectedPresetIndex").value, 6)
        keyClick(Qt.Key_Down, Qt.ShiftModifier)
        compare(selected.bitset, bits([4, 5, 6, 7]))
        keyClick(Qt.Key_Up)
        compare(selected.bitset, bits([6]))
        compare(prop("/Library/LastSelectedPresetIndex").value, 6)
        // A press on a row of a multiple selection keeps it until release.
        selected.bitset = bits([1, 2, 3])
        mousePress(row(patchList.list, 2))
        compare(selected.bitset, bits([1, 2, 3]))
        mouseRelease(row(patchList.list, 2))
        compare(selected.bitset, bits([2]))
    }

    function test_aDoubleClickAcrossSetlistsLoadsOnceWithoutTheMixedPair() {
        var setlist = prop("/Library/CurrentSetlistIndex")
        var preset = prop("/Library/CurrentPresetIndex")
        var oldSetlist = setlist.value
        var oldPreset = preset.value
        compare(oldSetlist, 0)
        var target = oldPreset === 3 ? 4 : 3
        var pairs = []
        function record() { pairs.push([setlist.value, preset.value]) }
        setlist.valueChanged.connect(record)
        preset.valueChanged.connect(record)
        prop("/Library/SelectedSetlistIndex").value = 1
        // The other setlist's names come from the unit; a click before they arrive is undone.
        verify(MachineTime.until(function () { return prop("/Library/SelectedSetlist").stringList[0] !== "<UNKNOWN>" }, 20000))
        mouseClick(row(patchList.list, target))
        answeredLoad(function () { mouseDoubleClickSequence(row(patchList.list, target)) })
        setlist.valueChanged.disconnect(record)
        preset.valueChanged.disconnect(record)
        compare(setlist.value, 1)
        compare(preset.value, target)
        for (var i = 0; i < pairs.length; ++i)
            verify(!(pairs[i][0] === 1 && pairs[i][1] === oldPreset), "mixed pair " + pairs[i])
        compare(pairs.filter(function (p) { return p[0] === 1 && p[1] === target }).length, 1)
        verify(!patchList.renameField.visible)
        compare(prop("/Library/SelectedSetlistIndex").value, 1)
        compare(prop("/Library/CurrentPresetName").string, "New Preset")
        // The unit loads the first setlist's preset again, so that its later answers keep the
        // next cases on the first setlist.
        prop("/Library/SelectedSetlistIndex").value = oldSetlist
        verify(MachineTime.until(function () { return prop("/Library/SelectedSetlist").stringList[0] !== "<UNKNOWN>" }, 20000))
        prop("/Library/SelectedPresets").bitset = bits([oldPreset])
        prop("/Library/LastSelectedPresetIndex").value = oldPreset
        answeredLoad(patchList.loadSelected)
        compare([setlist.value, preset.value, prop("/Library/SelectedSetlistIndex").value], [oldSetlist, oldPreset, oldSetlist])
    }

    function test_aRenameStartsOnlyOnASlowSecondClick() {
        mouseClick(row(patchList.list, 8))
        wait(OrvexScriptRoot.getDoubleClickInterval() / 3)
        mouseClick(row(patchList.list, 8))
        verify(!patchList.renameField.visible)
        wait(OrvexScriptRoot.getDoubleClickInterval() + 60)
        mouseClick(row(patchList.list, 8))
        verify(patchList.renameField.visible)
        compare(patchList.renameField.text, "New Preset")
        keyClick(Qt.Key_Escape)
        verify(!patchList.renameField.visible)
        compare(prop("/Library/RenamePreset").string, "")
    }

    function test_dragsCarryTheirFormatsAndNumberedFiles() {
        prop("/Library/SelectedPresets").bitset = bits([2, 3])
        prop("/Library/LastSelectedPresetIndex").value = 2
        var data = patchList.dragData()
        compare(data["ORVEXPRESET"], "0/2")
        compare(prop("/Library/DragSourcePresetIndex").value, 2)
        var urls = data["text/uri-list"]
        compare(urls.length, 2)
        verify(/\/New Preset\.vxp$/.test("" + urls[0]), urls[0])
        verify(/\/New Preset \(1\)\.vxp$/.test("" + urls[1]), urls[1])
        patchList.endDrag()
        compare(prop("/Library/DragSourcePresetIndex").value, -1)
        compare(Selection.uniqueNames(["Cab", "Cab", "Room", "Cab"]), ["Cab", "Cab (1)", "Room", "Cab (2)"])
    }

    function test_threeFilesOnRow126AskToReplaceFromRow125() {
        var urls = ["file:///a/one.vxp", "file:///a/two.vxp", "file:///a/three.VXP"]
        verify(patchList.dropFiles(urls, 126))
        compare(prop("/Library/LastSelectedPresetIndex").value, 125)
        compare(prop("/Library/SelectedPresets").bitset, bits([125, 126, 127]))
        verify(window.confirmation.open)
        compare(window.confirmation.title, "Confirm operation")
        compare(window.confirmation.text, "The content of selected presets would\nbe replaced. Are you sure?")
        window.confirmation.answer(false)
        compare(prop("/Library/ImportPresets").stringList, [])
        verify(!prop("/Library/ImportPresetsConfirmation").state)
    }

    function test_upTo127FilesAreAcceptedAnd128Refused() {
        var many = []
        for (var i = 0; i < 128; ++i)
            many.push("file:///a/" + i + ".vxp")
        verify(patchList.acceptsFiles(many.slice(0, 127)))
        verify(!patchList.acceptsFiles(many))
        verify(!patchList.acceptsFiles([]))
        verify(!patchList.acceptsFiles(["file:///a/room.wav"]))
    }

    function test_theCopyPasteAndClearQuestions() {
        prop("/Library/SelectedPresets").bitset = bits([4])
        // A copy drop asks; a move drop to its own row is refused.
        verify(!patchList.dropInternal(0, 4, 4, false))
        verify(patchList.dropInternal(0, 2, 9, true))
        compare(window.confirmation.title, "Confirm copy preset")
        compare(window.confirmation.text, "Are you sure you want to overwrite this preset?")
        window.confirmation.answer(false)
        compare(prop("/Library/SelectedPresets").bitset, bits([9]))
        prop("/Library/SelectedPresets").bitset = bits([1, 2])
        patchList.copy()
        prop("/Library/LastSelectedPresetIndex").value = 127
        patchList.paste()
        compare(prop("/Library/SelectedPresets").bitset, bits([126, 127]))
        compare(window.confirmation.text, "Are you sure you want to overwrite selected presets?")
        window.confirmation.answer(false)
        prop("/Library/CopySourceSetlistIndex").value = -1

        prop("/View/NavigationViewIndex").value = 1
        irs = window.navigationPanel.tabView.getTab(1).item
        verify(irs !== null)
        prop("/IR/SelectedIRs").bitset = bits([3])
        irs.clear()
        compare(window.confirmation.title, "Confirm clear IR")
        compare(window.confirmation.text, "Are you sure you want to permanently delete this IR from your Orvex?")
        window.confirmation.answer(false)
        prop("/IR/SelectedIRs").bitset = bits([3, 4])
        irs.clear()
        compare(window.confirmation.title, "Confirm clear IRs")
        compare(window.confirmation.text, "Are you sure you want to permanently delete those IRs from your Orvex?")
        window.confirmation.answer(false)
        var data = irs.dragData()
        compare(data["ORVEXIR"], "" + irs.slotAt(irs.lastSelected))
        compare(data["text/uri-list"].length, 0)
        prop("/View/NavigationViewIndex").value = 0
    }

    // A drag from the rows: the picture of the dragged presets is taken, the drag runs with the
    // source set and its files as lines of text/uri-list (the offscreen platform ends it at once),
    // its end resets the source; a second drag runs the same way.
    function test_aDragFromTheRowsCarriesTheDraggedPresetsPicture() {
        prop("/Library/SelectedPresets").bitset = bits([4])
        prop("/Library/LastSelectedPresetIndex").value = 4
        var source = prop("/Library/DragSourcePresetIndex")
        var seen = []
        function record() { seen.push(source.value) }
        source.valueChanged.connect(record)
        var image = patchList.dragImage
        var far = 10 + 3 * Qt.styleHints.startDragDistance
        var item = null
        for (var i = 1; i <= 2; ++i) {
            item = row(patchList.list, 4)
            mousePress(item, 20, 10)
            mouseMove(item, 20, far)
            tryVerify(function () { return seen.length === 2 * i }, 5000, "drag " + i)
            mouseRelease(item, 20, far)
            verify(!image.Drag.active)
        }
        // A release before the picture is ready starts nothing, not even once the picture comes.
        item = row(patchList.list, 4)
        mousePress(item, 20, 10)
        mouseMove(item, 20, far)
        verify(image.taking)
        mouseRelease(item, 20, far)
        verify(!image.starting)
        tryVerify(function () { return !image.taking }, 5000, "the late picture")
        source.valueChanged.disconnect(record)
        compare(seen, [4, -1, 4, -1])
        compare(prop("/Library/SelectedPresets").bitset, bits([4]))
        compare(findChild(image, "dragEntry0").text, "02A New Preset")
        verify(("" + image.Drag.imageSource).length > 0)
        compare(image.Drag.mimeData["ORVEXPRESET"], "0/4")
        verify(/^file:\/\/\/.*\/New Preset\.vxp\r\n$/.test(image.Drag.mimeData["text/uri-list"]),
               image.Drag.mimeData["text/uri-list"])
        // No drag while exporting presets is disabled.
        prop("/Library/ExportPresets").enabled = false
        verify(!patchList.beginDrag())
        prop("/Library/ExportPresets").enabled = true
    }

    function test_theDragPictureListsFiveEntriesAndTheRest_data() {
        return [
            { tag: "1", rows: [5], lines: ["02B New Preset"], others: "" },
            { tag: "5", rows: [0, 1, 2, 3, 4], lines: ["01A New Preset", "01B New Preset", "01C New Preset",
                                                       "01D New Preset", "02A New Preset"], others: "" },
            { tag: "6", rows: [0, 1, 2, 3, 4, 127], lines: ["01A New Preset", "01B New Preset", "01C New Preset",
                                                            "01D New Preset", "02A New Preset"], others: "... and 1 others" },
            { tag: "7", rows: [2, 3, 4, 5, 6, 7, 8], lines: ["01C New Preset", "01D New Preset", "02A New Preset",
                                                             "02B New Preset", "02C New Preset"], others: "... and 2 others" }
        ]
    }
    function test_theDragPictureListsFiveEntriesAndTheRest(data) {
        prop("/Library/SelectedPresets").bitset = bits(data.rows)
        var image = patchList.dragImage
        image.show(patchList.dragEntries())
        var lines = []
        for (var i = 0; i < 6; ++i) {
            var entry = findChild(image, "dragEntry" + i)
            if (entry !== null) {
                compare(entry.width, 220)
                compare(entry.height, 20)
                lines.push(entry.text)
            }
        }
        compare(lines, data.lines)
        var others = findChild(image, "dragOthers")
        compare(others.visible, data.others !== "")
        compare(others.visible ? others.text : "", data.others)
        compare(image.width, 220)
        compare(image.height, 20 * (data.lines.length + (data.others !== "" ? 1 : 0)))
    }

    // A drag inside the window with no data of its own, as the lists' drags arrive from the scene.
    Component {
        id: internalDrag
        Image {
            property var keys: []
            opacity: 0.85
            Drag.keys: keys
            Drag.dragType: Drag.Internal
            Drag.supportedActions: Qt.CopyAction | Qt.MoveAction
        }
    }
    // Puts the drag's hot spot on the middle of a row, moving it if it is active.
    function pointAt(drag, list, index) {
        var item = list.itemAtIndex(index)
        verify(item !== null, "row " + index)
        var point = item.mapToItem(drag.parent, 40, item.height / 2)
        drag.x = point.x - drag.Drag.hotSpot.x
        drag.y = point.y - drag.Drag.hotSpot.y
        wait(0)
        return item
    }

    function test_hoveringAnInternalDragShowsTheMoveLineOrTheCopyFrame_data() {
        var move = Qt.MoveAction
        var copy = Qt.CopyAction
        // Source row 5 of setlist 0 unless said; line: row and side (-1 above, 1 below); frame: rows.
        return [
            { tag: "move down: line below the target", action: move, target: 9, line: [9, 1], frame: [] },
            { tag: "move up: line above the target", action: move, target: 2, line: [2, -1], frame: [] },
            { tag: "move onto its source: nothing", action: move, target: 5, line: [], frame: [] },
            { tag: "move from another setlist: nothing", action: move, target: 9, sourceSetlist: 1, line: [], frame: [] },
            { tag: "move of two selected: nothing", action: move, target: 9, selected: [5, 6], line: [], frame: [] },
            { tag: "copy: the written row framed", action: copy, target: 9, line: [], frame: [9] },
            { tag: "copy onto its source: nothing", action: copy, target: 5, line: [], frame: [] },
            { tag: "copy from another setlist onto the same row", action: copy, target: 5, sourceSetlist: 1, line: [], frame: [5] },
            { tag: "copy of two selected: nothing", action: copy, target: 9, selected: [5, 6], line: [], frame: [] }
        ]
    }
    function test_hoveringAnInternalDragShowsTheMoveLineOrTheCopyFrame(data) {
        patchList.list.positionViewAtBeginning()
        prop("/Library/SelectedPresets").bitset = bits(data.selected || [5])
        prop("/Library/LastSelectedPresetIndex").value = 5
        prop("/Library/DragSourceSetlistIndex").value = data.sourceSetlist || 0
        prop("/Library/DragSourcePresetIndex").value = 5
        var drag = createTemporaryObject(internalDrag, window.navigationPanel, { "keys": ["ORVEXPRESET"] })
        drag.Drag.proposedAction = data.action
        var target = pointAt(drag, patchList.list, data.target)
        drag.Drag.active = true
        wait(0)
        for (var i = 0; i < 128; ++i) {
            var item = patchList.list.itemAtIndex(i)
            if (item === null)
                continue
            var line = findChild(item, "moveLine")
            var hasLine = data.line.length > 0 && data.line[0] === i
            compare(line.visible, hasLine, "line on " + i)
            if (hasLine)
                compare(line.y, data.line[1] < 0 ? 0 : item.height - 2)
            compare(line.height, 2)
            var framed = data.frame.indexOf(i) >= 0
            compare(item.framed, framed, "frame on " + i)
            if (framed)
                compare(item.border.width, 2)
        }
        // Leaving the list takes the marks away.
        drag.Drag.active = false
        wait(0)
        compare(patchList.moveLineRow, -1)
        compare(patchList.frameFrom, -1)
        verify(!findChild(target, "moveLine").visible)
    }

    // While a move hovers, the line follows the pointer; a copy drop asks first; the picture of the
    // list with the line below the target goes to the screenshot folder.
    function test_aHoveredMoveFollowsThePointerAndACopyDropAsks() {
        patchList.list.positionViewAtBeginning()
        prop("/Library/SelectedPresets").bitset = bits([5])
        prop("/Library/LastSelectedPresetIndex").value = 5
        prop("/Library/DragSourceSetlistIndex").value = 0
        prop("/Library/DragSourcePresetIndex").value = 5
        var picture = patchList.dragImage
        picture.show(patchList.dragEntries())
        var url = ""
        picture.grabToImage(function (result) { url = result.url })
        tryVerify(function () { return url !== "" })
        var drag = createTemporaryObject(internalDrag, window.navigationPanel, { "keys": ["ORVEXPRESET"], "source": url })
        drag.Drag.hotSpot = picture.Drag.hotSpot
        pointAt(drag, patchList.list, 2)
        drag.Drag.active = true
        wait(0)
        compare([patchList.moveLineRow, patchList.moveLineSide], [2, -1])
        pointAt(drag, patchList.list, 9)
        compare([patchList.moveLineRow, patchList.moveLineSide], [9, 1])
        tryVerify(function () { return drag.status === Image.Ready })
        waitForRendering(window.contentItem)
        verify(Pictures.save(window.navigationPanel, "patch-list-moving-a-preset.png"))

        drag.Drag.proposedAction = Qt.CopyAction
        pointAt(drag, patchList.list, 8)
        compare(patchList.moveLineRow, -1)
        compare([patchList.frameFrom, patchList.frameCount], [8, 1])
        waitForRendering(window.contentItem)
        verify(Pictures.save(window.navigationPanel, "patch-list-copying-a-preset.png"))
        drag.Drag.drop()
        verify(window.confirmation.open)
        compare(window.confirmation.title, "Confirm copy preset")
        compare(window.confirmation.text, "Are you sure you want to overwrite this preset?")
        window.confirmation.answer(false)
        compare(prop("/Library/SelectedPresets").bitset, bits([8]))
        compare(prop("/Library/LastSelectedPresetIndex").value, 8)
        compare(patchList.frameFrom, -1)
        verify(!prop("/Library/DragCopyPreset").state)
    }

    // Files hovering on row 126 frame the three rows that end at the last row; too many frame none.
    function test_hoveringFilesFramesTheRowsTheyWouldReplace() {
        var three = { "keys": ["text/uri-list"], "hasUrls": true,
                      "urls": ["file:///a/one.vxp", "file:///a/two.vxp", "file:///a/three.vxp"] }
        patchList.hover(three, 126)
        compare([patchList.frameFrom, patchList.frameCount], [125, 3])
        var many = []
        for (var i = 0; i < 128; ++i)
            many.push("file:///a/" + i + ".vxp")
        patchList.hover({ "keys": ["text/uri-list"], "hasUrls": true, "urls": many }, 0)
        compare(patchList.frameFrom, -1)
        patchList.hover({ "keys": ["text/uri-list"], "hasUrls": true, "urls": ["file:///a/room.wav"] }, 3)
        compare(patchList.frameFrom, -1)
        patchList.endHover()

        prop("/View/NavigationViewIndex").value = 1
        irs = window.navigationPanel.tabView.getTab(1).item
        irs.hover({ "keys": ["text/uri-list"], "hasUrls": true, "urls": ["file:///a/1.wav", "file:///a/2.wav", "file:///a/3.wav"] }, 126)
        compare([irs.frameFrom, irs.frameCount], [125, 3])
        irs.endHover()
        prop("/View/NavigationViewIndex").value = 0
    }

    // An impulse-response drag frames the one slot a copy would write, never its own.
    function test_hoveringAnImpulseResponseDragFramesTheTargetSlot() {
        prop("/View/NavigationViewIndex").value = 1
        irs = window.navigationPanel.tabView.getTab(1).item
        verify(irs !== null)
        tryVerify(function () { return irs.list.count === 128 })
        irs.list.positionViewAtBeginning()
        tryVerify(function () { return irs.list.itemAtIndex(7) !== null })
        prop("/IR/SelectedIRs").bitset = bits([3])
        prop("/IR/LastSelectedIRIndex").value = 3
        prop("/IR/DragSource").value = 3
        var drag = createTemporaryObject(internalDrag, window.navigationPanel, { "keys": ["ORVEXIR"] })
        drag.Drag.proposedAction = Qt.CopyAction
        var target = pointAt(drag, irs.list, 6)
        drag.Drag.active = true
        wait(0)
        compare([irs.frameFrom, irs.frameCount], [6, 1])
        compare(target.border.width, 2)
        waitForRendering(window.contentItem)
        verify(Pictures.save(window.navigationPanel, "impulse-responses-copying.png"))
        compare(irs.list.itemAtIndex(3).framed, false)
        pointAt(drag, irs.list, 3)
        compare(irs.frameFrom, -1)
        prop("/IR/SelectedIRs").bitset = bits([3, 4])
        pointAt(drag, irs.list, 7)
        compare(irs.frameFrom, -1)
        drag.Drag.active = false
        prop("/View/NavigationViewIndex").value = 0
    }

    function test_theSeparatorsShowWhichNeighboursAreEnabled_data() {
        // Copy | Paste | Import | Export | Rename; opacity 1 between two enabled buttons, 0.5
        // beside one, 0.15 between two disabled ones.
        return [
            { tag: "one selected, nothing copied", selected: [6], copied: false, opacities: [0.5, 0.5, 1, 1] },
            { tag: "one selected, copied", selected: [6], copied: true, opacities: [1, 1, 1, 1] },
            { tag: "two selected", selected: [6, 7], copied: false, opacities: [0.5, 0.5, 1, 0.5] },
            { tag: "nothing selected", selected: [], copied: false, opacities: [0.15, 0.5, 0.5, 0.15] }
        ]
    }
    function test_theSeparatorsShowWhichNeighboursAreEnabled(data) {
        prop("/Library/SelectedPresets").bitset = bits(data.selected)
        prop("/Library/LastSelectedPresetIndex").value = data.selected.length > 0 ? data.selected[0] : 0
        if (data.copied)
            patchList.copy()
        var buttons = ["copyButton", "pasteButton", "importButton", "exportButton", "renameButton"]
        for (var i = 0; i < 4; ++i) {
            var line = findChild(patchList.contextButtons, "separator" + i)
            var left = findChild(patchList.contextButtons, buttons[i])
            var right = findChild(patchList.contextButtons, buttons[i + 1])
            compare(line.width, 1)
            compare(line.height, left.height)
            compare(line.x, left.x + left.width, "between " + buttons[i] + " and " + buttons[i + 1])
            compare(right.x, line.x + 1)
            fuzzyCompare(line.opacity, data.opacities[i], 0.001, "separator " + i)
        }
    }

    function texts(menu) {
        var list = []
        for (var i = 0; i < menu.items.length; ++i)
            list.push(menu.items[i].text)
        return list
    }
    function enabledItems(menu) {
        var states = []
        for (var i = 0; i < menu.items.length; ++i)
            states.push(menu.items[i].enabled)
        return states
    }
    // Asks for one more file dialog and gives its filter.
    function dialogAfter(action) {
        var before = FileDialogs.count
        action()
        tryVerify(function () { return FileDialogs.count === before + 1 })
        return FileDialogs.nameFilter
    }

    function test_theContextMenuFollowsTheButtonRulesAndActs() {
        var menu = patchList.contextMenu
        compare(texts(menu), ["Copy", "Paste", "Import", "Export", "Rename"])
        // A right click on an unselected row selects only it and opens the menu.
        prop("/Library/SelectedPresets").bitset = bits([2])
        mouseClick(row(patchList.list, 6), 20, 10, Qt.RightButton)
        compare(prop("/Library/SelectedPresets").bitset, bits([6]))
        compare(prop("/Library/LastSelectedPresetIndex").value, 6)
        tryVerify(function () { return menu.__popupVisible })
        menu.__dismissMenu()
        tryVerify(function () { return !menu.__popupVisible })
        compare(enabledItems(menu), [true, false, true, true, true])

        menu.items[0].trigger()
        compare(prop("/Library/CopySourceSetlistIndex").value, 0)
        compare(prop("/Library/CopySourcePresetIndex").bitset, bits([6]))
        compare(enabledItems(menu), [true, true, true, true, true])
        menu.items[1].trigger()
        verify(window.confirmation.open)
        compare(window.confirmation.title, "Confirm copy preset")
        compare(window.confirmation.text, "Are you sure you want to overwrite this preset?")
        window.confirmation.answer(false)

        compare(dialogAfter(function () { menu.items[2].trigger() }), "Orvex Preset (*.vxp)")
        verify(FileDialogs.multiple)
        compare(dialogAfter(function () { menu.items[3].trigger() }), "Orvex Preset (*.vxp)")
        compare(FileDialogs.selectedName, "New Preset")
        menu.items[4].trigger()
        verify(patchList.renameField.visible)
        compare(patchList.renameField.text, "New Preset")
        keyClick(Qt.Key_Escape)
        verify(!patchList.renameField.visible)

        prop("/Library/SelectedPresets").bitset = bits([6, 7])
        compare(enabledItems(menu), [true, true, true, true, false])
        prop("/Library/SelectedPresets").bitset = bits([])
        compare(enabledItems(menu), [false, true, true, false, false])
        prop("/Library/SelectedPresets").bitset = bits([6])
        // Nothing while the editor has the focus or the other page shows.
        window.mainPanel.forceActiveFocus()
        compare(enabledItems(menu), [false, false, false, false, false])
        patchList.list.forceActiveFocus()
        compare(enabledItems(menu), [true, true, true, true, true])
        prop("/View/NavigationViewIndex").value = 1
        compare(enabledItems(menu), [false, false, false, false, false])
        prop("/View/NavigationViewIndex").value = 0
    }

    // Each page's shortcuts act on its own list only, so the keys the two menus share reach one.
    function test_eachPagesShortcutsReachItsOwnList() {
        patchList.list.forceActiveFocus()
        compare(dialogAfter(function () { keyClick(Qt.Key_I, Qt.ControlModifier) }), "Orvex Preset (*.vxp)")
        prop("/View/NavigationViewIndex").value = 1
        irs = window.navigationPanel.tabView.getTab(1).item
        verify(irs !== null)
        compare(texts(irs.contextMenu), ["Copy", "Paste", "Import", "Export", "Rename", "Clear"])
        irs.list.forceActiveFocus()
        compare(dialogAfter(function () { keyClick(Qt.Key_I, Qt.ControlModifier) }), "Waveform Audio File (*.wav)")
        compare(enabledItems(patchList.contextMenu), [false, false, false, false, false])
        verify(irs.contextMenu.items[2].enabled)
        prop("/View/NavigationViewIndex").value = 0
        verify(!irs.contextMenu.items[2].enabled)
    }

    Component { id: deviceStatus; DeviceStatus {} }
    QtObject { id: noDevice; property int value: 0 }

    function test_noDeviceIgnoresClicksAndTheDeviceViewsShowTheirTexts() {
        var status = createTemporaryObject(deviceStatus, test, { "statusProp": noDevice })
        compare(status.text, "No Device")
        verify(!status.clickArea.enabled)
        var opened = 0
        status.deviceInfoRequested.connect(function () { ++opened })
        mouseClick(status)
        compare(opened, 0)

        var connected = window.navigationPanel.deviceStatusView
        compare(connected.text, "Orvex Firmware " + prop("/Device/FirmwareVersionString").string)
        mouseClick(connected.clickArea)
        verify(window.deviceInfoDialog.visible)
        compare(window.deviceInfoDialog.text,
                prop("/Device/OfficialName").string + " " + prop("/Device/FirmwareVersionString").string)
        window.deviceInfoDialog.hide()
        window.aboutRequested()
        verify(window.aboutDialog.visible)
        var html = prop("/Application/AboutHtml").string
        compare(window.aboutDialog.text, html.replace(/%1/g, prop("/Application/Name").string)
                                             .replace(/%2/g, prop("/Application/VersionString").string))
        window.aboutDialog.hide()
    }

    function test_thePreferencesSwitchersChangeTheNumbering() {
        window.preferencesRequested()
        var dialog = window.preferencesDialog
        verify(dialog.visible)
        var switcher = dialog.numberingSwitcher
        mouseClick(switcher, switcher.width * 3 / 4, switcher.height / 2)
        compare(prop("/Preferences/PresetNumbering").value, 1)
        mouseClick(switcher, switcher.width / 4, switcher.height / 2)
        compare(prop("/Preferences/PresetNumbering").value, 0)
        dialog.hide()
    }

    function test_closingDuringASetlistImportIsRefusedWhileTheIndicatorBlinks() {
        var file = OrvexScriptRoot.getTemporaryPresetFileName("whole setlist")
        prop("/Library/ExportSetlist").string = file
        var running = prop("/Library/OperationRunning")
        verify(MachineTime.until(function () { return !running.state && prop("/Library/ExportSetlist").enabled }, 60000))
        var progress = prop("/Library/OperationProgress")
        var indicator = window.libraryProgressIndicator
        var seen = null
        function onProgress() {
            if (seen === null && running.state && progress.displayName === "Importing setlist: "
                    && progress.normalizedValue > 0 && progress.normalizedValue < 1) {
                window.close()
                seen = { "visible": window.visible, "blinking": indicator.blinking, "text": indicator.text }
            }
        }
        progress.normalizedValueChanged.connect(onProgress)
        prop("/Library/ImportSetlist").string = file
        var arrived = MachineTime.until(function () { return seen !== null }, 60000)
        progress.normalizedValueChanged.disconnect(onProgress)
        verify(arrived)
        verify(seen.visible)
        verify(seen.blinking)
        verify(/^Importing setlist: \d+ %$/.test(seen.text), seen.text)
        verify(MachineTime.until(function () { return !running.state }, 60000))
        compare(prop("/Status/Text").string, "")
    }
}
