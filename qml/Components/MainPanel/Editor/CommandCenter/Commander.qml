import QtQuick 2.5
import QtQuick.Controls 1.2
import ControlLayer 1.0
import "../../../../Styles"

// One slot's tile: its picture, a mark while it holds a command, a left click shows it and a
// right click opens the copy, paste and clear menu (after the paste check of that slot).
Rectangle {
    id: tile

    property string commanderName: ""
    property QtObject colorScheme: null
    readonly property QtObject colors: colorScheme ? colorScheme.commandCenter : null
    readonly property string path: "/CommandCenter/" + commanderName
    property QtObject commandProp: ControlLayer.getProperty(path + "/@command")
    property QtObject availableProp: ControlLayer.getProperty(path + "/Available")
    property QtObject currentNameProp: ControlLayer.getProperty("/CommandCenter/CurrentCommanderName")
    property QtObject contextNameProp: ControlLayer.getProperty("/CommandCenter/ContextCommanderName")
    property QtObject assignCountProp: ControlLayer.getProperty("/CommandCenter/CommanderAssignCount")
    property QtObject copyProp: ControlLayer.getProperty("/CommandCenter/CopyCommand")
    property QtObject copyAllProp: ControlLayer.getProperty("/CommandCenter/CopyAllCommands")
    property QtObject pasteProp: ControlLayer.getProperty("/CommandCenter/PasteCommand")
    property QtObject pasteAllProp: ControlLayer.getProperty("/CommandCenter/PasteAllCommands")
    property QtObject clearProp: ControlLayer.getProperty("/CommandCenter/ClearCommand")
    property QtObject clearAllProp: ControlLayer.getProperty("/CommandCenter/ClearAllCommands")
    readonly property bool tall: commanderName.indexOf("commandExpPedal") === 0
    readonly property bool selected: currentNameProp !== null && currentNameProp.string === commanderName
    readonly property bool assigned: commandProp !== null && commandProp.value !== 0
    readonly property bool available: availableProp !== null && availableProp.state
    readonly property bool anyAssigned: assignCountProp !== null && assignCountProp.value > 0
    readonly property alias mouseArea: area
    readonly property alias contextMenu: menu
    readonly property alias assignedMark: assignedMark

    function iconSource() {
        if (commanderName.indexOf("commandFS") === 0 || commanderName === "commandExpSwitch")
            return "qrc:/images/command-footswitch.png"
        if (commanderName.indexOf("commandInst") === 0)
            return "qrc:/images/command-instant.png"
        if (commanderName.indexOf("commandPellane") === 0)
            return "qrc:/images/command-pellaneknob.png"
        if (commanderName === "commandExpPedal1")
            return "qrc:/images/command-treadle.png"
        return "qrc:/images/command-expedal.png"
    }
    function trigger(actionProp) {
        if (actionProp)
            actionProp.state = true
    }

    objectName: commanderName
    height: tall ? 106 : 53
    color: !colors ? "#0f0f0f" : (area.containsMouse ? colors.hoveredCommanderBackgroundColor : colors.commanderBackgroundColor)
    opacity: available ? 1.0 : 0.6
    border.width: 1
    border.color: selected ? "#808080" : (colorScheme ? colorScheme.editor.backgroundColor : "#000000")
    z: selected ? 1 : 0

    Image {
        id: assignedMark
        objectName: "assignedMark"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: icon.top
        anchors.bottomMargin: 2
        source: "qrc:/images/icon-command-assigned.png"
        visible: tile.assigned
    }
    Image {
        id: icon
        anchors.centerIn: parent
        anchors.verticalCenterOffset: 7
        source: tile.iconSource()
        opacity: tile.selected ? 1 : 0.4
    }

    MouseArea {
        id: area
        anchors.fill: parent
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        hoverEnabled: true
        enabled: tile.available
        onClicked: {
            if (mouse.button === Qt.RightButton) {
                if (tile.contextNameProp)
                    tile.contextNameProp.string = tile.commanderName
                menu.popup()
            } else if (tile.currentNameProp) {
                tile.currentNameProp.string = tile.commanderName
            }
        }
    }

    Menu {
        id: menu
        style: BlockContextMenuStyle {}
        MenuItem {
            text: qsTr("Copy Command")
            enabled: tile.assigned
            onTriggered: tile.trigger(tile.copyProp)
        }
        MenuItem {
            text: qsTr("Copy All Commands")
            enabled: tile.anyAssigned
            onTriggered: tile.trigger(tile.copyAllProp)
        }
        MenuItem {
            text: qsTr("Paste Command")
            enabled: tile.pasteProp !== null && tile.pasteProp.enabled
            onTriggered: tile.trigger(tile.pasteProp)
        }
        MenuItem {
            text: qsTr("Paste All Commands")
            enabled: tile.pasteAllProp !== null && tile.pasteAllProp.enabled
            onTriggered: tile.trigger(tile.pasteAllProp)
        }
        MenuItem {
            text: qsTr("Clear Command")
            enabled: tile.assigned
            onTriggered: tile.trigger(tile.clearProp)
        }
        MenuItem {
            text: qsTr("Clear All Commands")
            enabled: tile.anyAssigned
            onTriggered: tile.trigger(tile.clearAllProp)
        }
    }
}
