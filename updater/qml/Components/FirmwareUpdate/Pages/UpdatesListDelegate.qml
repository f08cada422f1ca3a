import QtQuick 2.3
import QtQuick.Controls 1.2
import "../../../Styles/FirmwareUpdate"

Rectangle {
    id: release

    readonly property QtObject localFilePath: ControlLayer.getProperty("/Updates/LocalFilePath")
    readonly property QtObject currentUpdateDescription: ControlLayer.getProperty("/Updates/CurrentUpdateDescription")
    readonly property QtObject currentUpdateIndex: ControlLayer.getProperty("/Updates/CurrentUpdateIndex")
    readonly property QtObject confirmUpdate: ControlLayer.getProperty("/Updates/ConfirmUpdate")

    height: content.height + 24
    radius: 4
    color: colorScheme.update.foregroundColor

    Image {
        id: icon
        x: 12
        y: 12
        width: 24
        height: 24
        source: "../../../../images/icon-firmware.png"
    }
    Column {
        id: content
        anchors.left: icon.right
        anchors.leftMargin: 12
        anchors.right: updateButton.left
        anchors.rightMargin: 12
        y: 12
        spacing: 4
        Text {
            objectName: "releaseVersion"
            text: qsTr("Version: %1").arg(model.version)
            color: colorScheme.update.textColor
            font.bold: true
            font.pointSize: ScriptRoot.getDpiIndependentFontSize(14)
        }
        Text {
            text: qsTr("Release Date: %1").arg(model.release_date)
            color: colorScheme.update.textColor
            font.pointSize: ScriptRoot.getDpiIndependentFontSize(10)
        }
        ExpandableLabel {
            width: parent.width
            text: model.description !== undefined ? model.description : ""
        }
    }
    Button {
        id: updateButton
        objectName: "releaseUpdateButton"
        anchors.right: parent.right
        anchors.rightMargin: 12
        y: 12
        text: qsTr("Update")
        style: DefaultButtonStyle { backgroundColor: colorScheme.update.updateButtonColor }
        onClicked: {
            release.localFilePath.string = ""
            release.currentUpdateDescription.string = ""
            release.currentUpdateIndex.value = index
            release.confirmUpdate.state = true
        }
    }
}
