import QtQuick 2.1
import QtQuick.Controls 1.0
import QtQuick.Layouts 1.0
import Orvex 1.0
import ControlLayer 1.0
import KxQmlControls 1.0
import "../../../../../Styles"
import "InspectorSelection.js" as Selection

// The inspector of a path's output: the destination choice, its picture and the output panel.
Rectangle {
    id: inspector
    objectName: "outputInspector"

    readonly property QtObject selectedBlockIndexProp: ControlLayer.getProperty("/SignalFlow/SelectedBlockIndex")
    readonly property int selectedBlockIndex: selectedBlockIndexProp ? selectedBlockIndexProp.value : -1
    readonly property string controllerPath: Selection.outputNumber(selectedBlockIndex) >= 0 ? Selection.controllerPath(selectedBlockIndex) : ""
    function lookup(name) { return controllerPath !== "" ? ControlLayer.getProperty(controllerPath + "/" + name) : null }
    readonly property QtObject destinationProp: lookup("@output")
    readonly property QtObject availableProp: lookup("AvailableSelect")
    readonly property QtObject modelProp: lookup("Model")
    readonly property int destination: destinationProp ? destinationProp.value : 0
    // Destinations the unit refuses are listed only for the first DSP's outputs.
    readonly property bool showDisabledEntries: selectedBlockIndex === SignalFlowController.Dsp0OutputABlockIndex
                                               || selectedBlockIndex === SignalFlowController.Dsp0OutputBBlockIndex
    // "None" never shows; a refused destination shows only where refused ones are listed.
    function entryHeight(index) {
        if (index === 0 || (!showDisabledEntries && !destinationComboBox.isAvailable(index)))
            return 0
        return 28
    }
    readonly property alias destinationComboBox: destinationComboBox
    readonly property alias page: page

    color: root.colorScheme.editor.backgroundColor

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
                objectName: "titleButton"
                width: 160
                height: 45
                enabled: false
                text: qsTr("Output")
                style: BlockInspectorCategoryButtonStyle {
                    textColor: "#ffffff"
                    disabledTextColor: "#ffffff"
                    image: "qrc:/images/io/" + (root.colorScheme.outputImages[inspector.destination] || "None.png")
                }
            }
            KxComboBox {
                id: destinationComboBox
                objectName: "destinationComboBox"
                width: header.width - 161
                height: 45
                prop: inspector.destinationProp
                availableEntriesProp: inspector.availableProp
                model: QObjPropertyModel { prop: inspector.destinationProp }
                visibleMenuItemsCount: 8
                dropdownItemHeight: 28
                entryHeight: inspector.entryHeight
                style: ModelSelectionComboBoxStyle { backgroundColor: root.colorScheme.inputs.backgroundColor }
            }
        }
        Row {
            width: parent.width
            height: parent.height - header.height - parent.spacing
            spacing: 1
            Rectangle {
                width: 160
                height: parent.height
                color: "#202020"
                OutputImage {
                    objectName: "outputImage"
                    anchors.fill: parent
                    destination: inspector.destination
                }
            }
            ScrollView {
                id: scroll
                width: parent.width - 161
                height: parent.height
                horizontalScrollBarPolicy: Qt.ScrollBarAlwaysOff
                style: ModelSelectionScrollViewStyle {}
                Loader {
                    id: page
                    objectName: "page"
                    property string selectedBlockPath: inspector.controllerPath
                    x: 12
                    property real availableWidth: scroll.viewport.width - 24
                    source: Selection.fixedPanelPath("Output", inspector.modelProp ? inspector.modelProp.string : "")
                }
            }
        }
    }
}
