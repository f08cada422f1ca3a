import QtQuick 2.3
import QtQuick.Controls 1.2
import "../../../Styles/FirmwareUpdate"

// The licence the update is installed under. The service sends none, so the text is ours.
Item {
    id: page
    objectName: "eulaPage"

    readonly property QtObject preUpdateUrl: ControlLayer.getProperty("/Updates/PreUpdateUrl")
    readonly property QtObject showPreUpdateInstruction: ControlLayer.getProperty("/Updates/ShowPreUpdateInstruction")
    readonly property QtObject installUpdate: ControlLayer.getProperty("/Updates/InstallUpdate")
    readonly property string licence: qsTr("FIRMWARE LICENCE\n\n"
        + "The firmware is licensed, not sold, for use with the device it was made for. You may install it on "
        + "devices you own or are allowed to maintain. You may not take it apart, change it, or pass it on "
        + "apart from the device.\n\n"
        + "The firmware comes as it is, without warranty of any kind. An interrupted update can leave the "
        + "device unusable until the update is run again: keep the device connected and powered until the "
        + "update has finished.\n\n"
        + "By choosing Accept you agree to these terms.")

    Rectangle {
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: buttons.top
        anchors.margins: 12
        color: colorScheme.update.foregroundColor
        radius: 4
        ScrollView {
            id: frame
            anchors.fill: parent
            anchors.margins: 8
            style: UpdaterScrollViewStyle {}
            MultiLineText {
                objectName: "licenceText"
                width: frame.viewport.width
                text: page.licence
            }
        }
    }
    Row {
        id: buttons
        anchors.bottom: parent.bottom
        anchors.right: parent.right
        anchors.margins: 12
        spacing: 8
        Button {
            objectName: "backButton"
            text: qsTr("Back")
            style: DefaultButtonStyle {}
            onClicked: page.Stack.view.pop()
        }
        Button {
            objectName: "acceptButton"
            text: qsTr("Accept")
            style: DefaultButtonStyle { backgroundColor: colorScheme.update.updateButtonColor }
            onClicked: {
                if (page.preUpdateUrl.string !== "")
                    page.showPreUpdateInstruction.state = true
                else
                    page.installUpdate.state = true
            }
        }
    }
}
