import QtQuick 2.3
import QtQuick.Controls 1.2
import "../../../Styles/FirmwareUpdate"

Item {
    id: page
    objectName: "updateCompletedPage"

    readonly property QtObject succeeded: ControlLayer.getProperty("/Updates/InstallationSucceeded")
    readonly property QtObject completed: ControlLayer.getProperty("/Updates/InstallationCompleted")
    readonly property QtObject postUpdateUrl: ControlLayer.getProperty("/Updates/PostUpdateUrl")
    readonly property QtObject failUpdateUrl: ControlLayer.getProperty("/Updates/FailUpdateUrl")
    readonly property QtObject selectedDevice: ControlLayer.getProperty("/Updates/SelectedDevice")
    readonly property QtObject isDeviceSelected: ControlLayer.getProperty("/Updates/IsDeviceSelected")

    function leave() {
        if (completed.state)
            completed.state = false
    }

    Stack.onStatusChanged: {
        if (Stack.status === Stack.Deactivating)
            leave()
    }
    Component.onDestruction: leave()

    WebInstructions {
        objectName: "instructions"
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: buttons.top
        anchors.margins: 12
        url: page.succeeded.state ? page.postUpdateUrl.string : page.failUpdateUrl.string
        waitText: qsTr("Please wait. Loading important post-update instructions...")
    }
    Row {
        id: buttons
        anchors.bottom: parent.bottom
        anchors.right: parent.right
        anchors.margins: 12
        Button {
            objectName: "continueButton"
            text: qsTr("Continue")
            style: DefaultButtonStyle { backgroundColor: colorScheme.update.updateButtonColor }
            onClicked: {
                page.selectedDevice.value = -1
                page.isDeviceSelected.state = false
                page.Stack.view.pop(null)
            }
        }
    }
}
