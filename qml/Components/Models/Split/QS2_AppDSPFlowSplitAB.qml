import QtQuick 2.1
import QtQuick.Controls 1.0
import ControlLayer 1.0
import KxQmlControls 1.0
import "../../../Styles"

// The A/B split: where the signal goes between the two paths.
Column {
    id: modelPanel


    spacing: 1
    width: availableWidth

    KxSlider {
        objectName: "RouteTo"
        anchors.left: parent.left
        anchors.right: parent.right
        height: 45
        prop: ControlLayer.getProperty(selectedBlockPath + "/RouteTo")
        style: OrvexEQBidirectionalSliderStyle { grooveColor: root.colorScheme.modelCategoryItems.split.controls.sliderGrooveColor; grooveFilledColor: root.colorScheme.modelCategoryItems.split.controls.sliderGrooveFilledColor; handleColor: root.colorScheme.modelCategoryItems.split.controls.sliderHandleColor }
    }
}
