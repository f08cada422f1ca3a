import QtQuick 2.3
import KxQmlControls 1.0

Rectangle {
    id: entry

    property QtObject device: null
    property int row: -1
    readonly property QtObject selectedDevice: ControlLayer.getProperty("/Updates/SelectedDevice")
    readonly property QtObject selectedComponent: ControlLayer.getProperty("/Updates/SelectedComponent")
    readonly property int componentCount: device ? device.components.length : 0
    readonly property bool verifying: device !== null && device.isVerifyingEnvironment
    readonly property bool verified: device !== null && device.isEnvironmentVerified
    readonly property bool clickable: !verifying && verified && componentCount === 0
    readonly property color baseColor: verified ? colorScheme.deviceListDelegate.enabledBackgroundColor
                                                : colorScheme.deviceListDelegate.disabledBackgroundColor
    readonly property color baseBorder: verified ? colorScheme.deviceListDelegate.enabledBorderColor
                                                 : colorScheme.deviceListDelegate.disabledBorderColor
    readonly property real lightness: rowArea.pressed ? 1.2 : rowArea.containsMouse ? 1.4 : 1.0

    height: 160 + 42 * componentCount
    radius: 4
    color: Qt.lighter(baseColor, lightness)
    border.color: Qt.lighter(baseBorder, lightness)
    Behavior on color {
        ColorAnimation { duration: 100 }
    }

    MouseArea {
        id: rowArea
        objectName: "rowArea"
        anchors.fill: parent
        enabled: entry.clickable
        hoverEnabled: true
        onClicked: {
            entry.selectedComponent.value = -1
            entry.selectedDevice.value = entry.row
        }
    }

    Image {
        id: picture
        objectName: "devicePicture"
        x: 10
        y: 10
        width: 140
        height: 140
        fillMode: Image.PreserveAspectFit
        opacity: entry.verified ? 1 : 0.3
        source: entry.device && entry.device.image !== "" ? "../../../../images/" + entry.device.image : ""
    }

    Column {
        anchors.left: picture.right
        anchors.leftMargin: 16
        anchors.right: parent.right
        anchors.rightMargin: 16
        y: 30
        spacing: 8
        Text {
            objectName: "deviceName"
            text: entry.device ? entry.device.officialName : ""
            color: colorScheme.update.textColor
            font.pointSize: ScriptRoot.getDpiIndependentFontSize(16)
        }
        Text {
            objectName: "deviceVersion"
            visible: entry.verified
            text: entry.device ? entry.device.firmwareVersionString : ""
            color: colorScheme.update.textColor
            font.pointSize: ScriptRoot.getDpiIndependentFontSize(12)
        }
        Row {
            objectName: "verifying"
            visible: entry.verifying
            spacing: 8
            KxBusyIndicator {
                width: 24
                height: 24
                running: entry.verifying
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: qsTr("Verifying environment...")
                color: colorScheme.update.textColor
                font.pointSize: ScriptRoot.getDpiIndependentFontSize(12)
            }
        }
        Column {
            objectName: "notDetected"
            visible: !entry.verified && !entry.verifying
            spacing: 4
            Text {
                text: qsTr("The transmitter was not detected correctly.")
                color: colorScheme.update.textColor
                font.pointSize: ScriptRoot.getDpiIndependentFontSize(12)
            }
            Text {
                objectName: "helpLink"
                text: qsTr("Please click this link to resolve the problem")
                color: colorScheme.loginDialog.linkColor
                font.underline: true
                font.pointSize: ScriptRoot.getDpiIndependentFontSize(12)
                MouseArea {
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: Qt.openUrlExternally(ScriptRoot.webPage("/dispatch/?page=baddriver"))
                }
            }
        }
    }

    Column {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 6
        spacing: 2
        Repeater {
            model: entry.device ? entry.device.components : []
            delegate: ComponentDelegate {
                width: parent.width
                component: modelData
                row: index
                deviceRow: entry.row
                enabled: entry.verified && !entry.verifying
            }
        }
    }
}
