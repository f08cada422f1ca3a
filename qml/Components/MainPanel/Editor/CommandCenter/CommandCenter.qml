import QtQuick 2.5
import QtQuick.Controls 1.2
import QtQuick.Layouts 1.0
import KxQmlControls 1.0
import ControlLayer 1.0
import "../../../../Controls"
import "../../../../Styles"

// The command center: the shown slot's name and command menu, the 24 slot tiles in the unit's
// layout, and below them the command's parameters with, for the switches that have them, the
// custom label and the LED colour. Only the parameters scroll, unless the page is too short for
// the tiles and a row of them: then the whole page does.
Item {
    id: page

    property QtObject colorScheme: null
    readonly property QtObject colors: colorScheme ? colorScheme.commandCenter : null
    property QtObject currentNameProp: ControlLayer.getProperty("/CommandCenter/CurrentCommanderName")
    property QtObject currentIndexProp: ControlLayer.getProperty("/CommandCenter/CurrentCommanderIndex")
    property QtObject commandsListProp: ControlLayer.getProperty("/CommandCenter/CommandsList")
    readonly property string currentName: currentNameProp ? currentNameProp.string : ""
    readonly property int currentIndex: currentIndexProp ? currentIndexProp.value : 0
    readonly property string commanderPath: "/CommandCenter/" + currentName
    property QtObject commandProp: ControlLayer.getProperty(commanderPath + "/@command")
    property QtObject editableProp: ControlLayer.getProperty(commanderPath + "/CommandEditable")
    property QtObject availableCommandsProp: ControlLayer.getProperty(commanderPath + "/AvailableCommands")
    property QtObject availableProp: ControlLayer.getProperty(commanderPath + "/Available")
    readonly property int command: commandProp ? commandProp.value : 0
    readonly property string commandName: commandsListProp && command >= 0 && command < commandsListProp.stringList.length
                                          ? commandsListProp.stringList[command] : ""
    readonly property string pageSource: "Commands/" + commandName.replace(/\//g, "") + ".qml"
    // The toe switch and footswitches 1 to 5 and 7 to 11 take a label, the footswitches a colour.
    readonly property bool onColoredSwitch: (currentIndex >= 9 && currentIndex <= 13) || (currentIndex >= 18 && currentIndex <= 22)
    readonly property bool labelShown: command !== 0 && (currentIndex === 6 || onColoredSwitch)
    readonly property bool colorShown: command !== 0 && onColoredSwitch
    readonly property var slotNames: ["commandInst1", "commandInst2", "commandInst3", "commandInst4", "commandInst5",
        "commandInst6", "commandExpSwitch", "commandPellaneVol", "commandPellaneTone", "commandFS1", "commandFS2",
        "commandFS3", "commandFS4", "commandFS5", "commandFS6", "commandExpPedal1", "commandExpPedal2",
        "commandExpPedal3", "commandFS7", "commandFS8", "commandFS9", "commandFS10", "commandFS11", "commandFS12"]
    readonly property var slotLabels: [qsTr("Instant 1"), qsTr("Instant 2"), qsTr("Instant 3"), qsTr("Instant 4"),
        qsTr("Instant 5"), qsTr("Instant 6"), qsTr("EXP Toe Switch"), qsTr("Pellane Volume Knob"),
        qsTr("Pellane Tone Knob"), qsTr("Footswitch 1"), qsTr("Footswitch 2"), qsTr("Footswitch 3"),
        qsTr("Footswitch 4"), qsTr("Footswitch 5"), qsTr("Footswitch 6"), qsTr("EXP 1"), qsTr("EXP 2"), qsTr("EXP 3"),
        qsTr("Footswitch 7"), qsTr("Footswitch 8"), qsTr("Footswitch 9"), qsTr("Footswitch 10"),
        qsTr("Footswitch 11"), qsTr("Footswitch 12")]
    readonly property alias commandMenu: commandMenu
    readonly property alias commandPage: commandPage
    readonly property alias labelControl: labelControl
    readonly property alias colorControl: colorControl
    readonly property alias tiles: tiles
    readonly property alias pageScroll: pageScroll
    readonly property alias parameterScroll: scroll
    // Clear of the panel's focus frame and of the scroll bar.
    readonly property int sideMargin: 8
    readonly property int headerHeight: 45
    readonly property real fixedHeight: headerHeight + grid.implicitHeight + 2 * column.spacing
    readonly property int parameterRow: 45 + 1

    function headerImage(name) {
        if (name.indexOf("commandFS") === 0 || name === "commandExpSwitch")
            return "qrc:/images/command-footswitch.png"
        if (name.indexOf("commandInst") === 0)
            return "qrc:/images/command-instant.png"
        if (name.indexOf("commandPellane") === 0)
            return "qrc:/images/command-pellaneknob.png"
        return "qrc:/images/command-exppedal-sm.png"
    }
    function tile(name) {
        for (var i = 0; i < tiles.count; ++i) {
            if (tiles.itemAt(i).commanderName === name)
                return tiles.itemAt(i)
        }
        return null
    }

    ScrollView {
        id: pageScroll
        objectName: "commandPageScrollView"
        anchors.fill: parent
        horizontalScrollBarPolicy: Qt.ScrollBarAlwaysOff
        style: ModelSelectionScrollViewStyle {
            backgroundColor: page.colorScheme ? page.colorScheme.editor.backgroundColor : "#000000"
        }

        ColumnLayout {
            id: column
            width: pageScroll.viewport.width
            height: pageScroll.viewport.height >= page.fixedHeight + page.parameterRow
                    ? pageScroll.viewport.height : page.fixedHeight + content.height
            spacing: 1

            RowLayout {
                id: header
                Layout.fillWidth: true
                Layout.fillHeight: false
                Layout.preferredHeight: page.headerHeight
                spacing: 0

                KxButton {
                    objectName: "slotButton"
                    Layout.preferredWidth: 200
                    Layout.fillHeight: true
                    enabled: false
                    text: page.slotLabels[page.currentIndex] !== undefined ? page.slotLabels[page.currentIndex] : ""
                    style: BlockInspectorCategoryButtonStyle {
                        image: page.headerImage(page.currentName)
                    }
                }
                KxComboBox {
                    id: commandMenu
                    objectName: "commandMenu"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    prop: page.editableProp
                    availableEntriesProp: page.availableCommandsProp
                    model: QObjPropertyModel { prop: page.commandsListProp }
                    enabled: page.availableProp !== null && page.availableProp.state
                    visibleMenuItemsCount: page.availableCommandsProp ? page.availableCommandsProp.trueBitsCount : 0
                    dropdownItemHeight: 28
                    style: ModelSelectionComboBoxStyle {
                        showDisabledItems: false
                        backgroundColor: page.colorScheme ? page.colorScheme.blockInspector.backgroundColor : "#000000"
                    }
                }
            }

            GridLayout {
                id: grid
                objectName: "commanderGrid"
                Layout.fillWidth: true
                Layout.fillHeight: false
                columns: 9
                rowSpacing: 0
                columnSpacing: 0

                Repeater {
                    id: tiles
                    model: page.slotNames
                    delegate: Commander {
                        commanderName: modelData
                        colorScheme: page.colorScheme
                        Layout.fillWidth: true
                        Layout.preferredWidth: 10
                        Layout.preferredHeight: height
                        Layout.rowSpan: tall ? 2 : 1
                    }
                }
            }

            ScrollView {
                id: scroll
                objectName: "commandScrollView"
                Layout.fillWidth: true
                Layout.fillHeight: true
                horizontalScrollBarPolicy: Qt.ScrollBarAlwaysOff
                style: ModelSelectionScrollViewStyle {
                    backgroundColor: page.colorScheme ? page.colorScheme.editor.backgroundColor : "#000000"
                }

                Item {
                    width: scroll.viewport.width
                    height: content.height

                    Column {
                        id: content
                        x: page.sideMargin
                        width: parent.width - 2 * page.sideMargin
                        spacing: 1

                        Loader {
                            id: commandPage
                            objectName: "commandPage"
                            width: content.width
                            source: page.pageSource
                            onLoaded: {
                                item.commanderPath = Qt.binding(function () { return page.commanderPath })
                                item.availableWidth = Qt.binding(function () { return content.width })
                                item.colors = Qt.binding(function () { return page.colors })
                            }
                        }
                        FootswitchLabelControl {
                            id: labelControl
                            objectName: "labelControl"
                            width: content.width
                            height: 45
                            visible: page.labelShown
                            customLabelProp: ControlLayer.getProperty(page.commanderPath + "/Label")
                            defaultLabelProp: ControlLayer.getProperty(page.commanderPath + "/DefaultLabel")
                            removeActionProp: ControlLayer.getProperty(page.commanderPath + "/Remove")
                        }
                        KxDiscreteSlider {
                            id: colorControl
                            objectName: "colorControl"
                            width: content.width
                            height: 45
                            visible: page.colorShown
                            prop: ControlLayer.getProperty(page.commanderPath + "/Color")
                            style: OrvexDiscreteSliderStyle {
                                grooveColor: page.colors ? page.colors.sliderGrooveColor : "#171717"
                                grooveFilledColor: page.colors ? page.colors.sliderGrooveFilledColor : "#262626"
                                handleColor: page.colors ? page.colors.sliderHandleColor : "#686868"
                            }
                        }
                    }
                }
            }
        }
    }
}
