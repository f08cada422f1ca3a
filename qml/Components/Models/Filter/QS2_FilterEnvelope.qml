// Made by tools/catalogue/gen-catalogue.py from its model table: change the table, not this file.
import QtQuick 2.1
import QtQuick.Controls 1.0
import QtQuick.Layouts 1.0
import ControlLayer 1.0
import KxQmlControls 1.0
import "../../../Styles"

// Envelope Filter: each parameter's control, bound by its symbol to the block at selectedBlockPath.
Column {
    id: modelPanel

    spacing: 1
    width: availableWidth

    KxSlider {
        objectName: "Sensitivity"
        anchors.left: parent.left
        anchors.right: parent.right
        height: 45
        prop: ControlLayer.getProperty(selectedBlockPath + "/Sensitivity")
        style: OrvexEQSliderStyle { grooveColor: root.colorScheme.modelCategoryItems.filter.controls.sliderGrooveColor; grooveFilledColor: root.colorScheme.modelCategoryItems.filter.controls.sliderGrooveFilledColor; handleColor: root.colorScheme.modelCategoryItems.filter.controls.sliderHandleColor }
    }
    KxSlider {
        objectName: "Frequency"
        anchors.left: parent.left
        anchors.right: parent.right
        height: 45
        prop: ControlLayer.getProperty(selectedBlockPath + "/Frequency")
        style: OrvexEQSliderStyle { grooveColor: root.colorScheme.modelCategoryItems.filter.controls.sliderGrooveColor; grooveFilledColor: root.colorScheme.modelCategoryItems.filter.controls.sliderGrooveFilledColor; handleColor: root.colorScheme.modelCategoryItems.filter.controls.sliderHandleColor }
    }
    KxSlider {
        objectName: "Q"
        anchors.left: parent.left
        anchors.right: parent.right
        height: 45
        prop: ControlLayer.getProperty(selectedBlockPath + "/Q")
        style: OrvexEQSliderStyle { grooveColor: root.colorScheme.modelCategoryItems.filter.controls.sliderGrooveColor; grooveFilledColor: root.colorScheme.modelCategoryItems.filter.controls.sliderGrooveFilledColor; handleColor: root.colorScheme.modelCategoryItems.filter.controls.sliderHandleColor }
    }
}
