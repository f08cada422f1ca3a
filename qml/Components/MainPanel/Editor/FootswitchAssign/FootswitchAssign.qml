import QtQuick 2.1
import QtQuick.Controls 1.2
import QtQuick.Layouts 1.0
import Orvex 1.0
import KxQmlControls 1.0
import ControlLayer 1.0
import "../../../../Styles"
import "../../../../Controls"

// The footswitch that turns one block on and off, its type, label and colour.
Column {
    id: assign

    property string selectedBlockPath: ""
    property real availableWidth: 400
    property QtObject colorScheme: null
    readonly property string assignPath: selectedBlockPath + "/FootswitchAssign/"
    property QtObject footswitchProp: ControlLayer.getProperty(assignPath + "Footswitch")
    property QtObject availableProp: ControlLayer.getProperty(assignPath + "Available")
    property QtObject typeProp: ControlLayer.getProperty(assignPath + "Type")
    property QtObject labelProp: ControlLayer.getProperty(assignPath + "Label")
    property QtObject defaultLabelProp: ControlLayer.getProperty(assignPath + "DefaultLabel")
    property QtObject removeProp: ControlLayer.getProperty(assignPath + "Remove")
    property QtObject colorProp: ControlLayer.getProperty(assignPath + "Color")
    readonly property color footswitchColor: colorScheme ? colorScheme.editor.footswitch.accentColor : "#e89a1c"

    width: availableWidth

    KxComboBox {
        objectName: "footswitchCombo"
        width: parent.width
        height: 45
        prop: assign.footswitchProp
        availableEntriesProp: assign.availableProp
        model: QObjPropertyModel { prop: assign.footswitchProp }
        visibleMenuItemsCount: 10
        dropdownItemHeight: 23
        style: FootswitchSelectComboBoxStyle {}
    }
    KxCheckBox {
        objectName: "typeCheckBox"
        width: parent.width
        height: 45
        prop: assign.typeProp
        text: assign.typeProp ? assign.typeProp.displayName : ""
        style: OrvexTitledOnOffCheckBoxButtonStyle { onColor: assign.footswitchColor }
    }
    FootswitchLabelControl {
        objectName: "labelControl"
        width: parent.width
        height: 45
        customLabelProp: assign.labelProp
        defaultLabelProp: assign.defaultLabelProp
        removeActionProp: assign.removeProp
        textColor: assign.labelProp && assign.labelProp.enabled ? "#ffffff" : "#707070"
    }
    KxDiscreteSlider {
        objectName: "colorSlider"
        width: parent.width
        height: 45
        prop: assign.colorProp
        style: OrvexDiscreteSliderStyle { grooveFilledColor: assign.footswitchColor }
    }
}
