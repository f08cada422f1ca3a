import QtQuick 2.5
import QtTest 1.2
import Orvex 1.0
import ControlLayer 1.0
import "../.."
import "../../Components/MainPanel/Editor/Home/Inspectors/InspectorSelection.js" as Selection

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
        function select(index) { prop("/SignalFlow/SelectedBlockIndex").value = index }
        // Puts a model into a block of the unit and waits until the block has built its properties.
        function setModel(path, model) {
            var editable = prop(path + "/ModelEditable")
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
                if (child.objectName !== "" && child.prop !== undefined)
                    found.push(child)
                found = found.concat(controlsOf(child))
            }
            return found
        }

        function test_explore() {
            console.log("CS", root.colorScheme.modelCategoryItems, root.colorScheme.modelCategoryItems.amp, root.colorScheme.modelCategoryItems.amp.controls, root.colorScheme.modelCategoryItems.amp.color)
            var m = ["QS2_AmpBrassling", "QS2_PitchOctaver", "QS2_Looper", "QS2_DelayDualDelay"]
            select(0)
            show("BlockInspector.qml")
            for (var i = 0; i < m.length; ++i) {
                setModel("/SignalFlow/Dsp0/Block0", m[i])
                wait(0)
                console.log(m[i], inspector.pagePath, inspector.page.status, inspector.categoryButton.text, inspector.stereo,
                            controlsOf(inspector.page.item).map(function (c) { return c.objectName + "=" + (c.prop !== null) }).join(" "))
            }
            console.log("IRs", prop("/IR/IRs").stringList.slice(0, 5))
            console.log("split", prop("/SignalFlow/Dsp0/Split/Model").string, "join", prop("/SignalFlow/Dsp1/Join/Model").string,
                        prop("/SignalFlow/Dsp0/Input0/Model").string, prop("/SignalFlow/Dsp0/Output0/Model").string)
        }
    }
}
