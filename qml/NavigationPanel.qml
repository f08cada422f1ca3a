import QtQuick 2.5
import QtQuick.Controls 1.2
import KxQmlControls 1.0
import ControlLayer 1.0
import "FocusScopeHighlight"
import "Styles"
import "Library"

// The left panel: the device status area above the tabs of the preset list and the
// impulse-response manager. The tab and "/View/NavigationViewIndex" follow each other.
KxFocusScope {
    id: panel

    property QtObject colorScheme: null
    property var window: null
    property QtObject navigationViewProp: ControlLayer.getProperty("/View/NavigationViewIndex")
    readonly property alias tabView: tabs
    readonly property alias deviceStatusArea: deviceStatus
    readonly property alias deviceStatusView: deviceStatusView

    signal deviceInfoRequested()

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

        DeviceStatus {
            id: deviceStatusView
            objectName: "deviceStatus"
            x: 12
            y: 10
            width: parent.width - 24
            textColor: panel.colorScheme ? panel.colorScheme.navigationPanel.deviceStatus.textColor : "#ffffff"
            onDeviceInfoRequested: panel.deviceInfoRequested()
        }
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
            PatchListPanel {
                objectName: "presetsView"
                window: panel.window
                colorScheme: panel.colorScheme
            }
        }
        Tab {
            title: qsTr("IMPULSES")
            IRManagerPanel {
                objectName: "impulsesView"
                window: panel.window
                colorScheme: panel.colorScheme
            }
        }
    }

    Connections {
        target: panel.navigationViewProp
        ignoreUnknownSignals: true
        function onValueChanged() {
            tabs.currentIndex = panel.navigationViewProp.value
            panel.forceActiveFocus()
            focusTimer.restart()
        }
    }

    // The page's list takes the keyboard a moment after its page shows.
    Timer {
        id: focusTimer
        interval: 30
        onTriggered: {
            var tab = tabs.getTab(tabs.currentIndex)
            if (tab && tab.item && tab.item.list)
                tab.item.list.forceActiveFocus()
        }
    }
}
