import QtQuick 2.1
import QtQuick.Controls 1.0
import ControlLayer 1.0
import KxQmlControls 1.0
import "../../../Styles"

// The crossover split: its frequency and which path takes the highs.
Column {
    id: modelPanel


    spacing: 1
    width: availableWidth

    KxSlider {
        objectName: "Frequency"
        anchors.left: parent.left
        anchors.right: parent.right
        height: 45
        prop: ControlLayer.getProperty(selectedBlockPath + "/Frequency")
        style: OrvexEQSliderStyle { grooveColor: root.colorScheme.modelCategoryItems.split.controls.sliderGrooveColor; grooveFilledColor: root.colorScheme.modelCategoryItems.split.controls.sliderGrooveFilledColor; handleColor: root.colorScheme.modelCategoryItems.split.controls.sliderHandleColor }
    }
    KxCheckBox {
        objectName: "Reverse"
        anchors.left: parent.left
        anchors.right: parent.right
        height: 45
        prop: ControlLayer.getProperty(selectedBlockPath + "/Reverse")
        text: prop ? prop.displayName : ""
        style: OrvexTitledOnOffCheckBoxButtonStyle { onColor: root.colorScheme.modelCategoryItems.split.controls.sliderHandleColor }
    }
}
