import QtQuick 2.1
import QtQuick.Controls 1.0
import QtQuick.Layouts 1.0
import Orvex 1.0
import ControlLayer 1.0
import KxQmlControls 1.0
import "../../../../../Styles"
import "../ModelSelection"
import "InspectorSelection.js" as Selection

// The inspector of a block slot: category, model and cab choice and the on/off switch above the
// model's picture and parameter panel; with a cab the panel flips to the cab's page.
Rectangle {
    id: inspector
    objectName: "blockInspector"

    property int flipDuration: 400

    readonly property QtObject selectedBlockIndexProp: ControlLayer.getProperty("/SignalFlow/SelectedBlockIndex")
    readonly property int selectedBlockIndex: selectedBlockIndexProp ? selectedBlockIndexProp.value : -1
    readonly property bool isBlock: Selection.isBlock(selectedBlockIndex)
    // One binding of the index alone, so that no lookup sees a new slot with an old kind.
    readonly property string blockPath: Selection.isBlock(selectedBlockIndex) ? Selection.controllerPath(selectedBlockIndex) : ""
    readonly property int dspIndex: isBlock ? Math.floor(selectedBlockIndex / SignalFlowController.BlocksPerDsp) : 0
    function lookup(path) { return blockPath !== "" ? ControlLayer.getProperty(path) : null }

    readonly property QtObject modelProp: lookup(blockPath + "/Model")
    readonly property QtObject modelEditableProp: lookup(blockPath + "/ModelEditable")
    readonly property QtObject isStereoProp: lookup(blockPath + "/IsStereo")
    readonly property QtObject bypassProp: lookup(blockPath + "/Bypass")
    readonly property QtObject isSecondaryModelVisibleProp: lookup(blockPath + "/IsSecondaryModelVisible")
    readonly property QtObject loadProp: lookup(blockPath + "/Load")
    readonly property QtObject cabModelProp: lookup(blockPath + "/Cab/Model")
    readonly property QtObject cabModelEditableProp: lookup(blockPath + "/Cab/ModelEditable")
    readonly property QtObject cabLoadProp: lookup(blockPath + "/Cab/Load")
    readonly property QtObject dspLoadProp: lookup("/SignalFlow/Dsp" + dspIndex + "/Load")
    readonly property QtObject showModelListProp: lookup("/SignalFlow/ShowModelList")
    readonly property QtObject saveCurrentModelSelectionProp: lookup("/SignalFlow/SaveCurrentModelSelection")
    readonly property QtObject currentModelIndexProp: lookup("/SignalFlow/CurrentModelIndex")
    readonly property QtObject currentSecondaryModelIndexProp: lookup("/SignalFlow/CurrentSecondaryModelIndex")

    readonly property string model: modelProp ? modelProp.string : ""
    readonly property string secondaryModel: cabModelProp ? cabModelProp.string : ""
    readonly property bool stereo: isStereoProp !== null && isStereoProp.state
    readonly property bool secondaryVisible: isSecondaryModelVisibleProp !== null && isSecondaryModelVisibleProp.state
    readonly property string pagePath: Selection.blockPanelPath(categoryOf(model), model)
    readonly property string secondaryPagePath: Selection.blockPanelPath(categoryOf(secondaryModel), secondaryModel)

    readonly property alias categoryButton: categoryButton
    readonly property alias modelComboBox: modelComboBox
    readonly property alias secondaryModelComboBox: secondaryModelComboBox
    readonly property alias bypassCheckBox: bypassCheckBox
    readonly property alias leftPanel: leftPanel
    readonly property alias flipable: flipable
    readonly property alias page: page
    readonly property alias secondaryPage: secondaryPage

    function categoryOf(name) { return name !== "" ? ModelDefinitions.categoryDisplayName(name, "") : "" }
    function setSecondaryVisible(on) {
        if (isSecondaryModelVisibleProp)
            isSecondaryModelVisibleProp.state = on
    }
    function entryAvailable(index) {
        var entry = ModelsModel.get(index)
        return !availability.refuses(entry.load, entry.displayName)
    }
    // A cab fits while the DSP's load without the current cab and with the entry stays at 90 or less.
    function secondaryEntryAvailable(index) {
        var entry = SecondaryModelsModel.get(index)
        var dspLoad = dspLoadProp ? dspLoadProp.value : 0
        var cabLoad = cabLoadProp ? cabLoadProp.value : 0
        return dspLoad - cabLoad + entry.load <= 90.0
    }
    // A chosen row loads its model unless the block has it already.
    function chooseModel(index, list, editableProp) {
        if (!editableProp || index < 0 || index >= list.rowCount())
            return
        var name = list.get(index).name
        if (name !== undefined && name !== editableProp.string)
            editableProp.string = name
    }

    color: root.colorScheme.editor.backgroundColor

    // The model browser's check: the list refuses what the browser refuses.
    ModelAvailabilityChecker {
        id: availability
    }

    Connections {
        target: inspector.modelProp
        ignoreUnknownSignals: true
        function onStringChanged() {
            modelComboBox.close()
            secondaryModelComboBox.close()
        }
    }

    Column {
        anchors.fill: parent
        spacing: 1

        Row {
            id: header
            width: parent.width
            height: 45
            spacing: 1
            z: 2

            KxButton {
                id: categoryButton
                objectName: "categoryButton"
                width: 160
                height: 45
                text: inspector.model !== "" ? ModelDefinitions.categoryDisplayName(inspector.model, inspector.secondaryModel) : ""
                readonly property string image: inspector.model !== ""
                                                ? "qrc:/images/" + ModelDefinitions.categoryDisplayImage(inspector.model, inspector.secondaryModel) : ""
                readonly property color textColor: inspector.model !== "" ? ModelDefinitions.categoryDisplayColor(inspector.model) : "#ffffff"
                readonly property bool stereoMarker: inspector.stereo
                style: BlockInspectorCategoryButtonStyle {
                    categoryColor: categoryButton.textColor
                    textColor: categoryButton.textColor
                    image: categoryButton.image
                    stereo: categoryButton.stereoMarker
                }
                onClicked: {
                    if (inspector.saveCurrentModelSelectionProp)
                        inspector.saveCurrentModelSelectionProp.state = true
                    if (inspector.showModelListProp)
                        inspector.showModelListProp.state = true
                }
            }
            KxComboBox {
                id: modelComboBox
                objectName: "modelComboBox"
                height: 45
                width: header.width - categoryButton.width - bypassCheckBox.width - header.spacing * 3
                       - (secondaryModelComboBox.visible ? secondaryModelComboBox.width + header.spacing : 0)
                prop: inspector.currentModelIndexProp
                valueIsRow: true
                model: ModelsModel
                visibleMenuItemsCount: 8
                dropdownItemHeight: 28
                entryEnabled: inspector.entryAvailable
                style: ModelSelectionComboBoxStyle { backgroundColor: root.colorScheme.blockInspector.backgroundColor }
                delegate: ModelEntry {
                    label: text
                    current: highlighted && index === modelComboBox.currentIndex
                    available: parent ? parent.available : true
                    hovered: highlighted && index !== modelComboBox.currentIndex
                    backgroundColor: root.colorScheme.blockInspector.backgroundColor
                    disabledColor: root.colorScheme.modelSelection.disabledModelColor
                }
                onActivated: {
                    inspector.setSecondaryVisible(false)
                    inspector.chooseModel(index, ModelsModel, inspector.modelEditableProp)
                }
            }
            KxComboBox {
                id: secondaryModelComboBox
                objectName: "secondaryModelComboBox"
                visible: inspector.secondaryModel !== ""
                height: 45
                width: visible ? Math.round((header.width - categoryButton.width - bypassCheckBox.width) / 2) : 0
                prop: inspector.currentSecondaryModelIndexProp
                valueIsRow: true
                // Its rows are made only for a block that shows the list.
                model: visible ? SecondaryModelsModel : null
                visibleMenuItemsCount: 8
                dropdownItemHeight: 28
                entryEnabled: inspector.secondaryEntryAvailable
                style: ModelSelectionComboBoxStyle { backgroundColor: root.colorScheme.blockInspector.backgroundColor }
                delegate: ModelEntry {
                    label: text
                    current: highlighted && index === secondaryModelComboBox.currentIndex
                    available: parent ? parent.available : true
                    hovered: highlighted && index !== secondaryModelComboBox.currentIndex
                    backgroundColor: root.colorScheme.blockInspector.backgroundColor
                    disabledColor: root.colorScheme.modelSelection.disabledModelColor
                }
                onActivated: {
                    inspector.setSecondaryVisible(true)
                    inspector.chooseModel(index, SecondaryModelsModel, inspector.cabModelEditableProp)
                }
            }
            KxCheckBox {
                id: bypassCheckBox
                objectName: "bypassCheckBox"
                width: 45
                height: 45
                prop: inspector.bypassProp
                visible: inspector.model !== "QS2_Looper"
                style: BypassCheckBoxStyle {}
            }
        }

        Row {
            width: parent.width
            height: parent.height - header.height - parent.spacing
            spacing: 1

            Rectangle {
                width: 160
                height: parent.height
                color: root.colorScheme.blockInspector.backgroundColor
                Loader {
                    id: leftPanel
                    objectName: "leftPanel"
                    anchors.fill: parent
                    property string model: inspector.model
                    property string secondaryModel: inspector.secondaryModel
                    property QtObject isSecondaryModelVisibleProp: inspector.isSecondaryModelVisibleProp
                    source: inspector.model === "" ? "" : inspector.secondaryModel !== "" ? "DualBlockLeftPanel.qml" : "SingleBlockLeftPanel.qml"
                }
            }

            Flipable {
                id: flipable
                objectName: "flipable"
                width: parent.width - 161
                height: parent.height
                readonly property bool flipped: inspector.secondaryVisible

                front: ScrollView {
                    id: frontScroll
                    anchors.fill: parent
                    enabled: !flipable.flipped
                    horizontalScrollBarPolicy: Qt.ScrollBarAlwaysOff
                    style: ModelSelectionScrollViewStyle {}
                    Loader {
                        id: page
                        objectName: "page"
                        x: 12
                        property string selectedBlockPath: inspector.blockPath
                        property real availableWidth: frontScroll.viewport.width - 24
                        property bool stereo: inspector.stereo
                        source: inspector.pagePath
                    }
                }
                back: ScrollView {
                    id: backScroll
                    anchors.fill: parent
                    enabled: flipable.flipped
                    horizontalScrollBarPolicy: Qt.ScrollBarAlwaysOff
                    style: ModelSelectionScrollViewStyle {}
                    Loader {
                        id: secondaryPage
                        objectName: "secondaryPage"
                        x: 12
                        property string selectedBlockPath: inspector.blockPath + "/Cab"
                        property real availableWidth: backScroll.viewport.width - 24
                        property bool stereo: inspector.stereo
                        source: inspector.secondaryPagePath
                    }
                }
                transform: Rotation {
                    id: rotation
                    origin.x: flipable.width / 2
                    origin.y: flipable.height / 2
                    axis.x: 0
                    axis.y: 1
                    axis.z: 0
                    angle: flipable.flipped ? 180 : 0
                    Behavior on angle {
                        NumberAnimation {
                            objectName: "flipAnimation"
                            duration: inspector.flipDuration
                        }
                    }
                }
            }
        }
    }
}
