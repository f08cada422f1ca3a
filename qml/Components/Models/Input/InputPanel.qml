import QtQuick 2.1
import QtQuick.Controls 1.0
import ControlLayer 1.0
import KxQmlControls 1.0
import "../../../Styles"

// The layout both input models share: the noise gate, the guitar input's impedance and the
// modelling guitar's settings, each shown only for the sources that have them.
Column {
    id: modelPanel

    property string path: ""
    property bool showPellane: false
    property bool showGuitarInZ: false
    readonly property QtObject customTuningProp: ControlLayer.getProperty("/SignalFlow/Pellane/@pellane_customtuning")
    readonly property bool customTuning: customTuningProp !== null && customTuningProp.state

    spacing: 1

    Component {
        id: sliderStyle
        OrvexEQSliderStyle { grooveColor: root.colorScheme.inputs.knobStrokeColor; grooveFilledColor: root.colorScheme.inputs.knobFillColor; handleColor: root.colorScheme.inputs.knobHandleColor }
    }
    Component {
        id: discreteStyle
        OrvexDiscreteSliderStyle { grooveColor: root.colorScheme.inputs.knobStrokeColor; grooveFilledColor: root.colorScheme.inputs.knobFillColor; handleColor: root.colorScheme.inputs.knobHandleColor }
    }
    Component {
        id: switchStyle
        OrvexTitledOnOffCheckBoxButtonStyle { onColor: root.colorScheme.inputs.knobHandleColor }
    }

    KxCheckBox {
        objectName: "Gate"
        anchors.left: parent.left
        anchors.right: parent.right
        height: 45
        prop: ControlLayer.getProperty(modelPanel.path + "/Gate")
        text: prop ? prop.displayName : ""
        style: switchStyle
    }
    KxSlider {
        objectName: "Threshold"
        anchors.left: parent.left
        anchors.right: parent.right
        height: 45
        prop: ControlLayer.getProperty(modelPanel.path + "/Threshold")
        style: sliderStyle
    }
    KxSlider {
        objectName: "Decay"
        anchors.left: parent.left
        anchors.right: parent.right
        height: 45
        prop: ControlLayer.getProperty(modelPanel.path + "/Decay")
        style: sliderStyle
    }
    KxDiscreteSlider {
        objectName: "@guitarinputZ"
        anchors.left: parent.left
        anchors.right: parent.right
        height: 45
        visible: modelPanel.showGuitarInZ
        prop: ControlLayer.getProperty(modelPanel.path + "/@guitarinputZ")
        style: discreteStyle
    }
    Column {
        objectName: "pellaneSettings"
        anchors.left: parent.left
        anchors.right: parent.right
        spacing: 1
        visible: modelPanel.showPellane

        KxCheckBox {
            objectName: "Settings"
            anchors.left: parent.left
            anchors.right: parent.right
            height: 45
            prop: ControlLayer.getProperty("/SignalFlow/Pellane/Settings")
            text: prop ? prop.displayName : ""
            style: switchStyle
        }
        KxDiscreteSlider {
            objectName: "@pellane_model"
            anchors.left: parent.left
            anchors.right: parent.right
            height: 45
            prop: ControlLayer.getProperty("/SignalFlow/Pellane/@pellane_model")
            style: discreteStyle
        }
        KxSlider {
            objectName: "@pellane_volumeknob"
            anchors.left: parent.left
            anchors.right: parent.right
            height: 45
            prop: ControlLayer.getProperty("/SignalFlow/Pellane/@pellane_volumeknob")
            style: sliderStyle
        }
        KxSlider {
            objectName: "@pellane_toneknob"
            anchors.left: parent.left
            anchors.right: parent.right
            height: 45
            prop: ControlLayer.getProperty("/SignalFlow/Pellane/@pellane_toneknob")
            style: sliderStyle
        }
        KxDiscreteSlider {
            objectName: "@pellane_lockctrls"
            anchors.left: parent.left
            anchors.right: parent.right
            height: 45
            prop: ControlLayer.getProperty("/SignalFlow/Pellane/@pellane_lockctrls")
            style: discreteStyle
        }
        KxCheckBox {
            objectName: "@pellane_customtuning"
            anchors.left: parent.left
            anchors.right: parent.right
            height: 45
            prop: modelPanel.customTuningProp
            text: prop ? prop.displayName : ""
            style: switchStyle
        }
        // Strings 6 down to 1, tunable only with custom tuning on.
        Repeater {
            model: 6
            KxDiscreteSlider {
                objectName: "@pellane_str" + (6 - index) + "tuning"
                anchors.left: parent.left
                anchors.right: parent.right
                height: 45
                prop: ControlLayer.getProperty("/SignalFlow/Pellane/@pellane_str" + (6 - index) + "tuning")
                enabled: prop !== null && prop.enabled && modelPanel.customTuning
                style: discreteStyle
            }
        }
    }
}
