import QtQuick 2.1
import QtQuick.Controls 1.2
import QtQuick.Layouts 1.0
import Orvex 1.0
import KxQmlControls 1.0
import ControlLayer 1.0
import "../ControllerAssign"

// The "Bypass Assign" page: the header, the left panel and the footswitch of the block; it
// always edits the primary block, with or without a second model.
AssignmentInspector {
    id: inspector

    readonly property alias editorLoader: loader

    singleBlockLeftPanel: FootswitchAssignSingleBlockLeftPanel {
        modelName: inspector.model
        isInput: inspector.isInput
        isOutput: inspector.isOutput
        inputIndex: inspector.inputProp ? inspector.inputProp.value : -1
        outputIndex: inspector.outputProp ? inspector.outputProp.value : -1
    }
    dualBlockLeftPanel: FootswitchAssignDualBlockLeftPanel {
        blockPath: inspector.selectedBlockPath
        modelName: inspector.model
        secondaryModelName: inspector.secondaryModel
    }

    ScrollView {
        id: scroll
        anchors.fill: parent
        horizontalScrollBarPolicy: Qt.ScrollBarAlwaysOff
        Loader {
            id: loader
            objectName: "editorLoader"
            source: "FootswitchAssign.qml"
            onLoaded: {
                item.colorScheme = Qt.binding(function () { return inspector.colorScheme })
                item.selectedBlockPath = Qt.binding(function () { return inspector.selectedBlockPath })
                item.availableWidth = Qt.binding(function () { return scroll.viewport.width })
            }
        }
    }
}
