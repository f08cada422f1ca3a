import QtQuick 2.1
import QtQuick.Controls 1.2
import QtQuick.Layouts 1.0
import Orvex 1.0
import KxQmlControls 1.0
import ControlLayer 1.0

// The "Controller Assign" page: the header, the left panel and the block's assignments, turned
// over to the second model's while the block shows its secondary assignments.
AssignmentInspector {
    id: inspector

    property QtObject secondaryVisibleProp: ControlLayer.getProperty(selectedBlockPath + "/IsSecondaryAssignmentsVisible")
    readonly property bool flipped: hasSecondaryModel && secondaryVisibleProp !== null && secondaryVisibleProp.state
    readonly property alias flipable: flipable
    readonly property alias frontLoader: frontLoader
    readonly property alias backLoader: backLoader

    singleBlockLeftPanel: ControllerAssignSingleBlockLeftPanel {
        modelName: inspector.model
        isInput: inspector.isInput
        isOutput: inspector.isOutput
        inputIndex: inspector.inputProp ? inspector.inputProp.value : -1
        outputIndex: inspector.outputProp ? inspector.outputProp.value : -1
    }
    dualBlockLeftPanel: ControllerAssignDualBlockLeftPanel {
        blockPath: inspector.selectedBlockPath
        modelName: inspector.model
        secondaryModelName: inspector.secondaryModel
    }

    Flipable {
        id: flipable
        objectName: "flipable"
        anchors.fill: parent

        front: ScrollView {
            id: frontScroll
            anchors.fill: parent
            enabled: !inspector.flipped
            horizontalScrollBarPolicy: Qt.ScrollBarAlwaysOff
            Loader {
                id: frontLoader
                objectName: "frontLoader"
                source: "ControllerAssign.qml"
                onLoaded: {
                    item.colorScheme = Qt.binding(function () { return inspector.colorScheme })
                    item.selectedBlockPath = Qt.binding(function () { return inspector.selectedBlockPath })
                    item.availableWidth = Qt.binding(function () { return frontScroll.viewport.width })
                    item.availableHeight = Qt.binding(function () { return frontScroll.viewport.height })
                    item.modelDisplayName = Qt.binding(function () { return inspector.modelDisplayName })
                }
            }
        }
        back: ScrollView {
            id: backScroll
            anchors.fill: parent
            enabled: inspector.flipped
            horizontalScrollBarPolicy: Qt.ScrollBarAlwaysOff
            Loader {
                id: backLoader
                objectName: "backLoader"
                active: inspector.hasSecondaryModel
                source: "ControllerAssign.qml"
                onLoaded: {
                    item.colorScheme = Qt.binding(function () { return inspector.colorScheme })
                    item.selectedBlockPath = Qt.binding(function () { return inspector.secondaryBlockPath })
                    item.availableWidth = Qt.binding(function () { return backScroll.viewport.width })
                    item.availableHeight = Qt.binding(function () { return backScroll.viewport.height })
                    item.modelDisplayName = Qt.binding(function () { return inspector.secondaryModelDisplayName })
                }
            }
        }

        transform: Rotation {
            id: rotation
            origin.x: flipable.width / 2
            origin.y: flipable.height / 2
            axis.x: 0
            axis.y: 1
            axis.z: 0
            angle: 0
        }
        states: State {
            name: "back"
            when: inspector.flipped
            PropertyChanges { target: rotation; angle: 180 }
        }
        transitions: Transition {
            NumberAnimation { target: rotation; property: "angle"; duration: 400 }
        }
    }
}
