import QtQuick 2.3
import QtQuick.Controls 1.2
import "../../../Styles/FirmwareUpdate"

Item {
    id: page

    Text {
        id: heading
        objectName: "startHeading"
        anchors.top: parent.top
        anchors.topMargin: 16
        anchors.horizontalCenter: parent.horizontalCenter
        text: qsTr("Select device to update")
        color: colorScheme.update.textColor
        font.pointSize: ScriptRoot.getDpiIndependentFontSize(18)
    }

    ScrollView {
        anchors.top: heading.bottom
        anchors.topMargin: 16
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.leftMargin: 20
        anchors.rightMargin: 20
        style: UpdaterScrollViewStyle {}

        ListView {
            id: deviceList
            objectName: "deviceList"
            interactive: false
            spacing: 12
            model: UpdatesController.deviceListModel
            delegate: DeviceListDelegate {
                width: deviceList.width
                device: model.object
                row: index
            }
        }
    }
}
