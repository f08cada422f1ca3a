import QtQuick 2.5
import QtTest 1.2
import KxQmlControls 1.0
import ControlLayer 1.0

// The editor header's snapshot and tempo controls over the real control layer with the unit
// connected.
TestCase {
    id: test
    name: "EditorHeader"
    when: windowShown

    property var window: null

    function prop(path) {
        var found = ControlLayer.getProperty(path)
        verify(found !== null, path)
        return found
    }
    function child(name) {
        var found = findChild(window, name)
        verify(found !== null, name)
        return found
    }

    SignalSpy { id: tapSpy; signalName: "stateChanged" }
    SignalSpy { id: copySpy; signalName: "stateChanged" }
    SignalSpy { id: pasteSpy; signalName: "stateChanged" }

    function init() {
        prop("/View/DisableUI").state = false
        prop("/View/MainViewIndex").value = 0
        prop("/View/EditorViewIndex").value = 0
        var component = Qt.createComponent("qrc:/qml/main.qml")
        compare(component.status, Component.Ready, component.errorString())
        window = component.createObject(null, { animated: false })
        verify(window !== null)
        window.requestActivate()
        tryCompare(window, "active", true)
    }
    function cleanup() {
        window.destroy()
        window = null
    }

    function test_theTempoFieldShowsTheTempoTheSelectionNames() {
        var field = child("tempoField")
        var select = prop("/SignalFlow/Tempo/TempoSelect")
        var cases = [{ select: 2, path: "/SignalFlow/Tempo/GlobalTempo", tempo: 133 },
                     { select: 1, path: "/SignalFlow/Tempo/PresetTempo", tempo: 97.5 },
                     { select: 0, path: "/SignalFlow/Tempo/SnapshotTempo", tempo: 88 }]
        for (var i = 0; i < cases.length; ++i) {
            select.value = cases[i].select
            compare(field.prop, prop(cases[i].path), cases[i].path)
            prop(cases[i].path).value = cases[i].tempo
            compare(field.text, cases[i].tempo.toFixed(1), cases[i].path)
            compare(child("tempoSelect").currentIndex, cases[i].select)
        }
    }

    function test_theTKeyTapsOnceUpAndDown() {
        tapSpy.target = prop("/SignalFlow/Tempo/Tap")
        tapSpy.clear()
        keyClick(Qt.Key_T)
        compare(tapSpy.count, 2)
        verify(!prop("/SignalFlow/Tempo/Tap").state)
    }

    function test_theSnapshotKeysCopyPasteAndRename() {
        var paste = prop("/SignalFlow/Snapshots/PasteSnapshot")
        copySpy.target = prop("/SignalFlow/Snapshots/CopySnapshot")
        pasteSpy.target = paste
        copySpy.clear()
        pasteSpy.clear()
        keyClick(Qt.Key_C, Qt.ControlModifier | Qt.ShiftModifier)
        compare(copySpy.count, 2)
        verify(paste.enabled)
        keyClick(Qt.Key_V, Qt.ControlModifier | Qt.ShiftModifier)
        compare(pasteSpy.count, 2)
        verify(!paste.state)
        var combo = child("snapshotCombo")
        verify(!combo.renaming)
        keyClick(Qt.Key_R, Qt.ControlModifier | Qt.ShiftModifier)
        verify(combo.renaming)
        keyClick(Qt.Key_Escape)
        verify(!combo.renaming)
    }
}
