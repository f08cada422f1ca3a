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

    function init() {
        prop("/View/DisableUI").state = false
        prop("/View/NavigationViewIndex").value = 0
        prop("/Preferences/PresetNumbering").value = 0
        prop("/Library/SelectedSetlistIndex").value = 0
        prop("/Library/SelectedPresets").bitset = bits([0])
        prop("/Library/LastSelectedPresetIndex").value = 0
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
    }
    function cleanup() {
        if (window.confirmation.open)
            window.confirmation.answer(false)
        prop("/Library/ImportPresets").stringList = []
        window.destroy()
        window = null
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
        var oldPreset = preset.value
        var target = oldPreset === 3 ? 4 : 3
        var pairs = []
        function record() { pairs.push([setlist.value, preset.value]) }
        setlist.valueChanged.connect(record)
        preset.valueChanged.connect(record)
        prop("/Library/SelectedSetlistIndex").value = 1
        // The other setlist's names come from the unit; a click before they arrive is undone.
        verify(MachineTime.until(function () { return prop("/Library/SelectedSetlist").stringList[0] !== "<UNKNOWN>" }, 20000))
        mouseClick(row(patchList.list, target))
        mouseDoubleClickSequence(row(patchList.list, target))
        setlist.valueChanged.disconnect(record)
        preset.valueChanged.disconnect(record)
        compare(setlist.value, 1)
        compare(preset.value, target)
        for (var i = 0; i < pairs.length; ++i)
            verify(!(pairs[i][0] === 1 && pairs[i][1] === oldPreset), "mixed pair " + pairs[i])
        compare(pairs.filter(function (p) { return p[0] === 1 && p[1] === target }).length, 1)
        verify(!patchList.renameField.visible)
        verify(MachineTime.until(function () { return prop("/Library/CurrentPresetName").string === "New Preset" }, 20000))
        prop("/Library/SelectedSetlistIndex").value = 0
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
