import QtQuick 2.3
import QtQuick.Controls 1.2
import QtQuick.Dialogs 1.1
import QtQuick.Window 2.2
import ControlLayer 1.0
import UpdateUtility 1.0
import "ColorScheme"

ApplicationWindow {
    id: mainWindow

    readonly property QtObject applicationName: ControlLayer.getProperty("/Application/Name")
    readonly property QtObject latestVersion: ControlLayer.getProperty("/Application/LatestAvailableVersion")
    readonly property QtObject isLoggedIn: ControlLayer.getProperty("/Account/IsLoggedIn")
    readonly property QtObject isInstalling: ControlLayer.getProperty("/Updates/IsInstalling")
    readonly property QtObject cancelUpdate: ControlLayer.getProperty("/Updates/CancelUpdate")
    readonly property QtObject statusText: ControlLayer.getProperty("/Status/Text")
    readonly property string appName: applicationName ? applicationName.string : ""
    property alias pageLoader: pageLoader

    title: appName
    width: 822
    height: 640
    minimumWidth: 800
    minimumHeight: 560
    maximumWidth: 1028
    maximumHeight: 738
    visible: true
    color: colorScheme.applicationWindow.backgroundColor

    ColorScheme {
        id: colorScheme
    }

    menuBar: MainMenu {}

    statusBar: StatusBar {
        Text {
            id: statusLabel
            objectName: "statusLabel"
            text: mainWindow.statusText ? mainWindow.statusText.string : ""
            color: "black"
            opacity: 0
            font.pointSize: ScriptRoot.getDpiIndependentFontSize(10)
            Behavior on opacity {
                NumberAnimation { duration: 200 }
            }
            onTextChanged: {
                opacity = 1
                statusTimer.restart()
            }
            Timer {
                id: statusTimer
                objectName: "statusTimer"
                interval: 3000
                onTriggered: statusLabel.opacity = 0
            }
        }
    }

    Loader {
        id: pageLoader
        objectName: "pageLoader"
        anchors.fill: parent
        focus: true
        asynchronous: true
        visible: status === Loader.Ready
        source: mainWindow.isLoggedIn && mainWindow.isLoggedIn.state ? "Components/FirmwareUpdate/FirmwareUpdate.qml"
                                                                       : "Components/Login/Login.qml"
    }

    MessageDialog {
        id: newVersionDialog
        objectName: "newVersionDialog"
        title: qsTr("New version of %1 is available.").arg(mainWindow.appName)
        text: qsTr("New version of %1 is available. Do you want to download it?").arg(mainWindow.appName)
        standardButtons: StandardButton.Yes | StandardButton.No
        onYes: Qt.openUrlExternally(ScriptRoot.webPage("/software/"))
    }

    Connections {
        target: mainWindow.latestVersion
        function onStringChanged() { newVersionDialog.open() }
    }

    MessageDialog {
        id: closeDialog
        objectName: "closeDialog"
        title: qsTr("Warning!")
        text: qsTr("Closing the program will interrupt this firmware update.\nSome devices may require a complete update to regain full functionality following an interrupted update.\n\nAre you sure you want to exit the Tarsel Updater?")
        icon: StandardIcon.Warning
        standardButtons: StandardButton.Yes | StandardButton.No
        onYes: {
            mainWindow.cancelUpdate.state = true
            Qt.quit()
        }
    }

    onClosing: {
        if (isInstalling && isInstalling.state) {
            close.accepted = false
            closeDialog.open()
        }
    }
}
