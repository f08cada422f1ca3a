import QtQuick 2.5
import QtQuick.Controls 1.2
import QtTest 1.2
import KxQmlControls 1.0
import ControlLayer 1.0

// The command center tab of the editor over the connected unit: every command's page, the
// command menu of each kind of slot, the label and colour rows by slot, the tiles' right click
// and a picture of the page.
TestCase {
    id: test
    name: "CommandCenter"
    when: windowShown

    property var window: null
    property var page: null
    property size windowSize

    function prop(path) {
        var found = ControlLayer.getProperty(path)
        verify(found !== null, path)
        return found
    }
    function slotProp(slot, name) {
        return prop("/CommandCenter/" + slot + "/" + name)
    }
    function show(slot) {
        prop("/CommandCenter/CurrentCommanderName").string = slot
        compare(page.currentName, slot)
    }
    // The command chosen in the slot's menu, until the slot holds it; then past the second in
    // which the librarian takes the unit's notices for echoes of its own write.
    function choose(slot, index) {
        slotProp(slot, "CommandEditable").value = index
        verify(MachineTime.until(function () { return slotProp(slot, "@command").value === index }, 20000),
               slot + " " + index)
        MachineTime.pass(1500)
    }
    function clearAll() {
        prop("/CommandCenter/ClearAllCommands").state = true
        verify(MachineTime.until(function () { return prop("/CommandCenter/CommanderAssignCount").value === 0 }, 20000))
        MachineTime.pass(1500)
    }

    function initTestCase() {
        prop("/View/DisableUI").state = false
        prop("/View/MainViewIndex").value = 0
        prop("/View/EditorViewIndex").value = 3
        var component = Qt.createComponent("qrc:/qml/main.qml")
        compare(component.status, Component.Ready, component.errorString())
        window = component.createObject(null, { animated: false })
        verify(window !== null)
        window.requestActivate()
        tryCompare(window, "active", true)
        tryVerify(function () { return findChild(window, "commandCenterView") !== null })
        page = findChild(window, "commandCenterView")
        tryVerify(function () { return page.visible && page.width > 0 })
        windowSize = Qt.size(window.width, window.height)
    }
    function cleanupTestCase() {
        clearAll()
        prop("/View/EditorViewIndex").value = 0
        window.destroy()
        window = null
    }
    function init() {
        clearAll()
        show("commandInst1")
    }
    function cleanup() {
        window.width = windowSize.width
        window.height = windowSize.height
    }

    function test_everyCommandPageLoadsWithItsControls_data() {
        return [
            { tag: "None", slot: "commandFS1", index: 0, file: "None.qml", controls: [] },
            { tag: "MIDI CC", slot: "commandFS1", index: 1, file: "MIDI CC.qml", controls: ["@channel", "@cc", "@value"] },
            { tag: "CC Toggle", slot: "commandFS1", index: 2, file: "CC Toggle.qml",
              controls: ["@channel", "@cc", "@initial", "@toggle"] },
            { tag: "MIDI CC with a blank", slot: "commandExpPedal1", index: 3, file: "MIDI CC .qml",
              controls: ["@channel", "@cc", "@min", "@max"] },
            { tag: "Bank/Prog", slot: "commandFS1", index: 4, file: "BankProg.qml",
              controls: ["@channel", "@bank0", "@bank32", "@program"] },
            { tag: "Note On", slot: "commandFS1", index: 5, file: "Note On.qml",
              controls: ["@channel", "@note", "@velocity", "@noteoff"] },
            { tag: "MMC", slot: "commandFS1", index: 6, file: "MMC.qml", controls: ["@message"] },
            { tag: "Ext Amp", slot: "commandFS1", index: 7, file: "Ext Amp.qml", controls: ["@select"] },
            { tag: "CV Out with a blank", slot: "commandInst1", index: 8, file: "CV Out .qml", controls: ["@value"] },
            { tag: "CV Out", slot: "commandExpPedal1", index: 9, file: "CV Out.qml", controls: ["@min", "@max"] },
            { tag: "CV Toggle", slot: "commandFS1", index: 10, file: "CV Toggle.qml", controls: ["@initial", "@toggle"] }
        ]
    }
    function test_everyCommandPageLoadsWithItsControls(data) {
        show(data.slot)
        if (data.index !== 0)
            choose(data.slot, data.index)
        var loader = page.commandPage
        tryCompare(loader, "status", Loader.Ready)
        var source = decodeURIComponent(String(loader.source))
        verify(source.indexOf("qrc:") === 0, source)
        compare(source.substring(source.lastIndexOf("/") + 1), data.file)
        var names = []
        for (var i = 0; i < loader.item.children.length; ++i) {
            var control = loader.item.children[i]
            names.push(control.objectName)
            verify(control.prop !== null, control.objectName)
            compare(control.prop.objectName, control.objectName)
            compare(control.height, 45)
            compare(control.width, loader.item.width)
        }
        compare(names, data.controls)
        if (data.index === 5)
            verify(loader.item.children[3].twoState !== undefined, "the note off is a switcher")
        // The label of the shown slot heads the page.
        compare(findChild(page, "slotButton").text,
                data.slot === "commandFS1" ? "Footswitch 1" : (data.slot === "commandInst1" ? "Instant 1" : "EXP 1"))
    }

    function test_theMenuListsOnlyTheSlotsCommands_data() {
        return [
            { tag: "instant", slot: "commandInst3", names: ["None", "MIDI CC", "Bank/Prog", "MMC", "Ext Amp", "CV Out "] },
            { tag: "footswitch", slot: "commandFS8",
              names: ["None", "MIDI CC", "CC Toggle", "Bank/Prog", "Note On", "MMC", "Ext Amp", "CV Out ", "CV Toggle"] },
            { tag: "toe switch", slot: "commandExpSwitch",
              names: ["None", "MIDI CC", "CC Toggle", "Bank/Prog", "Note On", "MMC", "Ext Amp", "CV Out ", "CV Toggle"] },
            { tag: "pedal", slot: "commandExpPedal2", names: ["None", "MIDI CC ", "CV Out"] },
            { tag: "guitar knob", slot: "commandPellaneTone", names: ["None", "MIDI CC ", "CV Out"] }
        ]
    }
    function test_theMenuListsOnlyTheSlotsCommands(data) {
        show(data.slot)
        var menu = page.commandMenu
        tryVerify(function () { return menu.enabled })
        menu.open()
        var listed = []
        for (var i = 0; i < menu.count; ++i) {
            var entry = findChild(menu, "entry" + i)
            verify(entry !== null, "entry " + i)
            if (entry.visible && entry.height > 0)
                listed.push(entry.text)
        }
        menu.close()
        compare(listed, data.names)
        compare(findChild(menu, "popup").height, data.names.length * 28)
        // A command the slot does not take cannot be chosen.
        verify(!menu.select(data.tag === "pedal" || data.tag === "guitar knob" ? 1 : 3))
        compare(slotProp(data.slot, "CommandEditable").value, 0)
    }

    function test_theLabelAndColourRowsFollowTheSlot_data() {
        return [
            { tag: "instant", slot: "commandInst1", label: false, colour: false },
            { tag: "toe switch", slot: "commandExpSwitch", label: true, colour: false },
            { tag: "footswitch 1", slot: "commandFS1", label: true, colour: true },
            { tag: "footswitch 5", slot: "commandFS5", label: true, colour: true },
            { tag: "footswitch 6", slot: "commandFS6", label: false, colour: false },
            { tag: "footswitch 7", slot: "commandFS7", label: true, colour: true },
            { tag: "footswitch 11", slot: "commandFS11", label: true, colour: true },
            { tag: "footswitch 12", slot: "commandFS12", label: false, colour: false }
        ]
    }
    function test_theLabelAndColourRowsFollowTheSlot(data) {
        show(data.slot)
        // Without a command neither row shows.
        verify(!page.labelControl.visible)
        verify(!page.colorControl.visible)
        choose(data.slot, 1)
        compare(page.labelControl.visible, data.label)
        compare(page.colorControl.visible, data.colour)
        if (data.colour)
            compare(page.colorControl.prop, slotProp(data.slot, "Color"))
    }

    function test_theTilesShowTheirSlotAndARightClickChecksThePaste() {
        choose("commandFS2", 1)
        var tile = page.tile("commandFS2")
        verify(tile !== null)
        verify(tile.assignedMark.visible)
        verify(!page.tile("commandFS3").assignedMark.visible)
        compare(page.tile("commandExpPedal1").height, 106)
        compare(tile.height, 53)
        mouseClick(tile)
        compare(page.currentName, "commandFS2")
        verify(tile.selected)
        compare(tile.border.color, "#808080")

        var context = prop("/CommandCenter/ContextCommanderName")
        mouseClick(tile, tile.width / 2, tile.height / 2, Qt.RightButton)
        compare(context.string, "commandFS2")
        var menu = tile.contextMenu
        tryVerify(function () { return menu.__popupVisible })
        compare(menu.items[0].text, "Copy Command")
        verify(menu.items[0].enabled)
        verify(!menu.items[2].enabled, "nothing copied yet")
        menu.__dismissMenu()
        menu.items[0].trigger()
        verify(prop("/CommandCenter/PasteCommand").enabled, "checked again after the copy")

        var pedal = page.tile("commandExpPedal3")
        mouseClick(pedal, pedal.width / 2, pedal.height / 2, Qt.RightButton)
        compare(context.string, "commandExpPedal3")
        verify(!prop("/CommandCenter/PasteCommand").enabled)
        pedal.contextMenu.__dismissMenu()
        var other = page.tile("commandFS4")
        mouseClick(other, other.width / 2, other.height / 2, Qt.RightButton)
        verify(other.contextMenu.items[2].enabled)
        other.contextMenu.__dismissMenu()
        other.contextMenu.items[2].trigger()
        verify(MachineTime.until(function () { return slotProp("commandFS4", "@command").value === 1 }, 20000))
    }

    // A tile whose slot is not available is dimmed and takes neither button.
    function test_aTileThatIsNotAvailableTakesNoClick() {
        show("commandFS1")
        var available = slotProp("commandFS5", "Available")
        var was = available.state
        available.state = false
        var tile = page.tile("commandFS5")
        tryCompare(tile, "opacity", 0.6)
        var context = prop("/CommandCenter/ContextCommanderName")
        var before = context.string
        mouseClick(tile, tile.width / 2, tile.height / 2, Qt.RightButton)
        compare(context.string, before)
        verify(!tile.contextMenu.__popupVisible)
        mouseClick(tile)
        compare(page.currentName, "commandFS1")
        available.state = was
    }

    // At the pictures' window sizes and the smallest the window allows, the tab area stays in the
    // window below a signal flow of its own, and every label and value of the widest page (a
    // footswitch's Note On with its label and colour rows) lies clear of the panel's 2 px frame
    // and of the scroll bars.
    function test_everyLabelAndValueLiesWithinThePage_data() {
        return [
            { tag: "smallest", width: 920, height: 400 },
            { tag: "offscreen picture", width: 920, height: 600 },
            { tag: "display picture", width: 920, height: 1000 }
        ]
    }
    function test_everyLabelAndValueLiesWithinThePage(data) {
        show("commandFS1")
        choose("commandFS1", 5)
        window.width = data.width
        window.height = data.height
        tryVerify(function () { return window.width === data.width && window.height === data.height })
        waitForRendering(window.contentItem)

        var tabs = findChild(window, "editorTabs")
        var flow = findChild(window, "signalFlowView")
        var header = flow.parent.children[0]
        var tabsTop = tabs.mapToItem(window.contentItem, 0, 0).y
        verify(tabsTop + tabs.height <= window.contentItem.height, "the tabs end " + (tabsTop + tabs.height)
               + " below a window of " + window.contentItem.height)
        verify(flow.y >= header.y + header.height, "the signal flow starts under the header")
        verify(flow.height >= 120, "a signal flow of " + flow.height)
        compare(findChild(page, "slotButton").height, 45)
        compare(findChild(page, "commanderGrid").height, 3 * 53)

        var frame = 2
        var right = Math.min(page.parameterScroll.viewport.mapToItem(page, page.parameterScroll.viewport.width, 0).x,
                             page.pageScroll.viewport.mapToItem(page, page.pageScroll.viewport.width, 0).x,
                             page.width - frame)
        var controls = []
        for (var i = 0; i < page.commandPage.item.children.length; ++i)
            controls.push(page.commandPage.item.children[i])
        controls.push(page.colorControl)
        compare(controls.length, 5)
        verify(page.labelControl.visible)
        var texts = 0
        for (var c = 0; c < controls.length; ++c) {
            var names = ["displayName", "displayValue"]
            for (var n = 0; n < names.length; ++n) {
                var text = findChild(controls[c], names[n])
                if (text === null || !text.visible || text.text === "")
                    continue
                ++texts
                var left = text.mapToItem(page, 0, 0).x
                var what = controls[c].objectName + " " + names[n] + " \"" + text.text + "\""
                verify(left > frame, what + " starts at " + left)
                verify(left + text.paintedWidth < right, what + " ends at " + (left + text.paintedWidth)
                       + ", the room at " + right)
            }
        }
        verify(texts >= 7, texts + " texts")
    }

    function test_zz_aPictureOfTheCommandCenter() {
        choose("commandFS1", 5)
        choose("commandInst2", 1)
        choose("commandExpPedal1", 9)
        show("commandFS1")
        tryCompare(page.commandPage, "status", Loader.Ready)
        // The page's scroll bar comes with the frame after the one that loads the page.
        waitForRendering(window.contentItem)
        var path = TestSupport.screenshotFolder() + "/commandcenter.png"
        var saved = null
        verify(window.contentItem.grabToImage(function (result) { saved = result.saveToFile(path) }))
        tryVerify(function () { return saved !== null }, 10000, "the picture")
        verify(saved, path)
    }
}
