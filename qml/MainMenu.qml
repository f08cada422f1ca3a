import QtQuick 2.5
import QtQuick.Controls 1.2
import QtQuick.Controls.Styles 1.2
import ControlLayer 1.0

// The main menu. The Window items pick the views; Debug is for an unwrapped interface only.
MenuBar {
    id: menu

    property var window: null
    property QtObject disableUIProp: ControlLayer.getProperty("/View/DisableUI")
    // The path rules make this the same property as "/Library/OperationRunning".
    property QtObject libraryRunningProp: ControlLayer.getProperty("Library/OperationRunning")
    property QtObject mainViewProp: ControlLayer.getProperty("/View/MainViewIndex")
    property QtObject navigationViewProp: ControlLayer.getProperty("/View/NavigationViewIndex")
    property QtObject editorViewProp: ControlLayer.getProperty("/View/EditorViewIndex")
    readonly property bool uiEnabled: !(disableUIProp !== null && disableUIProp.state)

    // Dark like the window below it.
    style: MenuBarStyle {
        background: Rectangle { color: "#161616" }
        itemDelegate: Rectangle {
            implicitWidth: label.implicitWidth + 20
            implicitHeight: label.implicitHeight + 8
            color: styleData.selected || styleData.open ? "#2c2c2c" : "transparent"
            Text {
                id: label
                anchors.centerIn: parent
                text: formatMnemonic(styleData.text, styleData.underlineMnemonic)
                color: styleData.enabled ? "#e6e6e6" : "#5a5a5a"
            }
        }
    }

    function setValue(prop, value) {
        if (prop)
            prop.value = value
    }

    Menu {
        title: qsTr("&File")
        MenuItem {
            text: qsTr("Preferences")
            enabled: menu.uiEnabled
            onTriggered: menu.window.preferencesRequested()
        }
        MenuItem {
            text: qsTr("Quit")
            shortcut: StandardKey.Quit
            enabled: !(menu.libraryRunningProp !== null && menu.libraryRunningProp.state)
            onTriggered: menu.window.close()
        }
    }
    Menu {
        title: qsTr("&Window")
        // A disabled menu leaves its items' shortcuts on: each item is off by itself too.
        enabled: menu.uiEnabled
        MenuItem {
            text: qsTr("Presets")
            shortcut: "P"
            enabled: menu.uiEnabled
            onTriggered: menu.setValue(menu.navigationViewProp, 0)
        }
        MenuItem {
            text: qsTr("IR Manager")
            shortcut: "I"
            enabled: menu.uiEnabled
            onTriggered: menu.setValue(menu.navigationViewProp, 1)
        }
        MenuItem {
            text: qsTr("Editor")
            shortcut: "H"
            enabled: menu.uiEnabled
            onTriggered: {
                menu.setValue(menu.mainViewProp, 0)
                menu.setValue(menu.editorViewProp, 0)
            }
        }
        MenuItem {
            text: qsTr("Global EQ")
            shortcut: "G"
            enabled: menu.uiEnabled
            onTriggered: menu.setValue(menu.mainViewProp, 1)
        }
    }
    Menu {
        title: qsTr("&Debug")
        visible: !OrvexScriptRoot.qmlWrapped
        enabled: !OrvexScriptRoot.qmlWrapped
        MenuItem {
            text: qsTr("Reload UI")
            shortcut: "Ctrl+W"
            onTriggered: {
                menu.window.close()
                OrvexScriptRoot.reloadQml()
            }
        }
    }
    Menu {
        title: qsTr("&Help")
        MenuItem {
            text: qsTr("Orvex Online Help")
            enabled: OrvexScriptRoot.getOnlineHelpUrl().length > 0
            onTriggered: menu.window.onlineHelpTimer.start()
        }
        MenuItem {
            text: qsTr("Orvex Application User Guide")
            onTriggered: menu.window.offlineHelpTimer.start()
        }
        MenuItem {
            text: qsTr("About Orvex...")
            onTriggered: menu.window.aboutRequested()
        }
    }
}
