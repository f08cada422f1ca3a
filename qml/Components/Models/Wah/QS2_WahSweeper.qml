// Made by tools/catalogue/gen-catalogue.py from its model table: change the table, not this file.
import QtQuick 2.1
import QtQuick.Controls 1.0
import QtQuick.Layouts 1.0
import ControlLayer 1.0
import KxQmlControls 1.0
import "../../../Styles"

// Sweeper Wah: each parameter's control, bound by its symbol to the block at selectedBlockPath.
Column {
    id: modelPanel

    spacing: 1
    width: availableWidth

    KxSlider {
        objectName: "Pedal"
        anchors.left: parent.left
        anchors.right: parent.right
        height: 45
        prop: ControlLayer.getProperty(selectedBlockPath + "/Pedal")
        style: OrvexEQSliderStyle { grooveColor: root.colorScheme.modelCategoryItems.wah.controls.sliderGrooveColor; grooveFilledColor: root.colorScheme.modelCategoryItems.wah.controls.sliderGrooveFilledColor; handleColor: root.colorScheme.modelCategoryItems.wah.controls.sliderHandleColor }
    }
    KxSlider {
        objectName: "Level"
        anchors.left: parent.left
        anchors.right: parent.right
        height: 45
        prop: ControlLayer.getProperty(selectedBlockPath + "/Level")
        style: OrvexEQSliderStyle { grooveColor: root.colorScheme.modelCategoryItems.wah.controls.sliderGrooveColor; grooveFilledColor: root.colorScheme.modelCategoryItems.wah.controls.sliderGrooveFilledColor; handleColor: root.colorScheme.modelCategoryItems.wah.controls.sliderHandleColor }
    }
}
