import QtQuick 2.5
import QtQuick.Controls 1.2
import KxQmlControls 1.0
import ControlLayer 1.0
import "Editor"
import "FocusScopeHighlight"
import "Components/MainPanel/GlobalEQ"
import "Overlays"
import "Styles"

// The right panel: the editor page and the global EQ. The tab and "/View/MainViewIndex" follow
// each other; while "/View/DisableEditor" is on, a layer covers the tabs and takes their input.
KxFocusScope {
    id: panel

    property QtObject colorScheme: null
    property bool animated: true
    property QtObject mainViewProp: ControlLayer.getProperty("/View/MainViewIndex")
    property QtObject editorViewProp: ControlLayer.getProperty("/View/EditorViewIndex")
    property QtObject disableEditorProp: ControlLayer.getProperty("/View/DisableEditor")
    readonly property alias tabView: tabs
    readonly property alias editorOverlay: editorOverlay

    style: Component {
        FocusScopeHighlight {
            anchors.fill: parent
            visible: panel.activeFocus
            highlightColor: panel.colorScheme ? panel.colorScheme.focusHighlightColor : "#00aaff"
        }
    }

    TabView {
        id: tabs
        objectName: "mainTabs"
        anchors.fill: parent
        focus: true
        enabled: !(panel.disableEditorProp !== null && panel.disableEditorProp.state)
        style: MainPanelTabViewStyle {
            colorScheme: panel.colorScheme
        }
        // Set, not bound: a click on a tab would replace a binding.
        Component.onCompleted: if (panel.mainViewProp) currentIndex = panel.mainViewProp.value
        onCurrentIndexChanged: {
            if (panel.mainViewProp && panel.mainViewProp.value !== currentIndex)
                panel.mainViewProp.value = currentIndex
        }

        Tab {
            title: qsTr("EDITOR")
            EditorPage {
                colorScheme: panel.colorScheme
            }
        }
        Tab {
            title: qsTr("GLOBAL EQ")
            GlobalEQ {
                colorScheme: panel.colorScheme
            }
        }
    }

    InputBlockingOverlay {
        id: editorOverlay
        objectName: "editorOverlay"
        animated: panel.animated
        active: panel.disableEditorProp !== null && panel.disableEditorProp.state
    }

    Connections {
        target: panel.mainViewProp
        ignoreUnknownSignals: true
        function onValueChanged() {
            tabs.currentIndex = panel.mainViewProp.value
            panel.forceActiveFocus()
        }
    }
    Connections {
        target: panel.editorViewProp
        ignoreUnknownSignals: true
        function onValueChanged() {
            panel.forceActiveFocus()
        }
    }
}
