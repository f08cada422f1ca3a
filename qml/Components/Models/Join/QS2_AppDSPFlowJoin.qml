import QtQuick 2.1
import QtQuick.Controls 1.0
import ControlLayer 1.0
import KxQmlControls 1.0
import "../../../Styles"

// The merge mixer of the DSP given by dspIndex: each path's level and pan.
Column {
    id: modelPanel

    readonly property string joinPath: "/SignalFlow/Dsp" + dspIndex + "/Join/"

    spacing: 1
    width: availableWidth

    Repeater {
        model: ["ALevel", "APan", "BLevel", "BPan"]
        KxDiscreteSlider {
            objectName: modelData
            anchors.left: parent.left
            anchors.right: parent.right
            height: 45
            prop: ControlLayer.getProperty(modelPanel.joinPath + modelData)
            style: OrvexDiscreteSliderStyle { grooveColor: root.colorScheme.modelCategoryItems.join.controls.sliderGrooveColor; grooveFilledColor: root.colorScheme.modelCategoryItems.join.controls.sliderGrooveFilledColor; handleColor: root.colorScheme.modelCategoryItems.join.controls.sliderHandleColor }
        }
    }
}
