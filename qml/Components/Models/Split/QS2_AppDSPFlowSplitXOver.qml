import QtQuick 2.1
import QtQuick.Controls 1.0
import ControlLayer 1.0
import KxQmlControls 1.0
import "../../../Styles"

// The crossover split: its frequency and which path takes the highs.
Column {
    id: modelPanel

    readonly property QtObject colors: root.colorScheme.modelCategoryItems.split.controls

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
    KxCheckBox {
        objectName: "Reverse"
        anchors.left: parent.left
        anchors.right: parent.right
        height: 45
        prop: ControlLayer.getProperty(selectedBlockPath + "/Reverse")
        text: prop ? prop.displayName : ""
        style: OrvexTitledOnOffCheckBoxButtonStyle { onColor: modelPanel.colors.sliderHandleColor }
    }
}
