// Made by tools/catalogue/gen-catalogue.py from its model table: change the table, not this file.
import QtQuick 2.1
import QtQuick.Controls 1.0
import QtQuick.Layouts 1.0
import ControlLayer 1.0
import KxQmlControls 1.0
import "../../../Styles"

// Glasshouse: each parameter's control, bound by its symbol to the block at selectedBlockPath.
Column {
    id: modelPanel

    spacing: 1
    width: availableWidth

    KxSlider {
        objectName: "Drive"
        anchors.left: parent.left
        anchors.right: parent.right
        height: 45
        prop: ControlLayer.getProperty(selectedBlockPath + "/Drive")
        style: OrvexEQSliderStyle { grooveColor: root.colorScheme.modelCategoryItems.amp.controls.sliderGrooveColor; grooveFilledColor: root.colorScheme.modelCategoryItems.amp.controls.sliderGrooveFilledColor; handleColor: root.colorScheme.modelCategoryItems.amp.controls.sliderHandleColor }
    }
    KxSlider {
        objectName: "Bass"
        anchors.left: parent.left
        anchors.right: parent.right
        height: 45
        prop: ControlLayer.getProperty(selectedBlockPath + "/Bass")
        style: OrvexEQSliderStyle { grooveColor: root.colorScheme.modelCategoryItems.amp.controls.sliderGrooveColor; grooveFilledColor: root.colorScheme.modelCategoryItems.amp.controls.sliderGrooveFilledColor; handleColor: root.colorScheme.modelCategoryItems.amp.controls.sliderHandleColor }
    }
    KxSlider {
        objectName: "Mid"
        anchors.left: parent.left
        anchors.right: parent.right
        height: 45
        prop: ControlLayer.getProperty(selectedBlockPath + "/Mid")
        style: OrvexEQSliderStyle { grooveColor: root.colorScheme.modelCategoryItems.amp.controls.sliderGrooveColor; grooveFilledColor: root.colorScheme.modelCategoryItems.amp.controls.sliderGrooveFilledColor; handleColor: root.colorScheme.modelCategoryItems.amp.controls.sliderHandleColor }
    }
    KxSlider {
        objectName: "Treble"
        anchors.left: parent.left
        anchors.right: parent.right
        height: 45
        prop: ControlLayer.getProperty(selectedBlockPath + "/Treble")
        style: OrvexEQSliderStyle { grooveColor: root.colorScheme.modelCategoryItems.amp.controls.sliderGrooveColor; grooveFilledColor: root.colorScheme.modelCategoryItems.amp.controls.sliderGrooveFilledColor; handleColor: root.colorScheme.modelCategoryItems.amp.controls.sliderHandleColor }
    }
    KxSlider {
        objectName: "Presence"
        anchors.left: parent.left
        anchors.right: parent.right
        height: 45
        prop: ControlLayer.getProperty(selectedBlockPath + "/Presence")
        style: OrvexEQSliderStyle { grooveColor: root.colorScheme.modelCategoryItems.amp.controls.sliderGrooveColor; grooveFilledColor: root.colorScheme.modelCategoryItems.amp.controls.sliderGrooveFilledColor; handleColor: root.colorScheme.modelCategoryItems.amp.controls.sliderHandleColor }
    }
    KxSlider {
        objectName: "Master"
        anchors.left: parent.left
        anchors.right: parent.right
        height: 45
        prop: ControlLayer.getProperty(selectedBlockPath + "/Master")
        style: OrvexEQSliderStyle { grooveColor: root.colorScheme.modelCategoryItems.amp.controls.sliderGrooveColor; grooveFilledColor: root.colorScheme.modelCategoryItems.amp.controls.sliderGrooveFilledColor; handleColor: root.colorScheme.modelCategoryItems.amp.controls.sliderHandleColor }
    }
    KxSlider {
        objectName: "ChVol"
        anchors.left: parent.left
        anchors.right: parent.right
        height: 45
        prop: ControlLayer.getProperty(selectedBlockPath + "/ChVol")
        style: OrvexEQSliderStyle { grooveColor: root.colorScheme.modelCategoryItems.amp.controls.sliderGrooveColor; grooveFilledColor: root.colorScheme.modelCategoryItems.amp.controls.sliderGrooveFilledColor; handleColor: root.colorScheme.modelCategoryItems.amp.controls.sliderHandleColor }
    }
    KxCheckBox {
        objectName: "Bright"
        anchors.left: parent.left
        anchors.right: parent.right
        height: 45
        prop: ControlLayer.getProperty(selectedBlockPath + "/Bright")
        text: prop ? prop.displayName : ""
        style: OrvexTitledOnOffCheckBoxButtonStyle { onColor: root.colorScheme.modelCategoryItems.amp.controls.sliderHandleColor }
    }
}
