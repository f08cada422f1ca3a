// Made by tools/catalogue/gen-catalogue.py from its model table: change the table, not this file.
import QtQuick 2.1
import QtQuick.Controls 1.0
import QtQuick.Layouts 1.0
import ControlLayer 1.0
import KxQmlControls 1.0
import "../../../Styles"

// Send 3/4: each parameter's control, bound by its symbol to the block at selectedBlockPath.
Column {
    id: modelPanel

    spacing: 1
    width: availableWidth

    KxSlider {
        objectName: "Level"
        anchors.left: parent.left
        anchors.right: parent.right
        height: 45
        prop: ControlLayer.getProperty(selectedBlockPath + "/Level")
        style: OrvexEQSliderStyle { grooveColor: root.colorScheme.modelCategoryItems.sendReturn.controls.sliderGrooveColor; grooveFilledColor: root.colorScheme.modelCategoryItems.sendReturn.controls.sliderGrooveFilledColor; handleColor: root.colorScheme.modelCategoryItems.sendReturn.controls.sliderHandleColor }
    }
    KxSlider {
        objectName: "Pan"
        anchors.left: parent.left
        anchors.right: parent.right
        height: 45
        prop: ControlLayer.getProperty(selectedBlockPath + "/Pan")
        style: OrvexEQSliderStyle { grooveColor: root.colorScheme.modelCategoryItems.sendReturn.controls.sliderGrooveColor; grooveFilledColor: root.colorScheme.modelCategoryItems.sendReturn.controls.sliderGrooveFilledColor; handleColor: root.colorScheme.modelCategoryItems.sendReturn.controls.sliderHandleColor }
    }
}
