// Made by tools/catalogue/gen-catalogue.py from its model table: change the table, not this file.
import QtQuick 2.1
import QtQuick.Controls 1.0
import QtQuick.Layouts 1.0
import ControlLayer 1.0
import KxQmlControls 1.0
import "../../../Styles"

// Dual Delay: each parameter's control, bound by its symbol to the block at selectedBlockPath.
Column {
    id: modelPanel

    spacing: 1
    width: availableWidth

    KxSlider {
        objectName: "Left Time"
        anchors.left: parent.left
        anchors.right: parent.right
        height: 45
        prop: ControlLayer.getProperty(selectedBlockPath + "/Left Time")
        style: OrvexEQSliderStyle { grooveColor: root.colorScheme.modelCategoryItems.delay.controls.sliderGrooveColor; grooveFilledColor: root.colorScheme.modelCategoryItems.delay.controls.sliderGrooveFilledColor; handleColor: root.colorScheme.modelCategoryItems.delay.controls.sliderHandleColor }
    }
    KxDiscreteSlider {
        objectName: "SyncSelect1"
        anchors.left: parent.left
        anchors.right: parent.right
        height: 45
        prop: ControlLayer.getProperty(selectedBlockPath + "/SyncSelect1")
        style: OrvexDiscreteSliderStyle { grooveColor: root.colorScheme.modelCategoryItems.delay.controls.sliderGrooveColor; grooveFilledColor: root.colorScheme.modelCategoryItems.delay.controls.sliderGrooveFilledColor; handleColor: root.colorScheme.modelCategoryItems.delay.controls.sliderHandleColor }
    }
    KxSlider {
        objectName: "Right Time"
        anchors.left: parent.left
        anchors.right: parent.right
        height: 45
        prop: ControlLayer.getProperty(selectedBlockPath + "/Right Time")
        style: OrvexEQSliderStyle { grooveColor: root.colorScheme.modelCategoryItems.delay.controls.sliderGrooveColor; grooveFilledColor: root.colorScheme.modelCategoryItems.delay.controls.sliderGrooveFilledColor; handleColor: root.colorScheme.modelCategoryItems.delay.controls.sliderHandleColor }
    }
    KxDiscreteSlider {
        objectName: "SyncSelect2"
        anchors.left: parent.left
        anchors.right: parent.right
        height: 45
        prop: ControlLayer.getProperty(selectedBlockPath + "/SyncSelect2")
        style: OrvexDiscreteSliderStyle { grooveColor: root.colorScheme.modelCategoryItems.delay.controls.sliderGrooveColor; grooveFilledColor: root.colorScheme.modelCategoryItems.delay.controls.sliderGrooveFilledColor; handleColor: root.colorScheme.modelCategoryItems.delay.controls.sliderHandleColor }
    }
    KxSlider {
        objectName: "Feedback"
        anchors.left: parent.left
        anchors.right: parent.right
        height: 45
        prop: ControlLayer.getProperty(selectedBlockPath + "/Feedback")
        style: OrvexEQSliderStyle { grooveColor: root.colorScheme.modelCategoryItems.delay.controls.sliderGrooveColor; grooveFilledColor: root.colorScheme.modelCategoryItems.delay.controls.sliderGrooveFilledColor; handleColor: root.colorScheme.modelCategoryItems.delay.controls.sliderHandleColor }
    }
    KxSlider {
        objectName: "Mix"
        anchors.left: parent.left
        anchors.right: parent.right
        height: 45
        prop: ControlLayer.getProperty(selectedBlockPath + "/Mix")
        style: OrvexEQSliderStyle { grooveColor: root.colorScheme.modelCategoryItems.delay.controls.sliderGrooveColor; grooveFilledColor: root.colorScheme.modelCategoryItems.delay.controls.sliderGrooveFilledColor; handleColor: root.colorScheme.modelCategoryItems.delay.controls.sliderHandleColor }
    }
    KxCheckBox {
        objectName: "@trails"
        anchors.left: parent.left
        anchors.right: parent.right
        height: 45
        prop: ControlLayer.getProperty(selectedBlockPath + "/@trails")
        text: prop ? prop.displayName : ""
        style: OrvexTitledOnOffCheckBoxButtonStyle { onColor: root.colorScheme.modelCategoryItems.delay.controls.sliderHandleColor }
    }
}
