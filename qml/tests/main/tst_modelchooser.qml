import QtQuick 2.5
import QtQuick.Window 2.2
import QtTest 1.2
import ControlLayer 1.0
import "UnitFlow.js" as Flow

// The model chooser over the real signal flow of the connected unit: the columns follow the
// controller's selection, and the block limits grey out what may not be chosen.
TestCase {
    id: test
    name: "ModelChooser"
    when: windowShown

    property var window: null
    property var chooser: null
    property var placed: []

    Component {
        id: windowComponent
        Window {
            width: 1000
            height: 420
            visible: true
            color: "#0d0d0d"
        }
    }

    function prop(path) { return Flow.prop(test, path) }
    function blockPath(index) { return Flow.blockPath(index) }
    function modelAt(index) { return Flow.modelAt(index) }
    function emptySlot(dsp) { return Flow.emptySlot(test, dsp) }
    function place(dsp, model) {
        var slot = Flow.place(test, dsp, model)
        placed.push(slot)
        return slot
    }
    function remove(index) { Flow.remove(test, index) }
    function setInput(path, value) {
        prop(path + "/@input").value = value
        verify(MachineTime.until(function () { return prop(path + "/Input").value === value }, 20000), path)
    }
    function select(index) { Flow.select(index) }
    function rowOf(list, name) {
        for (var i = 0; i < list.count; ++i) {
            list.positionViewAtIndex(i, 1 /* Contain */)
            var item = list.itemAtIndex(i)
            if (item && findChild(item, "name").text === name)
                return item
        }
        return null
    }
    // Walks the columns to a category and processor as the user would, by clicks.
    function browse(category, processor) {
        var categoryRow = rowOf(chooser.categoryList.list, category)
        verify(categoryRow !== null, category)
        mouseClick(categoryRow)
        compare(prop("/SignalFlow/CurrentCategory").string, category)
        var processorRow = rowOf(chooser.processorList.list, processor)
        verify(processorRow !== null, category + " " + processor)
        mouseClick(processorRow)
        compare(prop("/SignalFlow/CurrentProcessor").string, processor)
        tryVerify(function () { return chooser.modelList.visible && chooser.modelList.list.count > 0 })
    }
    function modelRow(name) {
        var row = rowOf(chooser.modelList.list, name)
        verify(row !== null, name)
        return row
    }

    function init() {
        prop("/View/DisableUI").state = false
        placed = []
        window = windowComponent.createObject(null)
        var scheme = Qt.createComponent("qrc:/qml/ColorScheme.qml")
        compare(scheme.status, Component.Ready, scheme.errorString())
        var component = Qt.createComponent("qrc:/qml/Components/MainPanel/Editor/Home/ModelSelection/ModelSelectionView.qml")
        compare(component.status, Component.Ready, component.errorString())
        chooser = component.createObject(window.contentItem, { colorScheme: scheme.createObject(window) })
        verify(chooser !== null)
        window.requestActivate()
        tryCompare(window, "active", true)
    }
    function cleanup() {
        for (var i = placed.length - 1; i >= 0; --i)
            remove(placed[i])
        setInput("/SignalFlow/Dsp0/Input0", 1)
        prop("/SignalFlow/ShowModelList").state = false
        chooser.destroy()
        wait(0)
        window.destroy()
        window = null
        chooser = null
    }

    function test_theLimitsAsATable() {
        // Each row: what the flow holds, which block is selected, the column walked to, and the
        // models offered there that must be refused or allowed.
        var rows = [
            { tag: "two amps, another block", models: [[0, "QS2_AmpBrassling"], [0, "QS2_AmpGlasshouse"]], selected: -1,
              category: "Amp", processor: "Guitar", refused: ["Brassling", "Marrow Top", "Glasshouse"], allowed: [] },
            { tag: "two amps, one of them", models: [[0, "QS2_AmpBrassling"], [0, "QS2_AmpGlasshouse"]], selected: 0,
              category: "Amp", processor: "Guitar", refused: [], allowed: ["Marrow Top", "Glasshouse"] },
            { tag: "two amps in the other DSP", models: [[1, "QS2_AmpBrassling"], [1, "QS2_AmpGlasshouse"]], selected: -1,
              category: "Amp", processor: "Guitar", refused: [], allowed: ["Marrow Top"] },
            { tag: "a 1024 IR elsewhere", models: [[0, "QS2_ImpulseResponse1024"]], selected: -1,
              category: "Impulse Response", processor: "Mono", refused: ["2048-sample IR"], allowed: ["1024-sample IR"] },
            { tag: "that 1024 IR itself", models: [[0, "QS2_ImpulseResponse1024"]], selected: 0,
              category: "Impulse Response", processor: "Mono", refused: [], allowed: ["2048-sample IR", "1024-sample IR"] },
            { tag: "input on returns 1/2", models: [], input: 11, selected: -1,
              category: "Send/Return", processor: "Stereo", refused: ["Return 1/2"], allowed: ["Return 3/4"] },
            { tag: "input on returns 1/2, mono", models: [], input: 11, selected: -1,
              category: "Send/Return", processor: "Mono", refused: ["Return 1", "Return 2", "FX Loop 1", "FX Loop 2"],
              allowed: ["Return 3", "FX Loop 4"] },
            { tag: "a return 2 block elsewhere", models: [[1, "QS2_ReturnMono2"]], selected: -1,
              category: "Send/Return", processor: "Mono", refused: ["Return 2", "FX Loop 2"], allowed: ["Return 1"] },
            { tag: "a looper elsewhere", models: [[1, "QS2_Looper"]], selected: -1,
              category: "Looper", processor: "Mono", refused: ["Looper"], allowed: [] },
            { tag: "the looper itself", models: [[1, "QS2_Looper"]], selected: 0,
              category: "Looper", processor: "Mono", refused: [], allowed: ["Looper"] }
        ]
        for (var r = 0; r < rows.length; ++r) {
            var row = rows[r]
            var slots = []
            for (var m = 0; m < row.models.length; ++m)
                slots.push(place(row.models[m][0], row.models[m][1]))
            if (row.input !== undefined)
                setInput("/SignalFlow/Dsp0/Input0", row.input)
            var dsp = row.models.length > 0 ? row.models[0][0] : 0
            select(row.selected >= 0 ? slots[row.selected] : emptySlot(dsp === 1 && row.tag.indexOf("other DSP") >= 0 ? 0 : dsp))
            browse(row.category, row.processor)
            for (var i = 0; i < row.refused.length; ++i) {
                var refused = modelRow(row.refused[i])
                verify(refused.unavailable, row.tag + ": " + row.refused[i] + " refused")
                compare(String(findChild(refused, "name").color), "#aa0000", row.tag + ": " + row.refused[i])
                verify(!refused.enabled, row.tag)
            }
            for (var j = 0; j < row.allowed.length; ++j) {
                var allowed = modelRow(row.allowed[j])
                verify(!allowed.unavailable, row.tag + ": " + row.allowed[j] + " allowed")
                compare(String(findChild(allowed, "name").color), "#ffffff", row.tag + ": " + row.allowed[j])
            }
            for (var s = slots.length - 1; s >= 0; --s)
                remove(slots[s])
            placed = []
            if (row.input !== undefined)
                setInput("/SignalFlow/Dsp0/Input0", 1)
        }
    }

    function test_theLoadLimitLeavesTheSelectedBlockOut() {
        var load = prop("/SignalFlow/Dsp0/Load")
        // The unit reports the load it counts; fill the DSP until little is left of it.
        var fill = ["QS2_ReverbHallway", "QS2_Chorus", "QS2_WahSweeper", "QS2_EqParametric", "QS2_FilterLowPass",
                    "QS2_CompSquash", "QS2_DistGrindle", "QS2_DelaySimpleDelay"]
        var slots = []
        for (var i = 0; i < 15 && load.value < 75; ++i)
            slots.push(place(0, fill[i % fill.length]))
        verify(load.value >= 75 && load.value <= 90, "load " + load.value)
        select(emptySlot(0))
        var refused = 0
        var allowed = 0
        var columns = [["Pitch/Synth", "Mono"], ["Filter", "Mono"], ["Reverb", "Stereo"]]
        for (var c = 0; c < columns.length; ++c) {
            browse(columns[c][0], columns[c][1])
            var list = chooser.modelList.list
            for (var r = 0; r < list.count; ++r) {
                list.positionViewAtIndex(r, 1 /* Contain */)
                var row = list.itemAtIndex(r)
                var over = load.value + row.modelLoad > 90.0
                compare(row.unavailable, over, row.modelDisplayName + " at " + load.value)
                over ? ++refused : ++allowed
            }
        }
        verify(refused > 0 && allowed > 0, refused + " refused, " + allowed + " allowed")
        // The chorus's own load is left out when it is the block to replace.
        compare(modelAt(slots[1]), "QS2_Chorus")
        var chorusLoad = prop(blockPath(slots[1]) + "/Load").value
        browse("Impulse Response", "Mono")
        var ir = modelRow("2048-sample IR")
        verify(load.value + ir.modelLoad > 90.0 && load.value - chorusLoad + ir.modelLoad <= 90.0, "load " + load.value)
        verify(ir.unavailable)
        select(slots[1])
        browse("Impulse Response", "Mono")
        verify(!modelRow("2048-sample IR").unavailable)
    }

    function test_aRefusedAmpCannotBeTakenAndTheScreenShowsIt() {
        place(0, "QS2_AmpBrassling")
        place(0, "QS2_AmpMarrowTop")
        var target = emptySlot(0)
        select(target)
        browse("Amp", "Guitar")
        var refused = modelRow("Glasshouse")
        verify(refused.unavailable)
        mouseDoubleClickSequence(refused)
        keyClick(Qt.Key_Return)
        MachineTime.pass(300)
        compare(modelAt(target), "")
        // The preview shows the refused amp the user points at.
        prop("/SignalFlow/CurrentModelIndex").value = 2
        compare(findChild(chooser.preview, "modelName").text, "Glasshouse")
        Flow.saveScreenshot(test, chooser, "model-chooser-amp-over-limit.png")
        // A model the limits allow goes in and the chooser closes.
        prop("/SignalFlow/ShowModelList").state = true
        browse("Modulation", "Mono")
        mouseDoubleClickSequence(modelRow("Chorus"))
        compare(prop("/SignalFlow/ShowModelList").state, false)
        verify(MachineTime.until(function () { return modelAt(target) === "QS2_Chorus" }, 20000))
        placed.push(target)
    }

    function test_theColumnsFollowTheSelectionAndTheKeys() {
        var chorus = place(0, "QS2_Chorus")
        select(chorus)
        var categoryIndex = prop("/SignalFlow/CurrentCategoryIndex")
        var processorIndex = prop("/SignalFlow/CurrentProcessorIndex")
        var modelIndex = prop("/SignalFlow/CurrentModelIndex")
        compare(prop("/SignalFlow/CurrentCategory").string, "Modulation")
        compare(chooser.categoryList.list.currentIndex, categoryIndex.value)
        compare(chooser.modelList.list.currentIndex, modelIndex.value)
        compare(findChild(chooser.preview, "modelName").text, "Chorus")
        verify(chooser.preview.cancelButton.enabled)
        compare(chooser.preview.cancelButton.text, "Cancel")
        // Down and up in the category column move the controller's index, clamped.
        mouseClick(chooser.categoryList.list.currentItem)
        var start = categoryIndex.value
        keyClick(Qt.Key_Down)
        compare(categoryIndex.value, start + 1)
        keyClick(Qt.Key_Up)
        keyClick(Qt.Key_Up)
        compare(categoryIndex.value, start - 1)
        categoryIndex.value = 0
        keyClick(Qt.Key_Up)
        compare(categoryIndex.value, 0)
        // Right goes into the processors at their first row, then into the models.
        browse("Delay", "Mono")
        mouseClick(rowOf(chooser.categoryList.list, "Delay"))
        keyClick(Qt.Key_Right)
        compare(processorIndex.value, 0)
        verify(chooser.processorList.activeFocus)
        keyClick(Qt.Key_Right)
        compare(modelIndex.value, 0)
        verify(chooser.modelList.activeFocus)
        keyClick(Qt.Key_Down)
        compare(modelIndex.value, 1)
        // Left clears the model column's row, then hides it by clearing the processor's.
        keyClick(Qt.Key_Left)
        compare(modelIndex.value, -1)
        compare(findChild(chooser.preview, "modelName").text, "")
        compare(String(findChild(chooser.preview, "modelImage").source), "")
        verify(chooser.processorList.activeFocus)
        keyClick(Qt.Key_Left)
        compare(processorIndex.value, -1)
        verify(!chooser.modelList.visible)
        verify(chooser.categoryList.activeFocus)
        // Return on a model row takes it.
        browse("Delay", "Mono")
        mouseClick(modelRow("Ducked Delay"))
        prop("/SignalFlow/ShowModelList").state = true
        keyClick(Qt.Key_Return)
        compare(prop("/SignalFlow/ShowModelList").state, false)
        verify(MachineTime.until(function () { return modelAt(chorus) === "QS2_DelayDuckedDelay" }, 20000))
        compare(findChild(chooser.preview, "modelName").text, "Ducked Delay")
    }

    function test_cancelAndNone() {
        var empty = emptySlot(0)
        select(empty)
        verify(!chooser.preview.cancelButton.enabled)
        compare(chooser.preview.cancelButton.text, "")
        var chorus = place(0, "QS2_Chorus")
        select(chorus)
        var save = prop("/SignalFlow/SaveCurrentModelSelection")
        var show = prop("/SignalFlow/ShowModelList")
        save.state = true
        show.state = true
        browse("Delay", "Mono")
        mouseClick(chooser.preview.cancelButton)
        compare(show.state, false)
        compare(save.state, false)
        // The saved columns come back; the block keeps its model.
        compare(prop("/SignalFlow/CurrentCategory").string, "Modulation")
        compare(modelAt(chorus), "QS2_Chorus")
        // A double click on "None" clears the block.
        var none = rowOf(chooser.categoryList.list, "None")
        compare(String(findChild(none, "name").text), "None")
        mouseDoubleClickSequence(none)
        verify(MachineTime.until(function () { return modelAt(chorus) === "" }, 20000))
        compare(prop("/SignalFlow/CurrentCategoryIndex").value, 0)
    }
}
