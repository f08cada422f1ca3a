import QtQuick 2.1
import QtQuick.Controls 1.2
import QtQuick.Layouts 1.0
import Orvex 1.0
import KxQmlControls 1.0
import ControlLayer 1.0
import "../../../../Styles"

// What both assignment pages share: the selected block's paths, the header row with the category
// button and the title, and the left panel; the page's editor area is its content.
ColumnLayout {
    id: page

    property QtObject colorScheme: null
    property Component singleBlockLeftPanel: null
    property Component dualBlockLeftPanel: null
    default property alias content: editorArea.data
    readonly property alias editorArea: editorArea
    readonly property alias categoryButton: categoryButton
    readonly property alias title: title
    readonly property alias leftPanel: leftPanel

    property QtObject selectedBlockIndexProp: ControlLayer.getProperty("/SignalFlow/SelectedBlockIndex")
    property QtObject editorViewProp: ControlLayer.getProperty("/View/EditorViewIndex")
    property QtObject showModelListProp: ControlLayer.getProperty("/SignalFlow/ShowModelList")
    property QtObject saveCurrentModelSelectionProp: ControlLayer.getProperty("/SignalFlow/SaveCurrentModelSelection")
    readonly property int selectedBlockIndex: selectedBlockIndexProp ? selectedBlockIndexProp.value : 0
    readonly property bool isInput: selectedBlockIndex >= SignalFlowController.Dsp0InputABlockIndex
                                    && selectedBlockIndex <= SignalFlowController.Dsp1InputBBlockIndex
    readonly property bool isOutput: selectedBlockIndex >= SignalFlowController.Dsp0OutputABlockIndex
                                     && selectedBlockIndex <= SignalFlowController.Dsp1OutputBBlockIndex
    readonly property string selectedBlockPath: blockPath(selectedBlockIndex)
    readonly property string secondaryBlockPath: selectedBlockPath + "/Cab"

    property QtObject modelProp: ControlLayer.getProperty(selectedBlockPath + "/Model")
    property QtObject secondaryModelProp: ControlLayer.getProperty(secondaryBlockPath + "/Model")
    property QtObject stereoProp: ControlLayer.getProperty(selectedBlockPath + "/IsStereo")
    property QtObject inputProp: ControlLayer.getProperty(selectedBlockPath + "/@input")
    property QtObject outputProp: ControlLayer.getProperty(selectedBlockPath + "/@output")
    readonly property string model: modelProp ? modelProp.string : ""
    readonly property string secondaryModel: secondaryModelProp ? secondaryModelProp.string : ""
    readonly property bool hasModel: model !== ""
    readonly property bool hasSecondaryModel: secondaryModel !== ""
    readonly property bool catalogue: typeof ModelDefinitions !== "undefined" && ModelDefinitions !== null
    readonly property string modelDisplayName: catalogue && hasModel ? ModelDefinitions.displayName(model) : ""
    readonly property string secondaryModelDisplayName: catalogue && hasSecondaryModel
                                                        ? ModelDefinitions.displayName(secondaryModel) : ""

    // The path of the block at a selection index: inputs, outputs, splits and joins by name.
    function blockPath(index) {
        switch (index) {
        case SignalFlowController.Dsp0JoinBlockIndex: return "/SignalFlow/Dsp0/Join"
        case SignalFlowController.Dsp1JoinBlockIndex: return "/SignalFlow/Dsp1/Join"
        case SignalFlowController.Dsp0SplitBlockIndex: return "/SignalFlow/Dsp0/Split"
        case SignalFlowController.Dsp1SplitBlockIndex: return "/SignalFlow/Dsp1/Split"
        case SignalFlowController.Dsp0InputABlockIndex: return "/SignalFlow/Dsp0/Input0"
        case SignalFlowController.Dsp0InputBBlockIndex: return "/SignalFlow/Dsp0/Input1"
        case SignalFlowController.Dsp1InputABlockIndex: return "/SignalFlow/Dsp1/Input0"
        case SignalFlowController.Dsp1InputBBlockIndex: return "/SignalFlow/Dsp1/Input1"
        case SignalFlowController.Dsp0OutputABlockIndex: return "/SignalFlow/Dsp0/Output0"
        case SignalFlowController.Dsp0OutputBBlockIndex: return "/SignalFlow/Dsp0/Output1"
        case SignalFlowController.Dsp1OutputABlockIndex: return "/SignalFlow/Dsp1/Output0"
        case SignalFlowController.Dsp1OutputBBlockIndex: return "/SignalFlow/Dsp1/Output1"
        }
        return "/SignalFlow/Dsp%1/Block%2".arg(Math.floor(index / SignalFlowController.BlocksPerDsp))
                                           .arg(index % SignalFlowController.BlocksPerDsp)
    }
    function listImage(list, value) {
        return list !== undefined && list !== null && value >= 0 && value < list.length ? list[value] : ""
    }
    function categoryImage() {
        if (!hasModel)
            return ""
        if (model === "QS2_AppDSPFlow1Input" || model === "QS2_AppDSPFlow2Input") {
            var input = colorScheme ? listImage(colorScheme.inputImages, inputProp ? inputProp.value : -1) : ""
            return input !== "" ? "../../../../../images/io/" + input : ""
        }
        if (model === "QS2_AppDSPFlowOutput") {
            var output = colorScheme ? listImage(colorScheme.outputImages, outputProp ? outputProp.value : -1) : ""
            return output !== "" ? "../../../../../images/io/" + output : ""
        }
        var image = catalogue ? ModelDefinitions.categoryDisplayImage(model, secondaryModel) : ""
        return image !== "" ? "../../../../../images/" + image : ""
    }
    // Back to the home tab; for one of the 32 block slots, with the model list open.
    function openModelList() {
        if (editorViewProp)
            editorViewProp.value = 0
        if (selectedBlockIndex < 0 || selectedBlockIndex >= SignalFlowController.BlocksCount)
            return
        if (saveCurrentModelSelectionProp)
            saveCurrentModelSelectionProp.state = true
        if (showModelListProp)
            showModelListProp.state = true
    }

    spacing: 0

    RowLayout {
        Layout.fillWidth: true
        Layout.fillHeight: false
        Layout.preferredHeight: 45
        spacing: 0

        Button {
            id: categoryButton
            objectName: "categoryButton"
            Layout.preferredWidth: 160
            Layout.fillHeight: true
            enabled: page.hasModel
            text: page.catalogue && page.hasModel ? ModelDefinitions.categoryDisplayName(page.model, page.secondaryModel) : ""
            style: BlockInspectorCategoryButtonStyle {
                selected: true
                categoryColor: page.catalogue && page.hasModel ? ModelDefinitions.categoryDisplayColor(page.model) : "#ffffff"
            }
            onClicked: page.openModelList()

            Image {
                objectName: "categoryImage"
                anchors.left: parent.left
                anchors.leftMargin: 6
                anchors.verticalCenter: parent.verticalCenter
                height: parent.height - 14
                width: height
                fillMode: Image.PreserveAspectFit
                source: page.categoryImage()
            }
            Text {
                objectName: "stereoMark"
                anchors.right: parent.right
                anchors.rightMargin: 6
                anchors.verticalCenter: parent.verticalCenter
                visible: page.stereoProp !== null && page.stereoProp.state
                text: "ST"
                font.pixelSize: 9
                font.bold: true
                color: "#000000"
            }
        }
        Rectangle {
            Layout.fillWidth: true
            Layout.fillHeight: true
            color: page.colorScheme ? page.colorScheme.editor.controller.backgroundColor : "#161616"
            Text {
                id: title
                objectName: "title"
                anchors.fill: parent
                anchors.leftMargin: 12
                verticalAlignment: Text.AlignVCenter
                elide: Text.ElideRight
                font.bold: true
                color: "#ffffff"
                text: {
                    if (page.isInput)
                        return page.inputProp ? page.inputProp.string : ""
                    if (page.isOutput)
                        return page.outputProp ? page.outputProp.string : ""
                    return page.modelDisplayName
                           + (page.secondaryModelDisplayName !== "" ? " | " + page.secondaryModelDisplayName : "")
                }
            }
        }
    }

    RowLayout {
        Layout.fillWidth: true
        Layout.fillHeight: true
        spacing: 0

        Rectangle {
            Layout.preferredWidth: 160
            Layout.fillHeight: true
            color: page.colorScheme && page.colorScheme.blockInspector !== undefined
                   ? page.colorScheme.blockInspector.backgroundColor : "#1a1a1a"
            Loader {
                id: leftPanel
                objectName: "leftPanel"
                anchors.fill: parent
                sourceComponent: page.hasSecondaryModel ? page.dualBlockLeftPanel : page.singleBlockLeftPanel
            }
        }
        Item {
            id: editorArea
            objectName: "editorArea"
            Layout.fillWidth: true
            // Clear of the panel's focus frame.
            Layout.leftMargin: 6
            Layout.rightMargin: 8
            Layout.fillHeight: true
        }
    }
}
