import QtQuick 2.1
import QtQuick.Controls 1.0
import ControlLayer 1.0
import KxQmlControls 1.0
import "../../../Styles"

// An output's pan, level and polarity.
Column {
    id: modelPanel


    spacing: 1
    width: availableWidth

    KxSlider {
        objectName: "Pan"
        anchors.left: parent.left
        anchors.right: parent.right
        height: 45
        prop: ControlLayer.getProperty(selectedBlockPath + "/Pan")
        style: OrvexEQBidirectionalSliderStyle { grooveColor: root.colorScheme.inputs.knobStrokeColor; grooveFilledColor: root.colorScheme.inputs.knobFillColor; handleColor: root.colorScheme.inputs.knobHandleColor }
    }
    KxSlider {
        objectName: "Level"
        anchors.left: parent.left
        anchors.right: parent.right
        height: 45
        prop: ControlLayer.getProperty(selectedBlockPath + "/Level")
        style: OrvexEQSliderStyle { grooveColor: root.colorScheme.inputs.knobStrokeColor; grooveFilledColor: root.colorScheme.inputs.knobFillColor; handleColor: root.colorScheme.inputs.knobHandleColor }
    }
    KxCheckBox {
        objectName: "Polarity"
        anchors.left: parent.left
        anchors.right: parent.right
        height: 45
        prop: ControlLayer.getProperty(selectedBlockPath + "/Polarity")
        text: prop ? prop.displayName : ""
        style: OrvexTitledOnOffCheckBoxButtonStyle { onColor: root.colorScheme.inputs.knobHandleColor }
    }
}
