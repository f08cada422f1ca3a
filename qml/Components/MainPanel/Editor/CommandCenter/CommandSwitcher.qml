import QtQuick 2.5
import KxQmlControls 1.0
import ControlLayer 1.0

// One parameter of the slot's command whose values are named, as a row of segments.
KxSwitcher {
    id: control

    property string name: ""
    readonly property Item page: parent

    objectName: name
    width: page ? page.width : 0
    height: 45
    prop: page ? ControlLayer.getProperty(page.commanderPath + "/" + name) : null
    style: DefaultOrvexSwitcherStyle {
        backgroundColor: control.page && control.page.colors ? control.page.colors.sliderGrooveColor : "#171717"
        foregroundColor: control.page && control.page.colors ? control.page.colors.sliderHandleColor : "#686868"
        uncheckedLabelColor: Qt.darker(checkedLabelColor)
    }
}
