import QtQuick 2.1
import QtQuick.Controls 1.0
import QtQuick.Layouts 1.0
import ControlLayer 1.0
import Orvex 1.0

// The model column, shown once a processor is chosen. Return on the current row takes its model.
SelectionColumn {
    id: models
    objectName: "modelList"
    title: qsTr("Model")
    indexPath: "/SignalFlow/CurrentModelIndex"
    model: ModelsModel
    listWidth: 172
    centreCurrentOnLoad: true
    property QtObject processorIndexProp: ControlLayer.getProperty("/SignalFlow/CurrentProcessorIndex")
    property QtObject showModelListProp: ControlLayer.getProperty("/SignalFlow/ShowModelList")
    visible: processorIndexProp !== null && processorIndexProp.value !== -1

    // A model the limits allow goes into the selected block and the chooser closes.
    function take(row) {
        if (!row || !row.enabled)
            return
        chooseModel(row.modelName)
        if (showModelListProp)
            showModelListProp.state = false
    }

    Keys.onReturnPressed: take(list.currentItem)
    Keys.onEnterPressed: take(list.currentItem)

    delegate: ModelListViewDelegate {
        width: models.list.width
        colorScheme: models.colorScheme
        column: models
    }
}
