import QtQuick 2.5
import QtQuick.Controls 1.2
import QtQuick.Layouts 1.0
import ControlLayer 1.0
import "../Components/MainPanel/Editor/CommandCenter"
import "../Styles"
import "../Components/MainPanel/Editor/FootswitchAssign"
import "../Components/MainPanel/Editor/ControllerAssign"
import "../Components/MainPanel/Editor/Home/Inspectors/InspectorSelection.js" as Inspectors
import "../Components/MainPanel/Editor/SignalFlow"
import "../Components/MainPanel/Editor/Home"

// The editor page: the header, the signal flow and the tabs of the block inspector and the
// assignments. The arrow keys move the block selection; b, c and m pick the assignment tabs.
FocusScope {
    id: page

    property QtObject colorScheme: null
    property QtObject editorViewProp: ControlLayer.getProperty("/View/EditorViewIndex")
    property QtObject mainViewProp: ControlLayer.getProperty("/View/MainViewIndex")
    property QtObject selectedBlockIndexProp: ControlLayer.getProperty("/SignalFlow/SelectedBlockIndex")
    property QtObject blockSelectDirectionProp: ControlLayer.getProperty("/SignalFlow/BlockSelectDirection")
    property QtObject showModelListProp: ControlLayer.getProperty("/SignalFlow/ShowModelList")
    property QtObject saveCurrentModelSelectionProp: ControlLayer.getProperty("/SignalFlow/SaveCurrentModelSelection")
    readonly property int dsp0SplitBlockIndex: 40
    readonly property int dsp1SplitBlockIndex: 41
    readonly property int blocksPerDsp: 16
    readonly property string selectedBlockPath: blockPath(selectedBlockIndexProp ? selectedBlockIndexProp.value : 0)
    property QtObject selectedModelProp: ControlLayer.getProperty(selectedBlockPath + "/Model")
    property QtObject selectedBypassProp: ControlLayer.getProperty(selectedBlockPath + "/Bypass")
    readonly property alias tabView: tabs
    readonly property alias header: header
    readonly property alias signalFlow: signalFlow
    // The tab area keeps its 320 while the window is short and takes half of any height beyond
    // what that and the signal flow's 140 need; the signal flow never gets less than 120.
    readonly property int signalFlowMinimumHeight: 120
    readonly property real tabsHeight: {
        var free = height - header.height
        return Math.max(0, Math.min(free - signalFlowMinimumHeight, 320 + Math.round(Math.max(0, free - 460) / 2)))
    }

    function blockPath(index) {
        if (index === dsp0SplitBlockIndex)
            return "/SignalFlow/Dsp0/Split"
        if (index === dsp1SplitBlockIndex)
            return "/SignalFlow/Dsp1/Split"
        return "/SignalFlow/Dsp" + Math.floor(index / blocksPerDsp) + "/Block" + (index % blocksPerDsp)
    }
    function showTab(index) {
        if (mainViewProp)
            mainViewProp.value = 0
        if (editorViewProp)
            editorViewProp.value = index
    }
    function showHomeTab() {
        showTab(0)
    }
    function selectBlock(direction) {
        if (blockSelectDirectionProp)
            blockSelectDirectionProp.value = direction
    }
    function toggleBypass() {
        if (!selectedBypassProp || !selectedModelProp)
            return
        var model = selectedModelProp.string
        if (model === "" || model === "QS2_Looper" || model === "QS2_AppDSPFlowSplitY")
            return
        selectedBypassProp.state = !selectedBypassProp.state
    }

    // The short category name of a model; empty until the model catalogue is published.
    function categoryShortName(model) {
        if (typeof ModelDefinitions === "undefined" || !ModelDefinitions || model === "")
            return ""
        return ModelDefinitions.categoryShortName(model, "")
    }
    function isAmpBlock(index) {
        var path = blockPath(index)
        var props = [ControlLayer.getProperty(path + "/Model"), ControlLayer.getProperty(path + "/Cab")]
        for (var i = 0; i < props.length; ++i) {
            var category = props[i] ? categoryShortName(props[i].string) : ""
            if (category.indexOf("Amp") === 0 || category.indexOf("A+C") === 0 || category.indexOf("Pre") === 0)
                return true
        }
        return false
    }
    // The next amplifier block after the selected one, round the 32 blocks.
    function selectNextAmp() {
        if (!selectedBlockIndexProp)
            return
        var start = selectedBlockIndexProp.value
        for (var step = 1; step <= 2 * blocksPerDsp; ++step) {
            var index = (start + step) % (2 * blocksPerDsp)
            if (isAmpBlock(index)) {
                selectedBlockIndexProp.value = index
                return
            }
        }
    }

    onVisibleChanged: if (visible) forceActiveFocus()

    Connections {
        target: page.editorViewProp
        ignoreUnknownSignals: true
        function onValueChanged() {
            tabs.currentIndex = page.editorViewProp.value
        }
    }
    Keys.onLeftPressed: selectBlock(0)
    Keys.onRightPressed: selectBlock(1)
    Keys.onUpPressed: selectBlock(2)
    Keys.onDownPressed: selectBlock(3)

    Shortcut {
        sequence: "b"
        context: Qt.ApplicationShortcut
        onActivated: page.showTab(1)
    }
    Shortcut {
        sequence: "c"
        context: Qt.ApplicationShortcut
        onActivated: page.showTab(2)
    }
    Shortcut {
        sequence: "m"
        context: Qt.ApplicationShortcut
        onActivated: page.showTab(3)
    }
    Shortcut {
        sequence: "a"
        context: Qt.ApplicationShortcut
        onActivated: page.selectNextAmp()
    }
    Shortcut {
        sequence: "space"
        context: Qt.ApplicationShortcut
        enabled: page.mainViewProp !== null && page.mainViewProp.value === 0
        onActivated: page.toggleBypass()
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        EditorHeader {
            id: header
            Layout.fillWidth: true
            colorScheme: page.colorScheme
        }

        SignalFlow {
            id: signalFlow
            objectName: "signalFlowView"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.minimumHeight: page.signalFlowMinimumHeight
            Layout.preferredHeight: page.height - header.height - page.tabsHeight
            colorScheme: page.colorScheme
            editorFocused: page.activeFocus
            onHomeTabRequested: page.showHomeTab()
        }

        TabView {
            id: tabs
            objectName: "editorTabs"
            Layout.fillWidth: true
            Layout.preferredHeight: page.tabsHeight
            tabPosition: Qt.BottomEdge
            style: EditorTabViewStyle {
                colorScheme: page.colorScheme
            }
            // Set, not bound: a click on a tab would replace a binding.
            Component.onCompleted: if (page.editorViewProp) currentIndex = page.editorViewProp.value
            onCurrentIndexChanged: {
                if (page.editorViewProp && page.editorViewProp.value !== currentIndex)
                    page.editorViewProp.value = currentIndex
                if (currentIndex !== 0) {
                    if (page.saveCurrentModelSelectionProp)
                        page.saveCurrentModelSelectionProp.state = false
                    if (page.showModelListProp)
                        page.showModelListProp.state = false
                }
            }

            Tab {
                title: qsTr("Home")
                Home {
                    objectName: "blockInspectorView"
                    colorScheme: page.colorScheme
                }
            }
            Tab {
                title: qsTr("Bypass Assign")
                FootswitchAssignInspector {
                    objectName: "bypassAssignView"
                    colorScheme: page.colorScheme
                }
            }
            Tab {
                title: qsTr("Controller Assign")
                ControllerAssignInspector {
                    objectName: "controllerAssignView"
                    colorScheme: page.colorScheme
                }
            }
            Tab {
                title: qsTr("Command Center")
                CommandCenter {
                    objectName: "commandCenterView"
                    colorScheme: page.colorScheme
                }
            }
        }
    }
}
