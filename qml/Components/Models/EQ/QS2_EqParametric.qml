// Made by tools/catalogue/gen-catalogue.py from its model table: change the table, not this file.
import QtQuick 2.1
import QtQuick.Controls 1.0
import QtQuick.Layouts 1.0
import ControlLayer 1.0
import KxQmlControls 1.0
import "../../../Styles"

// Parametric EQ: each parameter's control, bound by its symbol to the block at selectedBlockPath.
Column {
    id: modelPanel

    readonly property QtObject colors: root.colorScheme.modelCategoryItems.eq.controls

    spacing: 1
    width: availableWidth

    KxSlider {
        objectName: "Frequency"
        anchors.left: parent.left
        anchors.right: parent.right
        height: 45
        prop: ControlLayer.getProperty(selectedBlockPath + "/Frequency")
        style: OrvexEQSliderStyle { grooveColor: modelPanel.colors.sliderGrooveColor; grooveFilledColor: modelPanel.colors.sliderGrooveFilledColor; handleColor: modelPanel.colors.sliderHandleColor }
    }
    KxSlider {
        objectName: "Gain"
        anchors.left: parent.left
        anchors.right: parent.right
        height: 45
        prop: ControlLayer.getProperty(selectedBlockPath + "/Gain")
        style: OrvexEQSliderStyle { grooveColor: modelPanel.colors.sliderGrooveColor; grooveFilledColor: modelPanel.colors.sliderGrooveFilledColor; handleColor: modelPanel.colors.sliderHandleColor }
    }
    KxSlider {
        objectName: "Q"
        anchors.left: parent.left
        anchors.right: parent.right
        height: 45
        prop: ControlLayer.getProperty(selectedBlockPath + "/Q")
        style: OrvexEQSliderStyle { grooveColor: modelPanel.colors.sliderGrooveColor; grooveFilledColor: modelPanel.colors.sliderGrooveFilledColor; handleColor: modelPanel.colors.sliderHandleColor }
    }
}
