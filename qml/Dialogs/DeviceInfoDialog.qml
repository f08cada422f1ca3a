import QtQuick 2.5
import QtQuick.Controls 1.2
import QtQuick.Window 2.2
import ControlLayer 1.0

// The connected unit's name and firmware.
Window {
    id: dialog
    property QtObject nameProp: ControlLayer.getProperty("/Device/OfficialName")
    property QtObject firmwareProp: ControlLayer.getProperty("/Device/FirmwareVersionString")
    readonly property string text: (nameProp ? nameProp.string : "") + " " + (firmwareProp ? firmwareProp.string : "")

    title: qsTr("Device Info")
    width: 300; height: 120
    minimumWidth: 300; maximumWidth: 300; minimumHeight: 120; maximumHeight: 120
    modality: Qt.ApplicationModal
    color: "#1a1a1a"

    Text {
        objectName: "deviceInfoText"
        anchors.horizontalCenter: parent.horizontalCenter
        y: 30
        text: dialog.text
        color: "#ffffff"
    }
    Button {
        objectName: "closeButton"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 12
        text: qsTr("Close")
        onClicked: dialog.hide()
    }
}
