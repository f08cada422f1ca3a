import QtQuick 2.3
import QtQuick.Controls 1.2

MenuBar {
    id: menu

    readonly property QtObject isLoggedIn: ControlLayer.getProperty("/Account/IsLoggedIn")
    readonly property QtObject isInstalling: ControlLayer.getProperty("/Updates/IsInstalling")
    readonly property QtObject signOut: ControlLayer.getProperty("/Account/SignOut")

    Menu {
        title: qsTr("Account")
        MenuItem {
            objectName: "signOutItem"
            text: qsTr("Sign Out")
            enabled: menu.isLoggedIn.state && !menu.isInstalling.state
            onTriggered: menu.signOut.state = true
        }
    }
    Menu {
        title: qsTr("About")
        MenuItem {
            objectName: "aboutItem"
            text: qsTr("About")
            onTriggered: about.show()
        }
    }

    property About about: About {}
}
