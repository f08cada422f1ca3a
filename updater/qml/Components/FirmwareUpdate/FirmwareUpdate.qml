import QtQuick 2.3

Rectangle {
    id: update

    readonly property QtObject isDeviceSelected: ControlLayer.getProperty("/Updates/IsDeviceSelected")

    color: colorScheme.update.backgroundColor

    FirmwareUpdateHeader {
        id: header
        objectName: "header"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        visible: update.isDeviceSelected.state
        height: visible ? 120 : 0
    }

    Loader {
        objectName: "updateLoader"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: header.bottom
        anchors.bottom: parent.bottom
        source: update.isDeviceSelected.state ? "FirmwareUpdateStackView.qml" : "Pages/StartPage.qml"
    }
}
