// Made by tools/catalogue/gen-catalogue.py from its model table: change the table, not this file.
import QtQuick 2.1
import QtQuick.Controls 1.0
import QtQuick.Layouts 1.0
import ControlLayer 1.0
import KxQmlControls 1.0
import "../../../Styles"

// Studio Mic Preamp: each parameter's control, bound by its symbol to the block at selectedBlockPath.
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
        style: OrvexEQSliderStyle { grooveColor: root.colorScheme.modelCategoryItems.preamp.controls.sliderGrooveColor; grooveFilledColor: root.colorScheme.modelCategoryItems.preamp.controls.sliderGrooveFilledColor; handleColor: root.colorScheme.modelCategoryItems.preamp.controls.sliderHandleColor }
    }
    KxSlider {
        objectName: "LowCut"
        anchors.left: parent.left
        anchors.right: parent.right
        height: 45
        prop: ControlLayer.getProperty(selectedBlockPath + "/LowCut")
        style: OrvexEQSliderStyle { grooveColor: root.colorScheme.modelCategoryItems.preamp.controls.sliderGrooveColor; grooveFilledColor: root.colorScheme.modelCategoryItems.preamp.controls.sliderGrooveFilledColor; handleColor: root.colorScheme.modelCategoryItems.preamp.controls.sliderHandleColor }
    }
    KxSlider {
        objectName: "Level"
        anchors.left: parent.left
        anchors.right: parent.right
        height: 45
        prop: ControlLayer.getProperty(selectedBlockPath + "/Level")
        style: OrvexEQSliderStyle { grooveColor: root.colorScheme.modelCategoryItems.preamp.controls.sliderGrooveColor; grooveFilledColor: root.colorScheme.modelCategoryItems.preamp.controls.sliderGrooveFilledColor; handleColor: root.colorScheme.modelCategoryItems.preamp.controls.sliderHandleColor }
    }
}
