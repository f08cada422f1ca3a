import QtQuick 2.1
import QtQuick.Controls 1.2
import QtQuick.Layouts 1.0
import Orvex 1.0
import KxQmlControls 1.0
import ControlLayer 1.0
import "../../../../Styles"

// One picture button per model of the block; the checked one chooses whose assignments are
// edited, through the block's IsSecondaryAssignmentsVisible.
Rectangle {
    id: dualPanel

    property string blockPath: ""
    property string modelName: ""
    property string secondaryModelName: ""
    property bool bothChecked: false
    property QtObject secondaryVisibleProp: ControlLayer.getProperty(blockPath + "/IsSecondaryAssignmentsVisible")
    readonly property bool secondaryChecked: secondaryVisibleProp !== null && secondaryVisibleProp.state
    readonly property alias primaryButton: primary
    readonly property alias secondaryButton: secondary

    function image(name) {
        if (name === "" || typeof ModelDefinitions === "undefined" || !ModelDefinitions)
            return ""
        var file = ModelDefinitions.displayImage(name)
        return file !== "" ? "../../../../../images/models/" + file : ""
    }
    function show(secondaryAssignments) {
        if (secondaryVisibleProp)
            secondaryVisibleProp.state = secondaryAssignments
    }

    color: "#000000"

    Column {
        anchors.fill: parent
        Button {
            id: primary
            objectName: "primaryButton"
            width: parent.width
            height: parent.height / 2
            checkable: true
            enabled: !dualPanel.bothChecked
            checked: dualPanel.bothChecked || !dualPanel.secondaryChecked
            style: ImageButtonStyle { source: dualPanel.image(dualPanel.modelName) }
            onClicked: {
                dualPanel.show(false)
                checked = Qt.binding(function () { return dualPanel.bothChecked || !dualPanel.secondaryChecked })
            }
            Rectangle {
                anchors.fill: parent
                color: "transparent"
                border.width: 2
                border.color: "#00aaff"
                visible: primary.checked && !dualPanel.bothChecked
            }
        }
        Button {
            id: secondary
            objectName: "secondaryButton"
            width: parent.width
            height: parent.height / 2
            checkable: true
            enabled: !dualPanel.bothChecked
            checked: dualPanel.bothChecked || dualPanel.secondaryChecked
            style: ImageButtonStyle { source: dualPanel.image(dualPanel.secondaryModelName) }
            onClicked: {
                dualPanel.show(true)
                checked = Qt.binding(function () { return dualPanel.bothChecked || dualPanel.secondaryChecked })
            }
            Rectangle {
                anchors.fill: parent
                color: "transparent"
                border.width: 2
                border.color: "#00aaff"
                visible: secondary.checked && !dualPanel.bothChecked
            }
        }
    }
}
