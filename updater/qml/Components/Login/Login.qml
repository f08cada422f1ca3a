import QtQuick 2.3

Rectangle {
    id: login

    readonly property QtObject isLoggedIn: ControlLayer.getProperty("/Account/IsLoggedIn")

    color: colorScheme.applicationWindow.backgroundColor

    Image {
        id: background
        anchors.top: parent.top
        anchors.horizontalCenter: parent.horizontalCenter
        source: "../../../images/bg-login-page.png"
    }

    LoginDialog {
        objectName: "loginDialog"
        anchors.top: background.top
        anchors.topMargin: 270
        anchors.horizontalCenter: parent.horizontalCenter
        width: 290
        height: 220
        visible: !login.isLoggedIn.state
    }
}
