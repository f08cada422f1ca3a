import QtQuick 2.5
import ControlLayer 1.0
import Orvex 1.0

// Below the signal flow: the inspector of the selected element, or the model browser for an empty
// block or while the browser is asked for.
Rectangle {
    id: home

    property QtObject colorScheme: null
    property QtObject selectedBlockIndexProp: ControlLayer.getProperty("/SignalFlow/SelectedBlockIndex")
    property QtObject showModelListProp: ControlLayer.getProperty("/SignalFlow/ShowModelList")
    readonly property int selectedIndex: selectedBlockIndexProp ? selectedBlockIndexProp.value : -1
    readonly property bool showModelList: showModelListProp !== null && showModelListProp.state
    property QtObject selectedModelProp: selectedIndex >= 0 && selectedIndex < SignalFlowController.BlocksCount
                                         ? ControlLayer.getProperty("/SignalFlow/Dsp"
                                                                    + Math.floor(selectedIndex / SignalFlowController.BlocksPerDsp)
                                                                    + "/Block" + (selectedIndex % SignalFlowController.BlocksPerDsp)
                                                                    + "/Model")
                                         : null
    readonly property string selectedModel: selectedModelProp ? selectedModelProp.string : ""
    readonly property string viewFile: fileFor(selectedIndex, showModelList, selectedModel)
    readonly property alias loader: loader

    // The file shown for a selection, empty for none.
    function fileFor(index, modelList, model) {
        if (index === -1)
            return ""
        if (modelList)
            return "ModelSelection/ModelSelectionView.qml"
        if (index >= SignalFlowController.Dsp0InputABlockIndex && index <= SignalFlowController.Dsp1InputBBlockIndex)
            return "Inspectors/InputInspector.qml"
        if (index >= SignalFlowController.Dsp0OutputABlockIndex && index <= SignalFlowController.Dsp1OutputBBlockIndex)
            return "Inspectors/OutputInspector.qml"
        if (index === SignalFlowController.Dsp0SplitBlockIndex || index === SignalFlowController.Dsp1SplitBlockIndex)
            return "Inspectors/SplitInspector.qml"
        if (index === SignalFlowController.Dsp0JoinBlockIndex || index === SignalFlowController.Dsp1JoinBlockIndex)
            return "Inspectors/JoinInspector.qml"
        if (index >= 0 && index < SignalFlowController.BlocksCount)
            return model !== "" ? "Inspectors/BlockInspector.qml" : "ModelSelection/ModelSelectionView.qml"
        return ""
    }

    color: colorScheme ? colorScheme.editor.backgroundColor : "#141414"

    Loader {
        id: loader
        objectName: "homeLoader"
        anchors.fill: parent
        source: home.viewFile !== "" ? Qt.resolvedUrl(home.viewFile) : ""
        onLoaded: if (item && item.hasOwnProperty("colorScheme")) item.colorScheme = Qt.binding(function () { return home.colorScheme })
    }
}
