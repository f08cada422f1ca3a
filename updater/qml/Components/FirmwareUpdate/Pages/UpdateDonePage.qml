import QtQuick 2.3
import QtQuick.Controls 1.2
import "../../../Styles/FirmwareUpdate"

Item {
    id: page
    objectName: "updateDonePage"

    readonly property QtObject showUpdateIsDonePage: ControlLayer.getProperty("/Updates/ShowUpdateIsDonePage")
    readonly property QtObject device: UpdatesController.selectedDevice

    Column {
        anchors.centerIn: parent
        spacing: 16
        Image {
            anchors.horizontalCenter: parent.horizontalCenter
            source: "../../../../images/readytorock.png"
        }
        Image {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 200
            height: 200
            fillMode: Image.PreserveAspectFit
            source: page.device && page.device.image !== "" ? "../../../../images/" + page.device.image : ""
        }
        Button {
            objectName: "doneButton"
            anchors.horizontalCenter: parent.horizontalCenter
            text: qsTr("Done")
            style: DefaultButtonStyle {}
            onClicked: {
                page.Stack.view.pop(null)
                page.showUpdateIsDonePage.state = false
            }
        }
    }
}
