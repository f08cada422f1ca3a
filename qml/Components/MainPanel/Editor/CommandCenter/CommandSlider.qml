import QtQuick 2.5
import KxQmlControls 1.0
import ControlLayer 1.0

// One integer parameter of the slot's command on a slider in the command center's colours.
KxDiscreteSlider {
    id: control

    property string name: ""
    readonly property Item page: parent

    objectName: name
    width: page ? page.width : 0
    height: 45
    prop: page ? ControlLayer.getProperty(page.commanderPath + "/" + name) : null
    style: OrvexDiscreteSliderStyle {
        grooveColor: control.page && control.page.colors ? control.page.colors.sliderGrooveColor : "#171717"
        grooveFilledColor: control.page && control.page.colors ? control.page.colors.sliderGrooveFilledColor : "#262626"
        handleColor: control.page && control.page.colors ? control.page.colors.sliderHandleColor : "#686868"
    }
}
