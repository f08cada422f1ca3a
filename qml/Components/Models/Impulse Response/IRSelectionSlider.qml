import QtQuick 2.1
import QtQuick.Controls 1.0
import ControlLayer 1.0
import KxQmlControls 1.0
import "../../../Styles"

// The impulse-response choice of a block: a stepped slider over the unit's slots, labelled with
// the slots' numbers and names, that also takes a slot dragged from the impulse-response list.
Item {
    id: selector

    property QtObject prop: null
    readonly property QtObject irsProp: ControlLayer.getProperty("/IR/IRs")
    readonly property QtObject dragTypesProp: ControlLayer.getProperty("/View/ActiveDragTypes")
    readonly property color handleColor: root.colorScheme.modelCategoryItems.impulseResponse.controls.sliderHandleColor
    readonly property bool dragging: dragTypesProp !== null && dragTypesProp.stringList.indexOf("ORVEXIR") >= 0
    readonly property alias slider: slider
    readonly property alias overlay: overlay

    // Element i names slot i, counted from 1 as the unit's front panel does.
    function rebuild() {
        if (!prop || !irsProp)
            return
        var names = irsProp.stringList
        var texts = []
        for (var i = 0; i < names.length; ++i)
            texts.push((i + 1) + " : " + names[i])
        prop.displayStrings = texts
    }
    // The dragged slot is the value of its entry. The parameter counts slots from its minimum,
    // so a 0-based parameter takes the slot itself and a 1-based one the slot + 1.
    function dropSlot(slot) {
        if (!prop || isNaN(slot) || slot < 0)
            return false
        var value = slot + prop.minimum
        if (value > prop.maximum)
            return false
        prop.value = value
        return true
    }

    onPropChanged: rebuild()
    Component.onCompleted: rebuild()
    Connections {
        target: selector.irsProp
        ignoreUnknownSignals: true
        function onStringListChanged() { selector.rebuild() }
    }

    KxDiscreteSlider {
        id: slider
        objectName: "slider"
        anchors.fill: parent
        prop: selector.prop
        style: OrvexDiscreteSliderStyle {
            grooveColor: root.colorScheme.modelCategoryItems.impulseResponse.controls.sliderGrooveColor
            grooveFilledColor: root.colorScheme.modelCategoryItems.impulseResponse.controls.sliderGrooveFilledColor
            handleColor: selector.handleColor
        }
    }
    DropArea {
        anchors.fill: parent
        keys: ["ORVEXIR"]
        onDropped: {
            if (drop.formats.indexOf("ORVEXIR") >= 0 && selector.dropSlot(parseInt(drop.getDataAsString("ORVEXIR"))))
                drop.accept()
        }
    }
    Rectangle {
        id: overlay
        objectName: "dropOverlay"
        anchors.fill: parent
        visible: selector.dragging
        color: Qt.rgba(0, 0, 0, 0.9)
        Rectangle {
            anchors.fill: parent
            color: "transparent"
            radius: 10
            border.width: 3
            border.color: selector.handleColor
            opacity: 0.5
        }
        Text {
            objectName: "dropText"
            anchors.centerIn: parent
            text: qsTr("You may drag and drop IRs here to select them")
            color: selector.handleColor
            font.family: "Roboto"
            font.bold: true
            font.pointSize: OrvexScriptRoot.getDpiIndependentFontSize(10)
        }
    }
}
