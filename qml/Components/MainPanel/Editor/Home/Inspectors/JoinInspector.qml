import QtQuick 2.1
import QtQuick.Controls 1.0
import QtQuick.Layouts 1.0
import Orvex 1.0
import ControlLayer 1.0
import KxQmlControls 1.0
import "../../../../../Styles"
import "InspectorSelection.js" as Selection

// The inspector of a DSP's merge: its name and the merge mixer's panel for that DSP.
Rectangle {
    id: inspector
    objectName: "joinInspector"

    readonly property QtObject selectedBlockIndexProp: ControlLayer.getProperty("/SignalFlow/SelectedBlockIndex")
    readonly property int selectedBlockIndex: selectedBlockIndexProp ? selectedBlockIndexProp.value : -1
    readonly property bool isJoin: Selection.joinNumber(selectedBlockIndex) >= 0
    readonly property string controllerPath: isJoin ? Selection.controllerPath(selectedBlockIndex) : ""
    readonly property QtObject displayNameProp: isJoin ? ControlLayer.getProperty(controllerPath + "/ModelDisplayName") : null
    readonly property int dspIndex: selectedBlockIndex === SignalFlowController.Dsp0JoinBlockIndex ? 0 : 1
    readonly property alias nameText: nameText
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
            KxButton {
                objectName: "titleButton"
                width: 160
                height: 45
                enabled: false
                text: qsTr("Merge")
                style: BlockInspectorCategoryButtonStyle {
                    textColor: root.colorScheme.joinInspector.textColor
                    disabledTextColor: root.colorScheme.joinInspector.textColor
                    image: "qrc:/images/FX_QX_Category_Merge.png"
                }
            }
            Rectangle {
                width: header.width - 161
                height: 45
                color: root.colorScheme.joinInspector.backgroundColor
                Text {
                    id: nameText
                    objectName: "nameText"
                    anchors.left: parent.left
                    anchors.leftMargin: 12
                    anchors.verticalCenter: parent.verticalCenter
                    text: inspector.displayNameProp ? inspector.displayNameProp.string : ""
                    font.bold: true
                    font.pointSize: OrvexScriptRoot.getDpiIndependentFontSize(10)
                    color: root.colorScheme.editor.textColor
                }
            }
        }
        Row {
            width: parent.width
            height: parent.height - header.height - parent.spacing
            spacing: 1
            Rectangle {
                width: 160
                height: parent.height
                color: root.colorScheme.joinInspector.backgroundColor
                Image {
                    objectName: "joinImage"
                    anchors.fill: parent
                    fillMode: Image.Pad
                    source: "qrc:/images/models/FX_QX_Join.png"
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
                    property int dspIndex: inspector.dspIndex
                    source: inspector.isJoin ? Selection.joinPanelPath() : ""
                }
            }
        }
    }
}
