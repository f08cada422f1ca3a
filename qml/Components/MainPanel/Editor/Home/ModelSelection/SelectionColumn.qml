import QtQuick 2.1
import QtQuick.Controls 1.0
import QtQuick.Layouts 1.0
import ControlLayer 1.0
import Orvex 1.0
import "../../../../../Styles"

// One column of the model chooser: a header over a non-flicking list whose current row is the
// signal flow's index property, both ways. Up and down move the property, clamped to the rows.
FocusScope {
    id: column

    property QtObject colorScheme: null
    property string title: ""
    property string indexPath: ""
    property alias model: list.model
    property alias delegate: list.delegate
    property alias list: list
    property alias listWidth: list.width
    property bool centreCurrentOnLoad: false
    property QtObject indexProp: ControlLayer.getProperty(indexPath)
    property QtObject selectedBlockIndexProp: ControlLayer.getProperty("/SignalFlow/SelectedBlockIndex")
    readonly property string selectedBlockPath: {
        var index = selectedBlockIndexProp ? selectedBlockIndexProp.value : 0
        return "/SignalFlow/Dsp" + Math.floor(index / SignalFlowController.BlocksPerDsp) + "/Block"
                + (index % SignalFlowController.BlocksPerDsp)
    }

    // Writes a model id into the selected block; the empty id removes its model.
    function chooseModel(modelName) {
        var editable = ControlLayer.getProperty(selectedBlockPath + "/ModelEditable")
        if (editable)
            editable.string = modelName
    }

    function setIndex(index) {
        if (!indexProp || list.count === 0)
            return
        indexProp.value = Math.max(0, Math.min(list.count - 1, index))
    }
    // The current row's delegate takes the focus.
    function focusCurrent() {
        list.forceActiveFocus()
        if (list.currentItem)
            list.currentItem.forceActiveFocus()
    }

    Keys.onUpPressed: setIndex(list.currentIndex - 1)
    Keys.onDownPressed: setIndex(list.currentIndex + 1)

    Rectangle {
        id: header
        anchors.left: parent.left
        anchors.right: parent.right
        height: 32
        color: column.colorScheme ? column.colorScheme.modelSelection.headerBackgroundColor : "#1f1f1f"
        Text {
            objectName: "header"
            anchors.fill: parent
            anchors.leftMargin: 8
            verticalAlignment: Text.AlignVCenter
            text: column.title
            color: column.colorScheme ? column.colorScheme.modelSelection.headerTextColor : "#b0b0b0"
            font.bold: true
        }
    }

    Rectangle {
        anchors.top: header.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        color: column.colorScheme ? column.colorScheme.modelSelection.backgroundColor : "#141414"

        ScrollView {
            id: scroll
            anchors.fill: parent
            horizontalScrollBarPolicy: Qt.ScrollBarAlwaysOff
            style: ModelSelectionScrollViewStyle {}

            ListView {
                id: list
                objectName: "list"
                width: scroll.viewport.width
                interactive: false
                boundsBehavior: Flickable.StopAtBounds
                focus: true
                currentIndex: column.indexProp ? column.indexProp.value : -1
                highlightFollowsCurrentItem: false

                Component.onCompleted: {
                    if (!column.centreCurrentOnLoad)
                        return
                    positionViewAtBeginning()
                    if (currentIndex >= 0)
                        positionViewAtIndex(currentIndex, ListView.Center)
                }
            }
        }
    }

    Connections {
        target: column.indexProp
        ignoreUnknownSignals: true
        function onValueChanged() {
            if (list.currentIndex !== column.indexProp.value)
                list.currentIndex = column.indexProp.value
        }
    }
    Binding {
        target: column.indexProp
        property: "value"
        value: list.currentIndex
        when: column.indexProp !== null
    }
}
