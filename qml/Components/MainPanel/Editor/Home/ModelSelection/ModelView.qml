import QtQuick 2.1
import QtQuick.Controls 1.0
import QtQuick.Layouts 1.0
import ControlLayer 1.0
import Orvex 1.0
import KxQmlControls 1.0
import "../../../../../Styles"

// The preview of the current choice, with Cancel while the selected block has a model.
Rectangle {
    id: view

    property QtObject colorScheme: null
    property QtObject selectedBlockIndexProp: ControlLayer.getProperty("/SignalFlow/SelectedBlockIndex")
    property QtObject categoryProp: ControlLayer.getProperty("/SignalFlow/CurrentCategory")
    property QtObject processorProp: ControlLayer.getProperty("/SignalFlow/CurrentProcessor")
    property QtObject modelIndexProp: ControlLayer.getProperty("/SignalFlow/CurrentModelIndex")
    property QtObject showModelListProp: ControlLayer.getProperty("/SignalFlow/ShowModelList")
    property QtObject saveSelectionProp: ControlLayer.getProperty("/SignalFlow/SaveCurrentModelSelection")
    readonly property string selectedBlockPath: {
        var index = selectedBlockIndexProp ? selectedBlockIndexProp.value : 0
        return "/SignalFlow/Dsp" + Math.floor(index / SignalFlowController.BlocksPerDsp) + "/Block"
                + (index % SignalFlowController.BlocksPerDsp)
    }
    property QtObject blockModelProp: ControlLayer.getProperty(selectedBlockPath + "/Model")
    readonly property bool blockHasModel: blockModelProp !== null && blockModelProp.string !== ""
    readonly property string category: categoryProp ? categoryProp.string : ""
    readonly property string processor: processorProp ? processorProp.string : ""
    readonly property int modelIndex: modelIndexProp ? modelIndexProp.value : -1
    // Counts the list's changes, so that the choice is read again after each.
    property int modelsRevision: 0
    readonly property var chosen: {
        var revision = modelsRevision
        var rows = ModelsModel.rowCount()
        return modelIndex >= 0 && modelIndex < rows ? ModelsModel.get(modelIndex) : null
    }
    readonly property string chosenName: chosen ? chosen.displayName : ""
    readonly property alias cancelButton: cancel

    color: colorScheme ? colorScheme.modelSelection.previewBackgroundColor : "#0d0d0d"

    Connections {
        target: ModelsModel
        ignoreUnknownSignals: true
        function onModelReset() { ++view.modelsRevision }
        function onRowsInserted() { ++view.modelsRevision }
        function onRowsRemoved() { ++view.modelsRevision }
        function onDataChanged() { ++view.modelsRevision }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 8
        spacing: 8

        Button {
            id: cancel
            objectName: "cancelButton"
            Layout.preferredHeight: 32
            Layout.preferredWidth: 100
            Layout.alignment: Qt.AlignRight
            enabled: view.blockHasModel
            text: view.blockHasModel ? qsTr("Cancel") : ""
            style: DefaultOrvexButtonStyle {}
            onClicked: {
                if (view.saveSelectionProp)
                    view.saveSelectionProp.state = false
                if (view.showModelListProp)
                    view.showModelListProp.state = false
            }
        }

        RowLayout {
            spacing: 6
            Image {
                objectName: "categoryImage"
                Layout.preferredWidth: 24
                Layout.preferredHeight: 24
                fillMode: Image.PreserveAspectFit
                source: view.category === "" ? ""
                        : "../../../../../../images/FX_QX_Category_%1.png".arg(view.category.replace("/", ""))
            }
            Text {
                objectName: "categoryName"
                text: view.category
                color: view.colorScheme ? view.colorScheme.categoryColor(view.category) : "#ffffff"
            }
            Image {
                objectName: "processorImage"
                Layout.preferredWidth: 24
                Layout.preferredHeight: 24
                fillMode: Image.PreserveAspectFit
                source: view.processor === "" ? ""
                        : "../../../../../../images/FX_QX_Processor_%1.png".arg(view.processor)
            }
            Text {
                objectName: "processorName"
                text: view.processor
                color: view.colorScheme ? view.colorScheme.modelSelection.textColor : "#ffffff"
            }
        }

        Text {
            objectName: "modelName"
            Layout.fillWidth: true
            text: view.chosenName
            color: view.colorScheme ? view.colorScheme.modelSelection.textColor : "#ffffff"
            font.pointSize: OrvexScriptRoot.getDpiIndependentFontSize(14)
            elide: Text.ElideRight
        }

        Image {
            objectName: "modelImage"
            Layout.fillWidth: true
            Layout.fillHeight: true
            fillMode: Image.PreserveAspectFit
            source: view.chosen && view.chosen.displayImage ? "../../../../../../images/models/" + view.chosen.displayImage : ""
        }
    }
}
