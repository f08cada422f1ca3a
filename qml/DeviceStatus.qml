import QtQuick 2.5
import ControlLayer 1.0

// The top of the navigation panel: the product logo and what is connected; a click on a
// connected unit opens its information.
Item {
    id: status

    property QtObject statusProp: ControlLayer.getProperty("/Device/Status")
    property QtObject firmwareProp: ControlLayer.getProperty("/Device/FirmwareVersionString")
    property color textColor: "#ffffff"
    readonly property int value: statusProp ? statusProp.value : 0
    readonly property string deviceName: value === 1 ? qsTr("Orvex Rack") : (value === 2 ? qsTr("Orvex") : qsTr("No Device"))
    readonly property string text: value === 0 ? deviceName
                                               : deviceName + " Firmware " + (firmwareProp ? firmwareProp.string : "")
    readonly property alias clickArea: area

    signal deviceInfoRequested()

    implicitHeight: column.height

    Column {
    id: column
    spacing: 8
    Text {
        objectName: "logo"
        height: 40
        text: "ORVEX"
        font.pixelSize: 30
        font.bold: true
        font.letterSpacing: 6
        color: status.textColor
    }
    Row {
        spacing: 8
        Rectangle {
            objectName: "statusIcon"
            width: 14
            height: 14
            radius: status.value === 0 ? 7 : 2
            color: status.value === 0 ? "#5a5a5a" : (status.value === 1 ? "#3a8ee6" : "#30c060")
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            objectName: "statusText"
            text: status.text
            color: status.textColor
            font.pixelSize: 12
        }
    }

    }

    MouseArea {
        id: area
        anchors.fill: parent
        enabled: status.value > 0
        onClicked: status.deviceInfoRequested()
    }
}
