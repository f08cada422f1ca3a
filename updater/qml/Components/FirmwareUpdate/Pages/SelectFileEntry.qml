import QtQuick 2.3
import QtQuick.Controls 1.2
import QtQuick.Dialogs 1.1
import KxQmlControls 1.0
import "../../../Styles/FirmwareUpdate"

Rectangle {
    id: entry

    readonly property QtObject localFilePath: ControlLayer.getProperty("/Updates/LocalFilePath")
    readonly property QtObject showEula: ControlLayer.getProperty("/Updates/ShowEULA")
    readonly property QtObject selectedComponent: ControlLayer.getProperty("/Updates/SelectedComponent")
    readonly property QtObject device: UpdatesController.selectedDevice
    readonly property QtObject component: device && selectedComponent.value >= 0
                                          && selectedComponent.value < device.components.length
                                          ? device.components[selectedComponent.value] : null
    readonly property string filter: component ? component.fileNameFilter : device ? device.fileNameFilter : ""

    height: 56
    radius: 4
    color: colorScheme.update.foregroundColor

    Image {
        id: icon
        anchors.left: parent.left
        anchors.leftMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        width: 24
        height: 24
        source: "../../../../images/icon-firmware.png"
    }
    Column {
        anchors.left: icon.right
        anchors.leftMargin: 12
        anchors.right: chooseButton.left
        anchors.rightMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        Text {
            text: qsTr("Local file")
            color: colorScheme.update.textColor
            font.pointSize: ScriptRoot.getDpiIndependentFontSize(12)
        }
        Text {
            objectName: "localFilePath"
            width: parent.width
            elide: Text.ElideMiddle
            text: entry.localFilePath.string
            color: colorScheme.update.textColor
            font.pointSize: ScriptRoot.getDpiIndependentFontSize(10)
        }
    }
    Button {
        id: chooseButton
        objectName: "chooseFileButton"
        anchors.right: updateButton.left
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        text: qsTr("Choose File")
        style: DefaultButtonStyle {}
        onClicked: fileDialog.open()
    }
    KxButton {
        id: updateButton
        objectName: "localUpdateButton"
        anchors.right: parent.right
        anchors.rightMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        text: qsTr("Update")
        prop: entry.showEula
        enabled: entry.showEula.enabled && entry.localFilePath.string !== ""
        style: DefaultButtonStyle { backgroundColor: colorScheme.update.updateButtonColor }
    }
    FileDialog {
        id: fileDialog
        objectName: "fileDialog"
        title: qsTr("Choose a file")
        selectExisting: true
        selectMultiple: false
        nameFilters: entry.filter !== "" ? [entry.filter, qsTr("All files (*)")] : [qsTr("All files (*)")]
        onAccepted: entry.localFilePath.string = fileUrl.toString()
    }
}
