// Made by tools/catalogue/gen-catalogue.py from its model table: change the table, not this file.
import QtQuick 2.1
import QtQuick.Controls 1.0
import QtQuick.Layouts 1.0
import ControlLayer 1.0
import KxQmlControls 1.0
import "../../../Styles"

// Volume Pedal: each parameter's control, bound by its symbol to the block at selectedBlockPath.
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
        style: OrvexEQSliderStyle { grooveColor: root.colorScheme.modelCategoryItems.volumePan.controls.sliderGrooveColor; grooveFilledColor: root.colorScheme.modelCategoryItems.volumePan.controls.sliderGrooveFilledColor; handleColor: root.colorScheme.modelCategoryItems.volumePan.controls.sliderHandleColor }
    }
    KxSlider {
        objectName: "MinVol"
        anchors.left: parent.left
        anchors.right: parent.right
        height: 45
        prop: ControlLayer.getProperty(selectedBlockPath + "/MinVol")
        style: OrvexEQSliderStyle { grooveColor: root.colorScheme.modelCategoryItems.volumePan.controls.sliderGrooveColor; grooveFilledColor: root.colorScheme.modelCategoryItems.volumePan.controls.sliderGrooveFilledColor; handleColor: root.colorScheme.modelCategoryItems.volumePan.controls.sliderHandleColor }
    }
}
