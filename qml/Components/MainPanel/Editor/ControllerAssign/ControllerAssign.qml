import QtQuick 2.1
import QtQuick.Controls 1.2
import QtQuick.Layouts 1.0
import QtQuick.Window 2.2
import Orvex 1.0
import KxQmlControls 1.0
import ControlLayer 1.0
import "../../../../Styles"
import "../../../../Controls"
import "../../../../Dialogs"

// The controller assignments of one block: the parameter, its controller and range, the
// footswitch or CC details of that controller, and the two clearing buttons.
ColumnLayout {
    id: assign

    property string selectedBlockPath: ""
    property real availableWidth: 400
    property real availableHeight: 300
    property string modelDisplayName: ""
    property QtObject colorScheme: null
    readonly property string assignPath: selectedBlockPath + "/ControllerAssign/"

    property QtObject parameterProp: ControlLayer.getProperty(assignPath + "Parameter")
    property QtObject controllerProp: ControlLayer.getProperty(assignPath + "Controller")
    property QtObject availableProp: ControlLayer.getProperty(assignPath + "Available")
    property QtObject minimumProp: ControlLayer.getProperty(assignPath + "Minimum")
    property QtObject maximumProp: ControlLayer.getProperty(assignPath + "Maximum")
    property QtObject momentaryProp: ControlLayer.getProperty(assignPath + "Momentary")
    property QtObject labelProp: ControlLayer.getProperty(assignPath + "Label")
    property QtObject defaultLabelProp: ControlLayer.getProperty(assignPath + "DefaultLabel")
    property QtObject removeProp: ControlLayer.getProperty(assignPath + "Remove")
    property QtObject colorProp: ControlLayer.getProperty(assignPath + "Color")
    property QtObject ccNumberProp: ControlLayer.getProperty(assignPath + "CCNumber")
    property QtObject clearControllersProp: ControlLayer.getProperty(assignPath + "ClearControllers")
    property QtObject clearAllControllersProp: ControlLayer.getProperty("/SignalFlow/ClearAllControllers")

    readonly property int controller: controllerProp ? controllerProp.value : 0
    readonly property bool footswitchSource: controller > 5 && controller < 16
    readonly property bool ccSource: controller === 16
    readonly property bool snapshotsSource: controller === 17
    readonly property color controllerColor: colorScheme ? colorScheme.editor.controller.accentColor : "#00aaff"
    readonly property color footswitchColor: colorScheme ? colorScheme.editor.footswitch.accentColor : "#e89a1c"
    readonly property alias confirmation: confirmation

    // The property's step; its default of 0.01, and no step at all, give a continuous slider
    // (the slider's own mark for that is 0.01).
    function rangeStep(prop) {
        var step = prop && prop.step !== undefined ? prop.step : 0
        return step > 0 ? step : 0.01
    }

    spacing: 0
    width: availableWidth

    KxDiscreteSlider {
        objectName: "parameterSlider"
        Layout.fillWidth: true
        Layout.preferredHeight: 45
        prop: assign.parameterProp
        style: OrvexDiscreteSliderStyle { grooveFilledColor: assign.controllerColor }
    }
    KxComboBox {
        objectName: "controllerCombo"
        Layout.fillWidth: true
        Layout.preferredHeight: 45
        prop: assign.controllerProp
        availableEntriesProp: assign.availableProp
        model: QObjPropertyModel { prop: assign.controllerProp }
        visibleMenuItemsCount: 10
        dropdownItemHeight: 23
        style: FootswitchSelectComboBoxStyle {}
    }
    KxSlider {
        objectName: "minimumSlider"
        Layout.fillWidth: true
        Layout.preferredHeight: 45
        visible: !assign.snapshotsSource
        prop: assign.minimumProp
        stepSize: assign.rangeStep(assign.minimumProp)
        style: OrvexEQSliderStyle { grooveFilledColor: assign.controllerColor }
    }
    KxSlider {
        objectName: "maximumSlider"
        Layout.fillWidth: true
        Layout.preferredHeight: 45
        visible: !assign.snapshotsSource
        prop: assign.maximumProp
        stepSize: assign.rangeStep(assign.maximumProp)
        style: OrvexEQSliderStyle { grooveFilledColor: assign.controllerColor }
    }
    KxCheckBox {
        objectName: "momentaryCheckBox"
        Layout.fillWidth: true
        Layout.preferredHeight: 45
        visible: assign.footswitchSource
        prop: assign.momentaryProp
        text: assign.momentaryProp ? assign.momentaryProp.displayName : ""
        style: OrvexTitledOnOffCheckBoxButtonStyle { onColor: assign.footswitchColor }
    }
    FootswitchLabelControl {
        objectName: "labelControl"
        Layout.fillWidth: true
        Layout.preferredHeight: 45
        visible: assign.footswitchSource
        customLabelProp: assign.labelProp
        defaultLabelProp: assign.defaultLabelProp
        removeActionProp: assign.removeProp
        textColor: assign.labelProp && assign.labelProp.enabled ? "#ffffff" : "#707070"
    }
    KxDiscreteSlider {
        objectName: "colorSlider"
        Layout.fillWidth: true
        Layout.preferredHeight: 45
        visible: assign.footswitchSource
        prop: assign.colorProp
        style: OrvexDiscreteSliderStyle { grooveFilledColor: assign.footswitchColor }
    }
    KxDiscreteSlider {
        objectName: "ccNumberSlider"
        Layout.fillWidth: true
        Layout.preferredHeight: 45
        visible: assign.ccSource
        prop: assign.ccNumberProp
        style: OrvexDiscreteSliderStyle { grooveFilledColor: assign.controllerColor }
    }
    RowLayout {
        Layout.fillWidth: true
        Layout.fillHeight: false
        Layout.preferredHeight: 45
        spacing: 0
        KxButton {
            objectName: "clearBlockControllersButton"
            Layout.preferredWidth: assign.width / 2
            Layout.fillHeight: true
            prop: assign.clearControllersProp
            text: assign.clearControllersProp ? assign.clearControllersProp.displayName : qsTr("Clear Block Controllers")
            style: OrvexButtonStyle { borderColor: assign.controllerColor }
        }
        Button {
            objectName: "clearAllControllersButton"
            Layout.preferredWidth: assign.width / 2
            Layout.fillHeight: true
            text: qsTr("Clear All Controllers")
            style: OrvexButtonStyle { borderColor: assign.controllerColor }
            onClicked: confirmation.askWith(qsTr("Confirm operation"),
                                            qsTr("Clear all controller assignments from every block?"),
                                            function () {
                                                if (assign.clearAllControllersProp)
                                                    assign.clearAllControllersProp.state = true
                                            })
        }
    }

    // Over the whole window, as the window's own questions are.
    ConfirmationDialog {
        id: confirmation
        objectName: "clearAllConfirmation"
        parent: assign.Window.contentItem ? assign.Window.contentItem : assign
        z: 1000
    }
}
