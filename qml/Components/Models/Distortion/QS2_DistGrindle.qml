// Made by tools/catalogue/gen-catalogue.py from its model table: change the table, not this file.
import QtQuick 2.1
import QtQuick.Controls 1.0
import QtQuick.Layouts 1.0
import ControlLayer 1.0
import KxQmlControls 1.0
import "../../../Styles"

// Grindle: each parameter's control, bound by its symbol to the block at selectedBlockPath.
Column {
    id: modelPanel

    spacing: 1
    width: availableWidth

    KxSlider {
        objectName: "Gain"
        anchors.left: parent.left
        anchors.right: parent.right
        height: 45
        prop: ControlLayer.getProperty(selectedBlockPath + "/Gain")
        style: OrvexEQSliderStyle { grooveColor: root.colorScheme.modelCategoryItems.distortion.controls.sliderGrooveColor; grooveFilledColor: root.colorScheme.modelCategoryItems.distortion.controls.sliderGrooveFilledColor; handleColor: root.colorScheme.modelCategoryItems.distortion.controls.sliderHandleColor }
    }
    KxSlider {
        objectName: "Tone"
        anchors.left: parent.left
        anchors.right: parent.right
        height: 45
        prop: ControlLayer.getProperty(selectedBlockPath + "/Tone")
        style: OrvexEQSliderStyle { grooveColor: root.colorScheme.modelCategoryItems.distortion.controls.sliderGrooveColor; grooveFilledColor: root.colorScheme.modelCategoryItems.distortion.controls.sliderGrooveFilledColor; handleColor: root.colorScheme.modelCategoryItems.distortion.controls.sliderHandleColor }
    }
    KxDiscreteSlider {
        objectName: "Level"
        anchors.left: parent.left
        anchors.right: parent.right
        height: 45
        prop: ControlLayer.getProperty(selectedBlockPath + "/Level")
        style: OrvexDiscreteSliderStyle { grooveColor: root.colorScheme.modelCategoryItems.distortion.controls.sliderGrooveColor; grooveFilledColor: root.colorScheme.modelCategoryItems.distortion.controls.sliderGrooveFilledColor; handleColor: root.colorScheme.modelCategoryItems.distortion.controls.sliderHandleColor }
    }
}
