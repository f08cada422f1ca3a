import QtQuick 2.5
import QtTest 1.2
import KxQmlControls 1.0
import ControlLayer 1.0

TestCase {
    id: test
    name: "MainWindow"
    when: windowShown

    property var window: null

    function prop(path) {
        var found = ControlLayer.getProperty(path)
        verify(found !== null, path)
        return found
    }

    function init() {
        prop("/View/DisableUI").state = false
        prop("/View/MainViewIndex").value = 0
        prop("/View/NavigationViewIndex").value = 0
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

    function test_warningBarShowsEachNewTextUntilItsTimeOrAClick() {
        var bar = window.warningBar
        var text = prop("/Status/Text")
        verify(!bar.visible)
        text.string = "Preset saved"
        verify(bar.visible)
        compare(bar.text, "Preset saved")
        verify(bar.timer.running)
        compare(bar.height, bar.children[0].height + 24)
        bar.timer.triggered()
        verify(!bar.visible)
        compare(text.string, "")

        text.string = "Setlist imported"
        verify(bar.visible)
        text.string = "Setlist exported"
        verify(bar.timer.running)
        mouseClick(bar)
        verify(!bar.visible)
        compare(text.string, "")
    }

    function test_theDisableLayerShowsTheReasonAndSwallowsClicks() {
        var navigation = prop("/View/NavigationViewIndex")
        var main = prop("/View/MainViewIndex")
        prop("/View/DisableUI").state = true
        verify(window.disableOverlay.visible)
        compare(window.disableOverlay.opacity, 0.8)
        compare(window.disableOverlay.reasonText, prop("/Device/DisableReason").string)
        compare(window.menuBar.menus[1].enabled, false)
        compare(window.menuBar.menus[0].items[0].enabled, false)
        // The IMPULSES tab and the GLOBAL EQ tab under the layer.
        mouseClick(window.navigationPanel, 195, 86 + 18)
        mouseClick(window.mainPanel, 200, 18)
        compare(navigation.value, 0)
        compare(main.value, 0)

        prop("/View/DisableUI").state = false
        verify(!window.disableOverlay.visible)
        compare(window.menuBar.menus[1].enabled, true)
        mouseClick(window.navigationPanel, 195, 86 + 18)
        mouseClick(window.mainPanel, 200, 18)
        compare(navigation.value, 1)
        compare(main.value, 1)
    }

    function test_theEditorLayerCoversOnlyTheMainPanel() {
        prop("/View/DisableEditor").state = true
        verify(window.mainPanel.editorOverlay.visible)
        verify(!window.mainPanel.tabView.enabled)
        mouseClick(window.mainPanel, 200, 18)
        compare(prop("/View/MainViewIndex").value, 0)
        mouseClick(window.navigationPanel, 195, 86 + 18)
        compare(prop("/View/NavigationViewIndex").value, 1)
        prop("/View/DisableEditor").state = false
        verify(!window.mainPanel.editorOverlay.visible)
    }

    function test_tabMovesTheFocusBetweenThePanels() {
        window.mainPanel.forceActiveFocus()
        verify(window.mainPanel.activeFocus)
        keyClick(Qt.Key_Tab)
        verify(window.navigationPanel.activeFocus)
        verify(!window.mainPanel.activeFocus)
        keyClick(Qt.Key_Tab)
        verify(window.mainPanel.activeFocus)
    }

    function test_geometryFollowsThePreferencesBothWays() {
        compare(window.minimumWidth, 920)
        compare(window.minimumHeight, 400)
        prop("/Preferences/MainWindowX").value = 120
        prop("/Preferences/MainWindowY").value = 80
        prop("/Preferences/MainWindowWidth").value = 1100
        prop("/Preferences/MainWindowHeight").value = 700
        compare(window.x, 120)
        compare(window.y, 80)
        compare(window.width, 1100)
        compare(window.height, 700)
        // The window system reports the move and the new size as events of their own.
        window.x = 40
        window.width = 1000
        window.height = 640
        tryCompare(prop("/Preferences/MainWindowX"), "value", 40)
        tryCompare(prop("/Preferences/MainWindowWidth"), "value", 1000)
        tryCompare(prop("/Preferences/MainWindowHeight"), "value", 640)
        // And the preferences still move it.
        prop("/Preferences/MainWindowY").value = 90
        compare(window.y, 90)
        compare(window.navigationPanel.width, 260)
        compare(window.navigationPanel.deviceStatusArea.height, 86)
        compare(window.mainPanel.width, 1000 - 260)
    }

    function test_theGlobalEQTabAndTheMainViewFollowEachOther() {
        var main = prop("/View/MainViewIndex")
        compare(window.mainPanel.tabView.getTab(0).title, "EDITOR")
        compare(window.mainPanel.tabView.getTab(1).title, "GLOBAL EQ")
        compare(window.navigationPanel.tabView.getTab(0).title, "PRESETS")
        compare(window.navigationPanel.tabView.getTab(1).title, "IMPULSES")
        window.mainPanel.tabView.currentIndex = 1
        compare(main.value, 1)
        window.navigationPanel.forceActiveFocus()
        main.value = 0
        compare(window.mainPanel.tabView.currentIndex, 0)
        verify(window.mainPanel.activeFocus)
        // A click on a tab leaves the property in charge.
        mouseClick(window.mainPanel, 200, 18)
        compare(main.value, 1)
        main.value = 0
        compare(window.mainPanel.tabView.currentIndex, 0)
    }

    function test_lettersPickTheEditorTabsButNotWhileTyping() {
        var main = prop("/View/MainViewIndex")
        var editor = prop("/View/EditorViewIndex")
        main.value = 1
        keyClick(Qt.Key_B)
        compare(main.value, 0)
        compare(editor.value, 1)
        keyClick(Qt.Key_C)
        compare(editor.value, 2)
        keyClick(Qt.Key_M)
        compare(editor.value, 3)
        // Without a signal flow, space and "a" find no block and change nothing.
        keyClick(Qt.Key_Space)
        keyClick(Qt.Key_A)
        compare(editor.value, 3)
        verify(window.isEditorFocused())

        editor.value = 0
        var field = Qt.createQmlObject("import KxQmlControls 1.0; KxTextField { width: 200 }", window.warningBar.parent)
        field.forceActiveFocus()
        verify(field.activeFocus)
        keyClick(Qt.Key_B)
        keyClick(Qt.Key_C)
        keyClick(Qt.Key_M)
        keyClick(Qt.Key_Space)
        keyClick(Qt.Key_A)
        keyClick(Qt.Key_Backspace)
        compare(field.text, "bcm ")
        compare(editor.value, 0)
        compare(main.value, 0)
        field.destroy()
    }

    function test_importsAskFirstAndNoDropsThem() {
        var confirmation = window.confirmation
        verify(!confirmation.open)
        window.openImportBundleDialog()
        verify(confirmation.open)
        compare(confirmation.title, "Confirm operation")
        compare(confirmation.text, "This operation cannot be reverted.\nAre you sure?")
        // The question covers the window: the tabs below do not react.
        mouseClick(window.navigationPanel, 195, 86 + 18)
        compare(prop("/View/NavigationViewIndex").value, 0)
        var asked = false
        confirmation.ask(function () { asked = true })
        confirmation.answer(false)
        verify(!confirmation.open)
        verify(!asked)
        confirmation.ask(function () { asked = true })
        confirmation.answer(true)
        verify(asked)
    }

    function test_aSecondTabLeavesTheModelList() {
        var page = window.mainPanel.tabView.getTab(0).item
        verify(page !== null)
        compare(page.blockPath(40), "/SignalFlow/Dsp0/Split")
        compare(page.blockPath(41), "/SignalFlow/Dsp1/Split")
        compare(page.blockPath(17), "/SignalFlow/Dsp1/Block1")
        compare(page.header.presetNumberText(0, 0), "01A")
        compare(page.header.presetNumberText(127, 0), "32D")
        compare(page.header.presetNumberText(0, 1), "000")
        compare(page.header.presetNumberText(127, 1), "127")
        compare(page.header.presetNumberText(-1, 0), "")
        page.tabView.currentIndex = 2
        compare(prop("/View/EditorViewIndex").value, 2)
    }
}
