// Made by tools/catalogue/gen-catalogue.py from its model table: change the table, not this file.
import QtQuick 2.1
import QtQuick.Controls 1.0
import QtQuick.Layouts 1.0
import ControlLayer 1.0
import KxQmlControls 1.0
import "../../../Styles"

// Looper: each parameter's control, bound by its symbol to the block at selectedBlockPath.
Column {
    id: modelPanel

    spacing: 1
    width: availableWidth

    KxSlider {
        objectName: "Playback"
        anchors.left: parent.left
        anchors.right: parent.right
        height: 45
        prop: ControlLayer.getProperty(selectedBlockPath + "/Playback")
        style: OrvexEQSliderStyle { grooveColor: root.colorScheme.modelCategoryItems.looper.controls.sliderGrooveColor; grooveFilledColor: root.colorScheme.modelCategoryItems.looper.controls.sliderGrooveFilledColor; handleColor: root.colorScheme.modelCategoryItems.looper.controls.sliderHandleColor }
    }
    KxSlider {
        objectName: "Overdub"
        anchors.left: parent.left
        anchors.right: parent.right
        height: 45
        prop: ControlLayer.getProperty(selectedBlockPath + "/Overdub")
        style: OrvexEQSliderStyle { grooveColor: root.colorScheme.modelCategoryItems.looper.controls.sliderGrooveColor; grooveFilledColor: root.colorScheme.modelCategoryItems.looper.controls.sliderGrooveFilledColor; handleColor: root.colorScheme.modelCategoryItems.looper.controls.sliderHandleColor }
    }
    KxSwitcher {
        objectName: "Mode"
        anchors.left: parent.left
        anchors.right: parent.right
        height: 45
        prop: ControlLayer.getProperty(selectedBlockPath + "/Mode")
        style: DefaultOrvexSwitcherStyle { foregroundColor: root.colorScheme.modelCategoryItems.looper.controls.sliderHandleColor; uncheckedLabelColor: root.colorScheme.modelCategoryItems.looper.controls.sliderLabelsColor }
    }
}
