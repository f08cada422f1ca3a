import QtQuick 2.3
import QtQuick.Controls 1.2
import "../../../Styles/FirmwareUpdate"

Item {
    id: page
    objectName: "preUpdatePage"

    readonly property QtObject preUpdateUrl: ControlLayer.getProperty("/Updates/PreUpdateUrl")
    readonly property QtObject showPreUpdateInstruction: ControlLayer.getProperty("/Updates/ShowPreUpdateInstruction")
    readonly property QtObject installUpdate: ControlLayer.getProperty("/Updates/InstallUpdate")

    WebInstructions {
        objectName: "instructions"
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: buttons.top
        anchors.margins: 12
        url: page.preUpdateUrl.string
        waitText: qsTr("Please wait. Loading important pre-update instructions...")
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
            objectName: "nextButton"
            text: qsTr("Next")
            style: DefaultButtonStyle { backgroundColor: colorScheme.update.updateButtonColor }
            onClicked: {
                page.showPreUpdateInstruction.state = false
                page.installUpdate.state = true
            }
        }
    }
}
