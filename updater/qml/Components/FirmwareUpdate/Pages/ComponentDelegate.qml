import QtQuick 2.3

Rectangle {
    id: item

    property QtObject component: null
    property int row: -1
    property int deviceRow: -1
    readonly property QtObject selectedDevice: ControlLayer.getProperty("/Updates/SelectedDevice")
    readonly property QtObject selectedComponent: ControlLayer.getProperty("/Updates/SelectedComponent")
    readonly property real lightness: area.pressed ? 1.2 : area.containsMouse ? 1.4 : 1.0

    height: 40
    radius: 4
    color: Qt.lighter(enabled ? colorScheme.componentListDelegate.enabledBackgroundColor
                              : colorScheme.componentListDelegate.disabledBackgroundColor, lightness)
    border.color: Qt.lighter(enabled ? colorScheme.componentListDelegate.enabledBorderColor
                                     : colorScheme.componentListDelegate.disabledBorderColor, lightness)
    Behavior on color {
        ColorAnimation { duration: 100 }
    }

    MouseArea {
        id: area
        objectName: "componentArea"
        anchors.fill: parent
        hoverEnabled: true
        onClicked: {
            item.selectedComponent.value = item.row
            item.selectedDevice.value = item.deviceRow
        }
    }
    Text {
        objectName: "componentName"
        anchors.left: parent.left
        anchors.leftMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        text: item.component ? item.component.name : ""
        color: colorScheme.update.textColor
        font.pointSize: ScriptRoot.getDpiIndependentFontSize(12)
    }
    Text {
        anchors.right: parent.right
        anchors.rightMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        text: item.component ? item.component.firmwareVersionString : ""
        color: colorScheme.update.textColor
        font.pointSize: ScriptRoot.getDpiIndependentFontSize(12)
    }
}
