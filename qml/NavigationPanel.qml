import QtQuick 2.5
import QtQuick.Controls 1.2
import KxQmlControls 1.0
import ControlLayer 1.0
import "FocusScopeHighlight"
import "Styles"

// The left panel: the device status area above the tabs of the preset list and the
// impulse-response manager. The tab and "/View/NavigationViewIndex" follow each other.
KxFocusScope {
    id: panel

    property QtObject colorScheme: null
    property QtObject navigationViewProp: ControlLayer.getProperty("/View/NavigationViewIndex")
    readonly property alias tabView: tabs
    readonly property alias deviceStatusArea: deviceStatus

    style: Component {
        FocusScopeHighlight {
            anchors.fill: parent
            visible: panel.activeFocus
            highlightColor: panel.colorScheme ? panel.colorScheme.focusHighlightColor : "#00aaff"
        }
    }

    Rectangle {
        anchors.fill: parent
        color: panel.colorScheme ? panel.colorScheme.navigationPanel.backgroundColor : "#000000"
    }

    Rectangle {
        id: deviceStatus
        objectName: "deviceStatusArea"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        height: 86
        color: panel.colorScheme ? panel.colorScheme.navigationPanel.deviceStatus.backgroundColor : "#141414"
    }

    TabView {
        id: tabs
        objectName: "navigationTabs"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: deviceStatus.bottom
        anchors.bottom: parent.bottom
        focus: true
        style: PresetsImpulsesTabViewStyle {
            colorScheme: panel.colorScheme
        }
        // Set, not bound: a click on a tab would replace a binding.
        Component.onCompleted: if (panel.navigationViewProp) currentIndex = panel.navigationViewProp.value
        onCurrentIndexChanged: {
            if (panel.navigationViewProp && panel.navigationViewProp.value !== currentIndex)
                panel.navigationViewProp.value = currentIndex
        }

        Tab {
            title: qsTr("PRESETS")
            Item { objectName: "presetsView" }
        }
        Tab {
            title: qsTr("IMPULSES")
            Item { objectName: "impulsesView" }
        }
    }

    Connections {
        target: panel.navigationViewProp
        ignoreUnknownSignals: true
        function onValueChanged() {
            tabs.currentIndex = panel.navigationViewProp.value
            panel.forceActiveFocus()
        }
    }
}
