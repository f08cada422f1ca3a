import QtQuick 2.5
import QtQuick.Controls 1.2
import KxQmlControls 1.0
import ControlLayer 1.0
import "../Styles"
import "../Library/ListSelection.js" as Numbers

// The editor's header: the current preset's number and name with the save button, the snapshot
// menu and list, and the tempo with its source and the tap button.
Rectangle {
    id: header

    property QtObject colorScheme: null
    property QtObject presetIndexProp: ControlLayer.getProperty("/Library/CurrentPresetIndex")
    property QtObject presetNameProp: ControlLayer.getProperty("/Library/CurrentPresetName")
    property QtObject numberingProp: ControlLayer.getProperty("/Preferences/PresetNumbering")
    property QtObject modifiedProp: ControlLayer.getProperty("/SignalFlow/IsEditBufferModified")
    property QtObject saveProp: ControlLayer.getProperty("/SignalFlow/SaveEditBuffer")
    property QtObject snapshotIndexProp: ControlLayer.getProperty("/SignalFlow/Snapshots/CurrentSnapshotIndex")
    property QtObject copySnapshotProp: ControlLayer.getProperty("/SignalFlow/Snapshots/CopySnapshot")
    property QtObject pasteSnapshotProp: ControlLayer.getProperty("/SignalFlow/Snapshots/PasteSnapshot")
    property QtObject renameSnapshotProp: ControlLayer.getProperty("/SignalFlow/Snapshots/RenameSnapshot")
    property QtObject snapshotModeProp: ControlLayer.getProperty("/SignalFlow/Snapshots/SnapshotMode")
    property QtObject tempoSelectProp: ControlLayer.getProperty("/SignalFlow/Tempo/TempoSelect")
    property QtObject tapProp: ControlLayer.getProperty("/SignalFlow/Tempo/Tap")
    property QtObject tempoProp: ControlLayer.getProperty(tempoPath(tempoSelectProp ? tempoSelectProp.value : 0))
    readonly property string presetNumber: presetNumberText(presetIndexProp ? presetIndexProp.value : -1,
                                                             numberingProp ? numberingProp.value : 0)
    readonly property bool modified: modifiedProp !== null && modifiedProp.state
    readonly property color textColor: colorScheme ? colorScheme.editor.patchNameColor : "#ffffff"

    // Numbering 0: bank and letter ("01A" for 0, "32D" for 127); else three digits.
    function presetNumberText(index, numbering) {
        return Numbers.presetNumber(index, numbering)
    }
    function tempoPath(select) {
        if (select === 2)
            return "/SignalFlow/Tempo/GlobalTempo"
        if (select === 1)
            return "/SignalFlow/Tempo/PresetTempo"
        return "/SignalFlow/Tempo/SnapshotTempo"
    }
    function pulse(prop) {
        if (!prop)
            return
        prop.state = true
        prop.state = false
    }

    height: 80
    color: colorScheme ? colorScheme.editor.headerBackgroundColor : "#111111"

    Shortcut {
        sequence: StandardKey.Save
        context: Qt.ApplicationShortcut
        onActivated: if (header.saveProp) header.saveProp.state = true
    }
    Shortcut {
        sequence: "t"
        context: Qt.ApplicationShortcut
        onActivated: header.pulse(header.tapProp)
    }

    Row {
        id: presetRow
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.leftMargin: 16
        height: 40
        spacing: 12

        Text {
            objectName: "presetNumber"
            anchors.verticalCenter: parent.verticalCenter
            text: header.presetNumber
            color: header.textColor
            font.pointSize: OrvexScriptRoot.getDpiIndependentFontSize(20)
            font.weight: Font.Black
        }
        Text {
            objectName: "presetName"
            anchors.verticalCenter: parent.verticalCenter
            text: (header.presetNameProp ? header.presetNameProp.string : "") + (header.modified ? "*" : "")
            font.italic: header.modified
            color: header.textColor
            font.pointSize: OrvexScriptRoot.getDpiIndependentFontSize(16)
        }
        Button {
            objectName: "saveButton"
            anchors.verticalCenter: parent.verticalCenter
            text: qsTr("Save")
            visible: header.saveProp !== null
            enabled: visible && header.saveProp.enabled
            style: SavePresetButtonStyle {}
            onClicked: header.saveProp.state = true
        }
    }

    Row {
        anchors.left: parent.left
        anchors.top: presetRow.bottom
        anchors.leftMargin: 16
        height: 40
        spacing: 8

        Button {
            id: snapshotButton
            objectName: "snapshotMenuButton"
            anchors.verticalCenter: parent.verticalCenter
            width: 32
            height: 28
            visible: header.snapshotIndexProp !== null
            style: SnapshotMenuButtonStyle {
                index: header.snapshotIndexProp ? header.snapshotIndexProp.value : 0
                snapshotMode: header.snapshotModeProp !== null && header.snapshotModeProp.state
            }
            menu: Menu {
                MenuItem {
                    text: qsTr("Copy")
                    shortcut: "Ctrl+Shift+C"
                    onTriggered: if (header.copySnapshotProp) header.copySnapshotProp.state = true
                }
                MenuItem {
                    text: qsTr("Paste")
                    shortcut: "Ctrl+Shift+V"
                    enabled: header.pasteSnapshotProp !== null && header.pasteSnapshotProp.enabled
                    onTriggered: header.pasteSnapshotProp.state = true
                }
                MenuItem {
                    text: qsTr("Rename")
                    shortcut: "Ctrl+Shift+R"
                    onTriggered: snapshotCombo.startRenaming()
                }
            }
        }
        KxRenameableComboBox {
            id: snapshotCombo
            objectName: "snapshotCombo"
            anchors.verticalCenter: parent.verticalCenter
            width: 180
            height: 28
            visible: header.snapshotIndexProp !== null
            prop: header.snapshotIndexProp
            renameProp: header.renameSnapshotProp
            renameByDoubleClick: true
            visibleMenuItemsCount: 8
            dropdownItemHeight: 28
            model: QObjPropertyModel { prop: header.snapshotIndexProp }
        }
        Item { width: 24; height: 1 }
        KxFloatTextField {
            objectName: "tempoField"
            anchors.verticalCenter: parent.verticalCenter
            width: 64
            visible: header.tempoProp !== null
            prop: header.tempoProp
            decimals: 1
            horizontalAlignment: TextInput.AlignRight
            font.pointSize: 14
            onActiveFocusChanged: if (activeFocus) selectAll()
        }
        KxComboBox {
            objectName: "tempoSelect"
            anchors.verticalCenter: parent.verticalCenter
            width: 110
            height: 28
            visible: header.tempoSelectProp !== null
            prop: header.tempoSelectProp
            visibleMenuItemsCount: 3
            model: QObjPropertyModel { prop: header.tempoSelectProp }
        }
        KxButton {
            objectName: "tapButton"
            anchors.verticalCenter: parent.verticalCenter
            visible: header.tapProp !== null
            prop: header.tapProp
            text: qsTr("TAP")
            style: TapButtonStyle {}
        }
    }
}
