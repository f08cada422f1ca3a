import QtQuick 2.3
import QtQuick.Controls 1.2
import QtQuick.Layouts 1.1
import KxQmlControls 1.0

Rectangle {
    id: dialog

    readonly property QtObject username: ControlLayer.getProperty("/Account/Username")
    readonly property QtObject password: ControlLayer.getProperty("/Account/Password")
    readonly property QtObject rememberMe: ControlLayer.getProperty("/Account/RememberMe")
    readonly property QtObject loginFlag: ControlLayer.getProperty("/Account/Login")
    readonly property QtObject isLoggingIn: ControlLayer.getProperty("/Account/IsLoggingIn")
    readonly property QtObject isLoggedIn: ControlLayer.getProperty("/Account/IsLoggedIn")
    readonly property QtObject isOfflineMode: ControlLayer.getProperty("/Account/IsOfflineMode")
    readonly property QtObject errorString: ControlLayer.getProperty("/Account/ErrorString")
    readonly property bool canSignIn: !isLoggingIn.state && usernameField.text.length > 0
                                      && passwordField.text.length > 0

    // The fields write on Enter or when they lose focus; a click on "Sign In" takes neither.
    function commitFields() {
        usernameField.commit()
        passwordField.commit()
    }

    color: colorScheme.loginDialog.backgroundColor
    radius: 4

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 26
        spacing: 8

        KxTextField {
            id: usernameField
            objectName: "usernameField"
            Layout.fillWidth: true
            prop: dialog.username
            placeholderText: qsTr("Username")
            focus: true
            enabled: dialog.username.enabled && !dialog.isLoggingIn.state
            font.pointSize: ScriptRoot.getDpiIndependentFontSize(10)
        }
        KxTextField {
            id: passwordField
            objectName: "passwordField"
            Layout.fillWidth: true
            prop: dialog.password
            placeholderText: qsTr("Password")
            echoMode: TextInput.Password
            enabled: dialog.password.enabled && !dialog.isLoggingIn.state
            font.pointSize: ScriptRoot.getDpiIndependentFontSize(10)
            onAccepted: {
                if (!dialog.canSignIn)
                    return
                usernameField.commit()
                dialog.loginFlag.state = true
                dialog.loginFlag.state = false
            }
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            KxButton {
                objectName: "signInButton"
                text: qsTr("Sign In")
                prop: dialog.loginFlag
                enabled: dialog.loginFlag.enabled && dialog.canSignIn
                onPressedChanged: {
                    if (pressed)
                        dialog.commitFields()
                }
            }
            KxBusyIndicator {
                objectName: "loginBusy"
                Layout.preferredWidth: 24
                Layout.preferredHeight: 24
                running: dialog.isLoggingIn.state
            }
            Item {
                Layout.fillWidth: true
            }
            Text {
                text: qsTr("Remember Me")
                color: colorScheme.loginDialog.textColor
                font.pointSize: ScriptRoot.getDpiIndependentFontSize(10)
            }
            KxCheckBox {
                objectName: "rememberMe"
                prop: dialog.rememberMe
            }
        }
        Text {
            objectName: "accountLink"
            text: qsTr("Create Account/Reset Password")
            color: colorScheme.loginDialog.linkColor
            font.underline: true
            font.pointSize: ScriptRoot.getDpiIndependentFontSize(10)
            MouseArea {
                anchors.fill: parent
                cursorShape: Qt.PointingHandCursor
                onClicked: Qt.openUrlExternally(ScriptRoot.webPage("/login.html"))
            }
        }
        Text {
            objectName: "loginError"
            Layout.fillWidth: true
            text: dialog.errorString.string
            color: "red"
            wrapMode: Text.WordWrap
            font.pointSize: ScriptRoot.getDpiIndependentFontSize(10)
        }
        Item {
            Layout.fillHeight: true
        }
        Button {
            objectName: "offlineButton"
            Layout.alignment: Qt.AlignHCenter
            text: qsTr("Offline Mode")
            onClicked: {
                dialog.isOfflineMode.state = true
                dialog.isLoggedIn.state = true
            }
        }
    }
}
