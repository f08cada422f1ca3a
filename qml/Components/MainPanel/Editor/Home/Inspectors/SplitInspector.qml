import QtQuick 2.1
import QtQuick.Controls 1.0
import QtQuick.Layouts 1.0
import Orvex 1.0
import ControlLayer 1.0
import KxQmlControls 1.0
import "../../../../../Styles"
import "InspectorSelection.js" as Selection

// The inspector of a DSP's split: the split kind, its on/off switch and the split's panel.
Rectangle {
    id: inspector
    objectName: "splitInspector"

    readonly property QtObject selectedBlockIndexProp: ControlLayer.getProperty("/SignalFlow/SelectedBlockIndex")
    readonly property int selectedBlockIndex: selectedBlockIndexProp ? selectedBlockIndexProp.value : -1
    readonly property string controllerPath: Selection.splitNumber(selectedBlockIndex) >= 0 ? Selection.controllerPath(selectedBlockIndex) : ""
    function lookup(name) { return controllerPath !== "" ? ControlLayer.getProperty(controllerPath + "/" + name) : null }
    readonly property QtObject modelIndexProp: lookup("ModelIndex")
    readonly property QtObject activeProp: lookup("Active")
    readonly property QtObject bypassProp: lookup("Bypass")
    readonly property QtObject modelProp: lookup("Model")
    readonly property string model: modelProp ? modelProp.string : ""
    readonly property bool active: activeProp !== null && activeProp.state
    readonly property alias kindComboBox: kindComboBox
    readonly property alias bypassCheckBox: bypassCheckBox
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
                text: qsTr("Split")
                style: BlockInspectorCategoryButtonStyle {
                    textColor: root.colorScheme.splitInspector.textColor
                    disabledTextColor: root.colorScheme.splitInspector.textColor
                    image: "qrc:/images/FX_QX_Category_Split.png"
                }
            }
            KxComboBox {
                id: kindComboBox
                objectName: "kindComboBox"
                width: header.width - 161 - (bypassCheckBox.visible ? 46 : 0)
                height: 45
                prop: inspector.modelIndexProp
                enabled: prop !== null && prop.enabled && inspector.active
                model: QObjPropertyModel { prop: inspector.modelIndexProp }
                visibleMenuItemsCount: 8
                dropdownItemHeight: 28
                style: ModelSelectionComboBoxStyle { backgroundColor: root.colorScheme.splitInspector.backgroundColor }
            }
            KxCheckBox {
                id: bypassCheckBox
                objectName: "bypassCheckBox"
                width: 45
                height: 45
                prop: inspector.bypassProp
                enabled: prop !== null && prop.enabled && inspector.active
                visible: inspector.model !== "QS2_AppDSPFlowSplitY"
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
                color: root.colorScheme.splitInspector.backgroundColor
                Image {
                    objectName: "splitImage"
                    anchors.fill: parent
                    fillMode: Image.Pad
                    source: "qrc:/images/models/FX_QX_Split.png"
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
                    source: Selection.fixedPanelPath("Split", inspector.model)
                }
            }
        }
    }
}
