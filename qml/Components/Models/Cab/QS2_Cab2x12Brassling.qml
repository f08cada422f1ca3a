// Made by tools/catalogue/gen-catalogue.py from its model table: change the table, not this file.
import QtQuick 2.1
import QtQuick.Controls 1.0
import QtQuick.Layouts 1.0
import ControlLayer 1.0
import KxQmlControls 1.0
import "../../../Styles"

// 2x12 Brassling: each parameter's control, bound by its symbol to the block at selectedBlockPath.
Column {
    id: modelPanel

    spacing: 1
    width: availableWidth

    KxDiscreteSlider {
        objectName: "@mic"
        anchors.left: parent.left
        anchors.right: parent.right
        height: 45
        prop: ControlLayer.getProperty(selectedBlockPath + "/@mic")
        style: OrvexDiscreteSliderStyle { grooveColor: root.colorScheme.modelCategoryItems.cab.controls.sliderGrooveColor; grooveFilledColor: root.colorScheme.modelCategoryItems.cab.controls.sliderGrooveFilledColor; handleColor: root.colorScheme.modelCategoryItems.cab.controls.sliderHandleColor }
    }
    KxSlider {
        objectName: "Distance"
        anchors.left: parent.left
        anchors.right: parent.right
        height: 45
        prop: ControlLayer.getProperty(selectedBlockPath + "/Distance")
        style: OrvexEQSliderStyle { grooveColor: root.colorScheme.modelCategoryItems.cab.controls.sliderGrooveColor; grooveFilledColor: root.colorScheme.modelCategoryItems.cab.controls.sliderGrooveFilledColor; handleColor: root.colorScheme.modelCategoryItems.cab.controls.sliderHandleColor }
    }
    KxSlider {
        objectName: "LowCut"
        anchors.left: parent.left
        anchors.right: parent.right
        height: 45
        prop: ControlLayer.getProperty(selectedBlockPath + "/LowCut")
        style: OrvexEQSliderStyle { grooveColor: root.colorScheme.modelCategoryItems.cab.controls.sliderGrooveColor; grooveFilledColor: root.colorScheme.modelCategoryItems.cab.controls.sliderGrooveFilledColor; handleColor: root.colorScheme.modelCategoryItems.cab.controls.sliderHandleColor }
    }
    KxSlider {
        objectName: "HighCut"
        anchors.left: parent.left
        anchors.right: parent.right
        height: 45
        prop: ControlLayer.getProperty(selectedBlockPath + "/HighCut")
        style: OrvexEQSliderStyle { grooveColor: root.colorScheme.modelCategoryItems.cab.controls.sliderGrooveColor; grooveFilledColor: root.colorScheme.modelCategoryItems.cab.controls.sliderGrooveFilledColor; handleColor: root.colorScheme.modelCategoryItems.cab.controls.sliderHandleColor }
    }
    KxSlider {
        objectName: "Level"
        anchors.left: parent.left
        anchors.right: parent.right
        height: 45
        prop: ControlLayer.getProperty(selectedBlockPath + "/Level")
        style: OrvexEQSliderStyle { grooveColor: root.colorScheme.modelCategoryItems.cab.controls.sliderGrooveColor; grooveFilledColor: root.colorScheme.modelCategoryItems.cab.controls.sliderGrooveFilledColor; handleColor: root.colorScheme.modelCategoryItems.cab.controls.sliderHandleColor }
    }
}
