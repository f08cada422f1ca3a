import QtQuick 2.3

Rectangle {
    id: header

    readonly property QtObject selectedComponent: ControlLayer.getProperty("/Updates/SelectedComponent")
    readonly property QtObject latestDriverVersion: ControlLayer.getProperty("/Updates/LatestDriverVersion")
    readonly property QtObject device: UpdatesController.selectedDevice
    readonly property QtObject component: device && selectedComponent.value >= 0
                                          && selectedComponent.value < device.components.length
                                          ? device.components[selectedComponent.value] : null
    readonly property QtObject shown: component ? component : device
    readonly property bool hasSelection: shown !== null && shown.name !== ""

    color: colorScheme.update.foregroundColor
    height: 120

    Image {
        id: picture
        objectName: "headerPicture"
        anchors.left: parent.left
        anchors.leftMargin: 20
        anchors.verticalCenter: parent.verticalCenter
        width: 80
        height: 80
        fillMode: Image.PreserveAspectFit
        source: "../../../images/" + (header.hasSelection && header.shown.smallImage !== ""
                                      ? header.shown.smallImage : "device-render-no-device-small.png")
    }
    Column {
        anchors.left: picture.right
        anchors.leftMargin: 20
        anchors.verticalCenter: parent.verticalCenter
        spacing: 8
        Image {
            objectName: "headerLogo"
            height: 40
            fillMode: Image.PreserveAspectFit
            source: "../../../images/" + (header.hasSelection && header.shown.logo !== ""
                                          ? header.shown.logo : "device-logo-no-device.png")
        }
        Row {
            spacing: 6
            Image {
                anchors.verticalCenter: parent.verticalCenter
                width: 20
                height: 20
                source: "../../../images/icon-firmware.png"
            }
            Text {
                objectName: "headerVersion"
                anchors.verticalCenter: parent.verticalCenter
                text: "Firmware Version " + (header.hasSelection ? header.shown.firmwareVersionString : "")
                color: colorScheme.update.textColor
                font.pointSize: ScriptRoot.getDpiIndependentFontSize(12)
            }
        }
    }
    Text {
        objectName: "driverLink"
        anchors.right: parent.right
        anchors.rightMargin: 20
        anchors.verticalCenter: parent.verticalCenter
        visible: header.latestDriverVersion.string !== ""
        text: qsTr("Click here to download latest drivers")
        color: colorScheme.loginDialog.linkColor
        font.underline: true
        font.pointSize: ScriptRoot.getDpiIndependentFontSize(10)
        MouseArea {
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: Qt.openUrlExternally(ScriptRoot.webPage("/software/"))
        }
    }
}
