import QtQuick 2.1
import QtQuick.Controls 1.0
import QtQuick.Layouts 1.0
import Orvex 1.0
import ControlLayer 1.0
import KxQmlControls 1.0
import "../../../../../Styles"
import "InspectorSelection.js" as Selection

// The inspector of a path's input: the source choice, its picture and the input panel.
Rectangle {
    id: inspector
    objectName: "inputInspector"

    readonly property QtObject selectedBlockIndexProp: ControlLayer.getProperty("/SignalFlow/SelectedBlockIndex")
    readonly property int selectedBlockIndex: selectedBlockIndexProp ? selectedBlockIndexProp.value : -1
    readonly property string controllerPath: Selection.inputNumber(selectedBlockIndex) >= 0 ? Selection.controllerPath(selectedBlockIndex) : ""
    function lookup(name) { return controllerPath !== "" ? ControlLayer.getProperty(controllerPath + "/" + name) : null }
    readonly property QtObject inputProp: lookup("@input")
    readonly property QtObject availableProp: lookup("AvailableSelect")
    readonly property QtObject modelProp: lookup("Model")
    readonly property int source: inputProp ? inputProp.value : 0
    readonly property alias sourceComboBox: sourceComboBox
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
                text: qsTr("Input")
                style: BlockInspectorCategoryButtonStyle {
                    textColor: "#ffffff"
                    disabledTextColor: "#ffffff"
                    image: "qrc:/images/io/" + (root.colorScheme.inputImages[inspector.source] || "None.png")
                }
            }
            KxComboBox {
                id: sourceComboBox
                objectName: "sourceComboBox"
                width: header.width - 161
                height: 45
                prop: inspector.inputProp
                availableEntriesProp: inspector.availableProp
                model: QObjPropertyModel { prop: inspector.inputProp }
                visibleMenuItemsCount: 8
                dropdownItemHeight: 28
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
                InputImage {
                    objectName: "inputImage"
                    anchors.fill: parent
                    number: inspector.source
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
                    property bool showPellaneParameters: inspector.inputProp !== null && (inspector.source === 1 || inspector.source === 4)
                    property bool showGuitarInZParameter: inspector.inputProp !== null && (inspector.source === 1 || inspector.source === 2)
                    source: Selection.fixedPanelPath("Input", inspector.modelProp ? inspector.modelProp.string : "")
                }
            }
        }
    }
}
