// Made by tools/catalogue/gen-catalogue.py from its model table: change the table, not this file.
import QtQuick 2.1
import QtQuick.Controls 1.0
import QtQuick.Layouts 1.0
import ControlLayer 1.0
import KxQmlControls 1.0
import "../../../Styles"

// FX Loop 3/4: each parameter's control, bound by its symbol to the block at selectedBlockPath.
Column {
    id: modelPanel

    spacing: 1
    width: availableWidth

    KxSlider {
        objectName: "Send"
        anchors.left: parent.left
        anchors.right: parent.right
        height: 45
        prop: ControlLayer.getProperty(selectedBlockPath + "/Send")
        style: OrvexEQSliderStyle { grooveColor: root.colorScheme.modelCategoryItems.sendReturn.controls.sliderGrooveColor; grooveFilledColor: root.colorScheme.modelCategoryItems.sendReturn.controls.sliderGrooveFilledColor; handleColor: root.colorScheme.modelCategoryItems.sendReturn.controls.sliderHandleColor }
    }
    KxSlider {
        objectName: "Return"
        anchors.left: parent.left
        anchors.right: parent.right
        height: 45
        prop: ControlLayer.getProperty(selectedBlockPath + "/Return")
        style: OrvexEQSliderStyle { grooveColor: root.colorScheme.modelCategoryItems.sendReturn.controls.sliderGrooveColor; grooveFilledColor: root.colorScheme.modelCategoryItems.sendReturn.controls.sliderGrooveFilledColor; handleColor: root.colorScheme.modelCategoryItems.sendReturn.controls.sliderHandleColor }
    }
    KxSlider {
        objectName: "Mix"
        anchors.left: parent.left
        anchors.right: parent.right
        height: 45
        prop: ControlLayer.getProperty(selectedBlockPath + "/Mix")
        style: OrvexEQSliderStyle { grooveColor: root.colorScheme.modelCategoryItems.sendReturn.controls.sliderGrooveColor; grooveFilledColor: root.colorScheme.modelCategoryItems.sendReturn.controls.sliderGrooveFilledColor; handleColor: root.colorScheme.modelCategoryItems.sendReturn.controls.sliderHandleColor }
    }
    KxCheckBox {
        objectName: "@trails"
        anchors.left: parent.left
        anchors.right: parent.right
        height: 45
        prop: ControlLayer.getProperty(selectedBlockPath + "/@trails")
        text: prop ? prop.displayName : ""
        style: OrvexTitledOnOffCheckBoxButtonStyle { onColor: root.colorScheme.modelCategoryItems.sendReturn.controls.sliderHandleColor }
    }
}
