import QtQuick 2.5
import QtTest 1.2
import ControlLayer 1.0
import "UnitFlow.js" as Flow

// The "Bypass Assign" and "Controller Assign" tabs of the main window over the real signal flow
// of the connected unit.
TestCase {
    id: test
    name: "AssignViews"
    when: windowShown

    property var window: null
    property var editor: null
    property var placed: []

    function prop(path) { return Flow.prop(test, path) }
    function blockPath(index) { return Flow.blockPath(index) }
    function modelAt(index) { return Flow.modelAt(index) }
    function place(model) {
        var slot = Flow.place(test, 0, model)
        placed.push(slot)
        return slot
    }
    function select(index) { Flow.select(index) }
    function showTab(index) {
        prop("/View/EditorViewIndex").value = index
        tryCompare(editor.tabView, "currentIndex", index)
        var tab = editor.tabView.getTab(index)
        tryVerify(function () { return tab.item !== null && tab.item.visible })
        return tab.item
    }
    function init() {
        prop("/View/DisableUI").state = false
        prop("/View/MainViewIndex").value = 0
        placed = []
        var component = Qt.createComponent("qrc:/qml/main.qml")
        compare(component.status, Component.Ready, component.errorString())
        window = component.createObject(null, { animated: false })
        verify(window !== null)
        window.requestActivate()
        tryCompare(window, "active", true)
        editor = window.mainPanel.tabView.getTab(0).item
        verify(editor !== null)
    }
    function cleanup() {
        if (window.confirmation.open)
            window.confirmation.answer(false)
        for (var i = placed.length - 1; i >= 0; --i)
            Flow.remove(test, placed[i])
        prop("/View/EditorViewIndex").value = 0
        prop("/SignalFlow/ShowModelList").state = false
        window.destroy()
        window = null
        editor = null
    }

    function test_theRowsFollowTheChosenController() {
        var chorus = place("QS2_Chorus")
        select(chorus)
        var page = showTab(2)
        var assign = page.frontLoader.item
        verify(assign !== null)
        compare(assign.selectedBlockPath, blockPath(chorus))
        compare(page.title.text, "Chorus")
        verify(page.leftPanel.item.primaryButton === undefined, "a single model shows one picture")
        var controller = prop(blockPath(chorus) + "/ControllerAssign/Controller")
        prop(blockPath(chorus) + "/ControllerAssign/Parameter").value = 0
        // Each row: the controller, then whether the range, footswitch and CC rows show.
        var rows = [[0, true, false, false], [1, true, false, false], [6, true, true, false],
                    [15, true, true, false], [16, true, false, true], [17, false, false, false]]
        for (var i = 0; i < rows.length; ++i) {
            controller.value = rows[i][0]
            compare(controller.value, rows[i][0], "controller " + rows[i][0])
            var tag = "controller " + rows[i][0]
            compare(findChild(assign, "minimumSlider").visible, rows[i][1], tag)
            compare(findChild(assign, "maximumSlider").visible, rows[i][1], tag)
            compare(findChild(assign, "momentaryCheckBox").visible, rows[i][2], tag)
            compare(findChild(assign, "labelControl").visible, rows[i][2], tag)
            compare(findChild(assign, "colorSlider").visible, rows[i][2], tag)
            compare(findChild(assign, "ccNumberSlider").visible, rows[i][3], tag)
        }
        controller.value = 0
    }

    function test_anAmpWithItsCabFlipsTheControllerPageOnly() {
        // An amp chosen from "Amp+Cab" comes with its cab.
        select(Flow.emptySlot(test, 0))
        prop("/SignalFlow/CurrentCategoryIndex").value = 10
        compare(prop("/SignalFlow/CurrentCategory").string, "Amp+Cab")
        prop("/SignalFlow/CurrentProcessorIndex").value = 0
        var amp = place("QS2_AmpBrassling")
        verify(MachineTime.until(function () { return prop(blockPath(amp) + "/Cab/Model").string !== "" }, 20000))
        var cabName = ModelDefinitions.displayName(prop(blockPath(amp) + "/Cab/Model").string)
        verify(cabName !== "")
        select(amp)
        var secondaryVisible = prop(blockPath(amp) + "/IsSecondaryAssignmentsVisible")
        secondaryVisible.state = false
        var page = showTab(2)
        compare(page.title.text, "Brassling | " + cabName)
        var panel = page.leftPanel.item
        verify(panel.primaryButton !== undefined, "two buttons for two models")
        verify(panel.primaryButton.checked && !panel.secondaryButton.checked)
        verify(!page.flipped)
        mouseClick(panel.secondaryButton)
        compare(secondaryVisible.state, true)
        verify(panel.secondaryButton.checked && !panel.primaryButton.checked)
        verify(page.flipped)
        compare(page.backLoader.item.selectedBlockPath, blockPath(amp) + "/Cab")
        compare(page.backLoader.item.modelDisplayName, cabName)
        verify(!page.flipable.front.enabled)
        tryVerify(function () { return Math.abs(page.flipable.transform[0].angle - 180) < 0.01 }, 5000)
        Flow.saveScreenshot(test, window.contentItem, "controller-assign-cab.png")
        mouseClick(panel.primaryButton)
        compare(secondaryVisible.state, false)
        verify(!page.flipped)
        // The footswitch page edits the amp's switch with both models shown.
        secondaryVisible.state = true
        var bypass = showTab(1)
        compare(bypass.editorLoader.item.selectedBlockPath, blockPath(amp))
        var both = bypass.leftPanel.item
        verify(both.primaryButton.checked && both.secondaryButton.checked)
        verify(!both.primaryButton.enabled && !both.secondaryButton.enabled)
        compare(bypass.title.text, "Brassling | " + cabName)
        Flow.saveScreenshot(test, window.contentItem, "bypass-assign-amp-cab.png")
        secondaryVisible.state = false
    }

    function test_theCategoryButtonOpensTheModelListForBlocksOnly() {
        var chorus = place("QS2_Chorus")
        // Each row: the tab, the selection, and whether the model list opens.
        var rows = [[1, chorus, true], [2, chorus, true], [1, 32, false], [2, 36, false]]
        for (var i = 0; i < rows.length; ++i) {
            var tag = "tab " + rows[i][0] + " block " + rows[i][1]
            prop("/SignalFlow/ShowModelList").state = false
            select(rows[i][1])
            var page = showTab(rows[i][0])
            verify(page.categoryButton.enabled, tag)
            mouseClick(page.categoryButton)
            compare(prop("/View/EditorViewIndex").value, 0, tag)
            compare(prop("/SignalFlow/ShowModelList").state, rows[i][2], tag)
            if (rows[i][2])
                compare(prop("/SignalFlow/SaveCurrentModelSelection").state, true, tag)
        }
        prop("/SignalFlow/ShowModelList").state = false
    }

    function test_clearAllControllersAsksFirst() {
        var chorus = place("QS2_Chorus")
        select(chorus)
        var page = showTab(2)
        var assign = page.frontLoader.item
        var controller = prop(blockPath(chorus) + "/ControllerAssign/Controller")
        prop(blockPath(chorus) + "/ControllerAssign/Parameter").value = 0
        controller.value = 1
        MachineTime.pass(500)
        compare(controller.value, 1)
        var button = findChild(assign, "clearAllControllersButton")
        var box = assign.confirmation
        mouseClick(button)
        verify(box.open)
        compare(findChild(box, "title").text, "Confirm operation")
        compare(findChild(box, "text").text, "Clear all controller assignments from every block?")
        mouseClick(findChild(box, "no"))
        verify(!box.open)
        MachineTime.pass(500)
        compare(controller.value, 1, "No changes nothing")
        mouseClick(button)
        verify(box.open)
        mouseClick(findChild(box, "yes"))
        verify(!box.open)
        verify(MachineTime.until(function () { return controller.value === 0 }, 20000), "Yes clears the block")
        compare(prop("/SignalFlow/ClearAllControllers").state, false)
    }
}
