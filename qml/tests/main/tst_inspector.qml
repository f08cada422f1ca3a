import QtQuick 2.5
import QtTest 1.2
import Orvex 1.0
import ControlLayer 1.0
import "../.."
import "../../Components/MainPanel/Editor/Home/Inspectors/InspectorSelection.js" as Selection
import "UnitFlow.js" as Flow

// The inspectors and the model panels over the real controllers and the connected unit.
Item {
    id: root
    width: 900
    height: 320

    readonly property ColorScheme colorScheme: ColorScheme {}

    TestCase {
        id: test
        name: "Inspector"
        when: windowShown

        readonly property string folder: "qrc:/qml/Components/MainPanel/Editor/Home/Inspectors/"
        property var inspector: null

        function prop(path) {
            var found = ControlLayer.getProperty(path)
            verify(found !== null, path)
            return found
        }
        // A new selection, so that the model lists follow the slot's model as they would on a click.
        function select(index) {
            var selected = prop("/SignalFlow/SelectedBlockIndex")
            if (selected.value === index)
                selected.value = index === 0 ? 1 : 0
            selected.value = index
        }
        // Puts a model into a block of the unit and waits until the block has built its properties.
        function setModel(path, model) {
            // A plain block: the chooser's category would otherwise add a cab to an amp.
            prop("/SignalFlow/CurrentCategory").string = ""
            var editable = prop(path + "/ModelEditable")
            var cab = ControlLayer.getProperty(path + "/Cab/Model")
            if (cab !== null && cab.string !== "" && prop(path + "/Model").string === model) {
                // The same amp without its cab: by way of another model.
                editable.string = model === "QS2_DistGrindle" ? "QS2_CompSquash" : "QS2_DistGrindle"
                verify(MachineTime.until(function () { return cab.string === "" }, 20000), path + " without its cab")
            }
            if (prop(path + "/Model").string !== model)
                editable.string = model
            verify(MachineTime.until(function () { return prop(path + "/Model").string === model }, 20000), path + " " + model)
        }
        function show(file) {
            var component = Qt.createComponent(folder + file)
            compare(component.status, Component.Ready, component.errorString())
            inspector = component.createObject(root, { width: root.width, height: root.height, flipDuration: 0 })
            verify(inspector !== null)
            return inspector
        }
        property int firstSelection: 0
        function initTestCase() { firstSelection = prop("/SignalFlow/SelectedBlockIndex").value }
        // The unit's edit buffer as the cases found it: no block on the first DSP's first path.
        function cleanupTestCase() {
            prop("/SignalFlow/CurrentCategory").string = ""
            prop("/SignalFlow/Dsp0/Block0/ModelEditable").string = ""
            verify(MachineTime.until(function () { return prop("/SignalFlow/Dsp0/Block0/Model").string === "" }, 20000))
            select(firstSelection)
            // The unit settles the changes it was sent before the next cases use it.
            MachineTime.pass(5000)
        }
        function cleanup() {
            if (inspector)
                inspector.destroy()
            inspector = null
            wait(0)
        }
        function controlsOf(item) {
            var found = []
            for (var i = 0; i < item.children.length; ++i) {
                var child = item.children[i]
                // The children of a control belong to it, not to the panel.
                if (child.objectName !== "" && child.objectName !== "assignedMarker" && child.prop !== undefined)
                    found.push(child)
                else
                    found = found.concat(controlsOf(child))
            }
            return found
        }

        function findControl(item, name) {
            var found = controlsOf(item).filter(function (c) { return c.objectName === name })
            verify(found.length === 1, name)
            return found[0]
        }
        // The models on a DSP's second path, wherever the unit put their blocks.
        function pathBModels(dsp) {
            var models = []
            for (var b = 0; b < 16; ++b) {
                var block = "/SignalFlow/Dsp" + dsp + "/Block" + b
                if (prop(block + "/Path").value === 1 && prop(block + "/Model").string !== "")
                    models.push(prop(block + "/Model").string)
            }
            return models
        }
        function endsWith(text, tail) { return String(text).slice(-tail.length) === tail }
        // An amp with its cab: the block is filled from the "Amp+Cab" category.
        function setAmpWithCab(path, amp) {
            setModel(path, "QS2_DistGrindle")
            prop("/SignalFlow/CurrentCategory").string = "Amp+Cab"
            prop(path + "/ModelEditable").string = amp
            var made = MachineTime.until(function () { return prop(path + "/Cab/Model").string !== "" }, 20000)
            prop("/SignalFlow/CurrentCategory").string = ""
            verify(made, "cab of " + amp)
        }

        function test_pathsAndInspectorsBySelection() {
            var f = SignalFlowController
            var cases = [[-1, "", ""], [0, "/SignalFlow/Dsp0/Block0", "BlockInspector.qml"],
                         [15, "/SignalFlow/Dsp0/Block15", "BlockInspector.qml"], [16, "/SignalFlow/Dsp1/Block0", "BlockInspector.qml"],
                         [31, "/SignalFlow/Dsp1/Block15", "BlockInspector.qml"],
                         [f.Dsp0InputABlockIndex, "/SignalFlow/Dsp0/Input0", "InputInspector.qml"],
                         [f.Dsp0InputBBlockIndex, "/SignalFlow/Dsp0/Input1", "InputInspector.qml"],
                         [f.Dsp1InputABlockIndex, "/SignalFlow/Dsp1/Input0", "InputInspector.qml"],
                         [f.Dsp1InputBBlockIndex, "/SignalFlow/Dsp1/Input1", "InputInspector.qml"],
                         [f.Dsp0OutputABlockIndex, "/SignalFlow/Dsp0/Output0", "OutputInspector.qml"],
                         [f.Dsp0OutputBBlockIndex, "/SignalFlow/Dsp0/Output1", "OutputInspector.qml"],
                         [f.Dsp1OutputABlockIndex, "/SignalFlow/Dsp1/Output0", "OutputInspector.qml"],
                         [f.Dsp1OutputBBlockIndex, "/SignalFlow/Dsp1/Output1", "OutputInspector.qml"],
                         [f.Dsp0SplitBlockIndex, "/SignalFlow/Dsp0/Split", "SplitInspector.qml"],
                         [f.Dsp1SplitBlockIndex, "/SignalFlow/Dsp1/Split", "SplitInspector.qml"],
                         [f.Dsp0JoinBlockIndex, "/SignalFlow/Dsp0/Join", "JoinInspector.qml"],
                         [f.Dsp1JoinBlockIndex, "/SignalFlow/Dsp1/Join", "JoinInspector.qml"],
                         [44, "", ""], [1000, "", ""]]
            for (var i = 0; i < cases.length; ++i) {
                compare(Selection.controllerPath(cases[i][0]), cases[i][1], "path of " + cases[i][0])
                compare(Selection.inspectorFile(cases[i][0]), cases[i][2], "inspector of " + cases[i][0])
            }
            // A block inspector left on a slot that is no block resolves nothing.
            select(f.Dsp0InputABlockIndex)
            show("BlockInspector.qml")
            verify(inspector.modelProp === null && inspector.bypassProp === null && inspector.currentModelIndexProp === null)
            compare(inspector.page.status, Loader.Null)
            // The editor's home tab shows the inspector that fits the selection.
            var component = Qt.createComponent("qrc:/qml/Editor/EditorPage.qml")
            compare(component.status, Component.Ready, component.errorString())
            var page = createTemporaryObject(component, root, { width: 900, height: 600, colorScheme: root.colorScheme })
            var home = findChild(findChild(page, "blockInspectorView"), "homeLoader")
            verify(home !== null)
            // An empty block shows the model browser in place of an inspector.
            ControlLayer.getProperty("/SignalFlow/ShowModelList").state = false
            var first = ControlLayer.getProperty("/SignalFlow/Dsp0/Block0/Model").string
            var shown = [[0, first !== "" ? "BlockInspector.qml" : "ModelSelectionView.qml"], [f.Dsp1JoinBlockIndex, "JoinInspector.qml"], [f.Dsp0OutputBBlockIndex, "OutputInspector.qml"]]
            for (i = 0; i < shown.length; ++i) {
                select(shown[i][0])
                verify(endsWith(home.source, shown[i][1]), home.source)
                compare(home.status, Loader.Ready)
            }
        }

        function test_blockInspectorOnAnAmp() {
            setModel("/SignalFlow/Dsp0/Block0", "QS2_AmpBrassling")
            select(0)
            show("BlockInspector.qml")
            compare(inspector.categoryButton.text, "Amp")
            verify(Qt.colorEqual(inspector.categoryButton.textColor, ModelDefinitions.categoryDisplayColor("QS2_AmpBrassling")))
            verify(endsWith(inspector.page.source, "/Components/Models/Amp/QS2_AmpBrassling.qml"), inspector.page.source)
            compare(inspector.page.status, Loader.Ready)
            compare(inspector.page.item.width, inspector.page.availableWidth)
            compare(inspector.page.selectedBlockPath, "/SignalFlow/Dsp0/Block0")
            compare(inspector.page.stereo, prop("/SignalFlow/Dsp0/Block0/IsStereo").state)
            verify(endsWith(inspector.leftPanel.source, "SingleBlockLeftPanel.qml"))
            verify(!inspector.secondaryModelComboBox.visible)
            verify(inspector.bypassCheckBox.visible)
            compare(findControl(inspector.page.item, "Drive").prop, prop("/SignalFlow/Dsp0/Block0/Drive"))
            // The switch writes the block's on/off state.
            var bypass = prop("/SignalFlow/Dsp0/Block0/Bypass")
            var before = bypass.state
            mouseClick(inspector.bypassCheckBox)
            compare(bypass.state, !before)
            mouseClick(inspector.bypassCheckBox)
            compare(bypass.state, before)
            // The list shows the block's model; choosing it again writes nothing, another loads it.
            var combo = inspector.modelComboBox
            verify(combo.currentIndex >= 0)
            compare(combo.currentText, ModelDefinitions.displayName("QS2_AmpBrassling"))
            // Closed, the list has made no rows for the models of the selection.
            compare(combo.count, ModelsModel.rowCount())
            compare(findChild(combo, "list").count, 0)
            var editable = prop("/SignalFlow/Dsp0/Block0/ModelEditable")
            var writes = 0
            function count() { ++writes }
            editable.stringChanged.connect(count)
            verify(combo.select(combo.currentIndex))
            compare(writes, 0)
            var other = -1
            for (var i = 0; i < ModelsModel.rowCount() && other < 0; ++i)
                if (ModelsModel.get(i).name !== "QS2_AmpBrassling" && combo.isAvailable(i))
                    other = i
            verify(other >= 0)
            var otherName = ModelsModel.get(other).name
            combo.open()
            verify(combo.select(other))
            editable.stringChanged.disconnect(count)
            verify(writes >= 1)
            verify(MachineTime.until(function () { return prop("/SignalFlow/Dsp0/Block0/Model").string === otherName }, 20000))
            verify(!combo.popupVisible, "the list closes when the model changes")
            verify(endsWith(inspector.page.source, "/Amp/" + otherName + ".qml"))
            // The category button opens the model browser.
            mouseClick(inspector.categoryButton)
            verify(prop("/SignalFlow/SaveCurrentModelSelection").state)
            verify(prop("/SignalFlow/ShowModelList").state)
            prop("/SignalFlow/ShowModelList").state = false
            prop("/SignalFlow/SaveCurrentModelSelection").state = false
        }

        function test_categoryFoldersDropTheSlash() {
            var cases = [["QS2_PitchOctaver", "PitchSynth"], ["QS2_VolPanVol", "VolumePan"], ["QS2_SendMono1", "SendReturn"],
                         ["QS2_ImpulseResponse1024", "Impulse Response"], ["QS2_CompSquash", "Dynamics"]]
            select(0)
            show("BlockInspector.qml")
            for (var i = 0; i < cases.length; ++i) {
                setModel("/SignalFlow/Dsp0/Block0", cases[i][0])
                verify(endsWith(inspector.page.source, "/Components/Models/" + cases[i][1] + "/" + cases[i][0] + ".qml"), inspector.page.source)
                tryCompare(inspector.page, "status", Loader.Ready)
            }
        }

        function test_theLooperAndTheYSplitShowNoSwitch() {
            select(0)
            show("BlockInspector.qml")
            setModel("/SignalFlow/Dsp0/Block0", "QS2_Looper")
            verify(!inspector.bypassCheckBox.visible)
            setModel("/SignalFlow/Dsp0/Block0", "QS2_DistGrindle")
            verify(inspector.bypassCheckBox.visible)
            inspector.destroy()
            var split = "/SignalFlow/Dsp1/Split"
            // A split needs a second path: a block on path B, then the split itself.
            // The unit picks the block's group: the flow's topology tells when it is there.
            prop("/SignalFlow/CurrentCategory").string = ""
            prop("/SignalFlow/Dsp1/Block8/ModelEditable").string = "QS2_Chorus"
            verify(MachineTime.until(function () { return pathBModels(1).indexOf("QS2_Chorus") >= 0 }, 20000))
            prop(split + "/Active").state = true
            verify(MachineTime.until(function () { return prop(split + "/Active").state && prop(split + "/Model").string !== "" }, 20000))
            select(SignalFlowController.Dsp1SplitBlockIndex)
            show("SplitInspector.qml")
            compare(findChild(inspector, "titleButton").text, "Split")
            verify(inspector.kindComboBox.enabled)
            var cases = [["QS2_AppDSPFlowSplitAB", true, ["RouteTo"]], ["QS2_AppDSPFlowSplitXOver", true, ["Frequency", "Reverse"]],
                         ["QS2_AppDSPFlowSplitY", false, []]]
            for (var i = 0; i < cases.length; ++i) {
                setModel(split, cases[i][0])
                compare(inspector.bypassCheckBox.visible, cases[i][1], cases[i][0])
                tryCompare(inspector.kindComboBox, "currentText", ModelDefinitions.displayName(cases[i][0]))
                if (cases[i][1])
                    verify(inspector.bypassCheckBox.enabled)
                tryCompare(inspector.page, "status", Loader.Ready)
                var controls = controlsOf(inspector.page.item)
                compare(controls.map(function (c) { return c.objectName }), cases[i][2])
                for (var k = 0; k < controls.length; ++k)
                    verify(controls[k].prop !== null, cases[i][0] + " " + controls[k].objectName)
            }
            prop(split + "/Active").state = false
            verify(MachineTime.until(function () { return !prop(split + "/Active").state }, 20000))
            for (var b = 0; b < 16; ++b) {
                var block = "/SignalFlow/Dsp1/Block" + b
                if (prop(block + "/Path").value === 1 && prop(block + "/Model").string !== "")
                    prop(block + "/ModelEditable").string = ""
            }
            verify(MachineTime.until(function () { return pathBModels(1).length === 0 }, 20000))
        }

        function test_aCabFlipsThePanelAndTheDualPictures() {
            setAmpWithCab("/SignalFlow/Dsp0/Block0", "QS2_AmpBrassling")
            select(0)
            inspector = createTemporaryObject(Qt.createComponent(folder + "BlockInspector.qml"), root,
                                              { width: root.width, height: root.height })
            compare(inspector.flipDuration, 400)
            compare(inspector.categoryButton.text, "Amp+Cab")
            compare(inspector.modelComboBox.currentText, ModelDefinitions.displayName("QS2_AmpBrassling"))
            verify(inspector.secondaryModelComboBox.visible)
            verify(endsWith(inspector.leftPanel.source, "DualBlockLeftPanel.qml"))
            var cab = prop("/SignalFlow/Dsp0/Block0/Cab/Model").string
            verify(endsWith(inspector.secondaryPage.source, "/Models/Cab/" + cab + ".qml"), inspector.secondaryPage.source)
            tryCompare(inspector.secondaryPage, "status", Loader.Ready)
            compare(inspector.secondaryPage.item.children.length > 0, true)
            compare(findControl(inspector.secondaryPage.item, "Distance").prop, prop("/SignalFlow/Dsp0/Block0/Cab/Distance"))
            var visible = prop("/SignalFlow/Dsp0/Block0/IsSecondaryModelVisible")
            var panel = inspector.leftPanel.item
            visible.state = false
            verify(panel.upperButton.checked && !panel.lowerButton.checked)
            mouseClick(panel.lowerButton)
            verify(visible.state)
            verify(!panel.upperButton.checked && panel.lowerButton.checked)
            verify(inspector.flipable.flipped)
            verify(!inspector.flipable.front.enabled && inspector.flipable.back.enabled)
            tryCompare(inspector.flipable.transform[0], "angle", 180)
            waitForRendering(inspector)
            var saved = false
            inspector.grabToImage(function (result) { saved = result.saveToFile(ScreenshotDir + "/inspector-cab.png") })
            tryVerify(function () { return saved })
            mouseClick(panel.upperButton)
            verify(!visible.state)
            tryCompare(inspector.flipable.transform[0], "angle", 0)
            // A cab is offered while the DSP's load without the current cab and with it stays at 90.
            var dspLoad = prop("/SignalFlow/Dsp0/Load").value
            var cabLoad = prop("/SignalFlow/Dsp0/Block0/Cab/Load").value
            for (var i = 0; i < SecondaryModelsModel.rowCount(); ++i) {
                var load = SecondaryModelsModel.get(i).load
                compare(inspector.secondaryModelComboBox.isAvailable(i), dspLoad - cabLoad + load <= 90.0, "cab row " + i)
            }
            inspector = null
        }

        // The model list refuses what the model chooser refuses: the selected block is the last one
        // placed, and its list offers the models of its own category and processor.
        function test_theModelListTakesTheChoosersLimits() {
            var rows = [
                { tag: "a second 1024 IR", models: [[0, "QS2_ImpulseResponse1024"], [0, "QS2_ImpulseResponse1024"]],
                  refused: ["2048-sample IR"], allowed: ["1024-sample IR"] },
                { tag: "the only IR", models: [[0, "QS2_ImpulseResponse1024"]], refused: [],
                  allowed: ["2048-sample IR", "1024-sample IR"] },
                { tag: "a return 2 block elsewhere", models: [[1, "QS2_ReturnMono2"], [0, "QS2_ReturnMono1"]],
                  refused: ["Return 2", "FX Loop 2"], allowed: ["Return 1", "Return 3"] },
                { tag: "an input on returns 1/2", input: 11, models: [[0, "QS2_ReturnMono3"]],
                  refused: ["Return 1", "Return 2", "FX Loop 1"], allowed: ["Return 3", "Return 4"] },
                { tag: "two amps, one of them", models: [[0, "QS2_AmpGlasshouse"], [0, "QS2_AmpBrassling"]],
                  refused: [], allowed: ["Marrow Top", "Glasshouse"] }
            ]
            function setInput(value) {
                prop("/SignalFlow/Dsp0/Input0/@input").value = value
                verify(MachineTime.until(function () { return prop("/SignalFlow/Dsp0/Input0/Input").value === value }, 20000),
                       "input " + value)
            }
            var keptInput = prop("/SignalFlow/Dsp0/Input0/Input").value
            prop("/SignalFlow/CurrentCategory").string = ""
            for (var r = 0; r < rows.length; ++r) {
                var row = rows[r]
                var slots = []
                for (var m = 0; m < row.models.length; ++m)
                    slots.push(Flow.place(test, row.models[m][0], row.models[m][1]))
                var selected = slots[slots.length - 1]
                if (row.input !== undefined)
                    setInput(row.input)
                select(selected)
                show("BlockInspector.qml")
                var combo = inspector.modelComboBox
                var model = prop(Flow.blockPath(selected) + "/Model")
                var current = combo.currentIndex
                combo.open()
                var names = row.refused.concat(row.allowed)
                for (var n = 0; n < names.length; ++n) {
                    var index = -1
                    for (var i = 0; i < ModelsModel.rowCount() && index < 0; ++i)
                        if (ModelsModel.get(i).displayName === names[n])
                            index = i
                    verify(index >= 0, row.tag + ": " + names[n] + " listed")
                    var refused = n < row.refused.length
                    var what = row.tag + ": " + names[n]
                    compare(combo.isAvailable(index), !refused, what)
                    findChild(combo, "list").positionViewAtIndex(index, ListView.Contain)
                    tryVerify(function () { return findChild(combo, "entry" + index) !== null }, 5000, what)
                    var entry = findChild(combo, "entry" + index)
                    var label = findChild(entry, "label")
                    compare(Qt.colorEqual(label.color, "#aa0000"), refused, what)
                    if (refused) {
                        // Neither a click nor the call a key makes chooses it.
                        mouseClick(entry)
                        verify(!combo.select(index), what)
                        compare(combo.currentIndex, current, what)
                        compare(model.string, row.models[row.models.length - 1][1], what)
                    }
                }
                combo.close()
                inspector.destroy()
                inspector = null
                for (var k = slots.length - 1; k >= 0; --k)
                    Flow.remove(test, slots[k])
                if (row.input !== undefined)
                    setInput(keptInput)
            }
        }

        function test_inputRowsFollowTheSource() {
            select(SignalFlowController.Dsp0InputABlockIndex)
            show("InputInspector.qml")
            compare(findChild(inspector, "titleButton").text, "Input")
            var source = prop("/SignalFlow/Dsp0/Input0/@input")
            var kept = source.value
            var cases = [[1, true, true], [2, false, true], [4, true, false], [3, false, false]]
            for (var i = 0; i < cases.length; ++i) {
                source.value = cases[i][0]
                compare(inspector.source, cases[i][0])
                tryCompare(inspector.page, "status", Loader.Ready)
                var item = inspector.page.item
                compare(findChild(item, "pellaneSettings").visible, cases[i][1], "modelling guitar for " + cases[i][0])
                compare(findChild(item, "@guitarinputZ").visible, cases[i][2], "impedance for " + cases[i][0])
                verify(endsWith(findChild(inspector, "inputImage").source, findChild(inspector, "inputImage").pictures[cases[i][0]]))
            }
            for (var k = 0; k < 3; ++k)
                verify(controlsOf(inspector.page.item)[k].prop !== null, controlsOf(inspector.page.item)[k].objectName)
            compare(findChild(inspector.page.item, "@guitarinputZ").prop, prop("/SignalFlow/Dsp0/Input0/@guitarinputZ"))
            source.value = kept
        }

        function test_outputsListRefusedDestinationsOnTheFirstDspOnly() {
            var cases = [[SignalFlowController.Dsp0OutputABlockIndex, true], [SignalFlowController.Dsp0OutputBBlockIndex, true],
                         [SignalFlowController.Dsp1OutputABlockIndex, false], [SignalFlowController.Dsp1OutputBBlockIndex, false]]
            for (var i = 0; i < cases.length; ++i) {
                select(cases[i][0])
                show("OutputInspector.qml")
                compare(findChild(inspector, "titleButton").text, "Output")
                compare(inspector.showDisabledEntries, cases[i][1])
                compare(inspector.entryHeight(0), 0)
                var combo = inspector.destinationComboBox
                for (var row = 1; row < combo.count; ++row)
                    compare(inspector.entryHeight(row), combo.isAvailable(row) || cases[i][1] ? 28 : 0, "row " + row)
                tryCompare(inspector.page, "status", Loader.Ready)
                var controls = controlsOf(inspector.page.item)
                for (var k = 0; k < controls.length; ++k)
                    verify(controls[k].prop !== null, controls[k].objectName)
                inspector.destroy()
                inspector = null
            }
        }

        function test_theJoinOfEachDsp() {
            for (var dsp = 0; dsp < 2; ++dsp) {
                select(dsp === 0 ? SignalFlowController.Dsp0JoinBlockIndex : SignalFlowController.Dsp1JoinBlockIndex)
                show("JoinInspector.qml")
                compare(findChild(inspector, "titleButton").text, "Merge")
                compare(inspector.nameText.text, prop("/SignalFlow/Dsp" + dsp + "/Join/ModelDisplayName").string)
                verify(inspector.nameText.text !== "")
                verify(endsWith(inspector.page.source, "/Components/Models/Join/QS2_AppDSPFlowJoin.qml"))
                compare(inspector.page.status, Loader.Ready)
                compare(inspector.page.dspIndex, dsp)
                var controls = controlsOf(inspector.page.item)
                compare(controls.length, 4)
                for (var k = 0; k < controls.length; ++k)
                    compare(controls[k].prop, prop("/SignalFlow/Dsp" + dsp + "/Join/" + controls[k].objectName))
                inspector.destroy()
                inspector = null
            }
        }

        function test_theImpulseResponseSelector() {
            setModel("/SignalFlow/Dsp0/Block0", "QS2_ImpulseResponse1024")
            select(0)
            show("BlockInspector.qml")
            var selector = findControl(inspector.page.item, "Index")
            var index = prop("/SignalFlow/Dsp0/Block0/Index")
            compare(selector.prop, index)
            // Element i names slot i, counted from 1.
            var names = prop("/IR/IRs").stringList
            compare(index.displayStrings.length, names.length)
            for (var i = 0; i < 3; ++i)
                compare(index.displayStrings[i], (i + 1) + " : " + names[i])
            // The overlay covers the slider only while an impulse response is dragged.
            var dragTypes = prop("/View/ActiveDragTypes")
            verify(!selector.overlay.visible)
            dragTypes.stringList = ["text/uri-list"]
            verify(!selector.overlay.visible)
            dragTypes.stringList = ["text/uri-list", "ORVEXIR"]
            verify(selector.overlay.visible)
            compare(findChild(selector.overlay, "dropText").text, "You may drag and drop IRs here to select them")
            dragTypes.stringList = []
            verify(!selector.overlay.visible)
            // Sorted lists show slots at other rows: a drop takes the slot the dragged row shows.
            var irs = createTemporaryObject(Qt.createComponent("qrc:/qml/Library/IRManagerPanel.qml"), root,
                                            { colorScheme: root.colorScheme, width: 300, height: 300 })
            verify(irs !== null)
            prop("/IR/SortByName").state = true
            prop("/IR/SortByIndex").state = true
            var cases = [0, 5]
            for (var k = 0; k < cases.length; ++k) {
                var row = cases[k]
                prop("/IR/LastSelectedIRIndex").value = row
                var bits = []
                for (var b = 0; b < 128; ++b)
                    bits.push(b === row)
                prop("/IR/SelectedIRs").bitset = bits
                var slot = irs.slotAt(row)
                verify(slot !== row, "row " + row + " shows slot " + slot)
                var data = irs.dragData()
                irs.endDrag()
                verify(selector.dropSlot(parseInt(data["ORVEXIR"])))
                compare(index.value, slot)
                compare(selector.slider.currentText, (slot + 1) + " : " + names[slot])
            }
            prop("/IR/SortByIndex").state = false
            prop("/IR/SortByName").state = false
            verify(!selector.dropSlot(NaN) && !selector.dropSlot(-1) && !selector.dropSlot(index.maximum + 1))
            prop("/IR/SelectedIRs").bitset = [true]
            prop("/IR/LastSelectedIRIndex").value = 0
        }

        // Every panel the catalogue made loads, and each of its controls finds its property on a
        // block of the unit that holds the model.
        function test_everyPanelLoadsAndResolvesOnTheUnit() {
            var request = new XMLHttpRequest()
            request.open("GET", "qrc:/data/QX_ModelList.json", false)
            request.send(null)
            var list = JSON.parse(request.responseText)
            var models = []
            list.categories.forEach(function (category) {
                category.processors.forEach(function (processor) {
                    processor.models.forEach(function (model) {
                        if (model.modelName !== "None" && models.indexOf(model.modelName) < 0)
                            models.push(model.modelName)
                    })
                })
            })
            verify(models.length > 60, models.length)
            select(0)
            show("BlockInspector.qml")
            for (var i = 0; i < models.length; ++i) {
                setModel("/SignalFlow/Dsp0/Block0", models[i])
                var folder = ModelDefinitions.categoryDisplayName(models[i], "").replace("/", "")
                verify(endsWith(inspector.page.source, "/Components/Models/" + folder + "/" + models[i] + ".qml"), inspector.page.source)
                tryCompare(inspector.page, "status", Loader.Ready)
                var controls = controlsOf(inspector.page.item)
                verify(controls.length > 0, models[i])
                for (var k = 0; k < controls.length; ++k) {
                    compare(controls[k].prop, ControlLayer.getProperty("/SignalFlow/Dsp0/Block0/" + controls[k].objectName),
                            models[i] + " " + controls[k].objectName)
                    verify(controls[k].prop !== null, models[i] + " " + controls[k].objectName)
                }
            }
        }

        // The inspector on an amp, saved for people to look at.
        function test_zzScreenshotOfAnAmp() {
            setModel("/SignalFlow/Dsp0/Block0", "QS2_AmpBrassling")
            select(0)
            show("BlockInspector.qml")
            tryCompare(inspector.page, "status", Loader.Ready)
            waitForRendering(inspector)
            var saved = false
            inspector.grabToImage(function (result) { saved = result.saveToFile(ScreenshotDir + "/inspector-amp.png") })
            tryVerify(function () { return saved })
        }
    }
}
