import QtQuick 2.5
import QtQuick.Controls 1.2
import KxQmlControls 1.0
import ControlLayer 1.0
import "../../../Styles"

// The title of the EQ's controls with the outputs it applies to, the reset and the on/off switch.
Rectangle {
    id: header

    property QtObject colors: null
    property QtObject applyToProp: ControlLayer.getProperty("/GlobalEQ/ApplyTo")
    property QtObject resetProp: ControlLayer.getProperty("/GlobalEQ/Reset")
    property QtObject bypassProp: ControlLayer.getProperty("/GlobalEQ/Bypass")

    height: 40
    color: colors ? colors.headerBackgroundColor : "#111111"

    Row {
        anchors.fill: parent
        spacing: 10

        Item { width: 8; height: 1 }
        Text {
            objectName: "globalEQTitle"
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width - 8 - applyLabel.width - applyTo.width - reset.width - onOff.width - 1
                   - 6 * parent.spacing
            text: qsTr("Global EQ")
            font.pointSize: 12
            color: header.colors ? header.colors.headerLabelColor : "#e6d83c"
        }
        Text {
            id: applyLabel
            anchors.verticalCenter: parent.verticalCenter
            text: qsTr("Apply to")
            color: header.colors ? header.colors.applyToLabelColor : "#ffffff"
        }
        KxComboBox {
            id: applyTo
            objectName: "globalEQApplyTo"
            anchors.verticalCenter: parent.verticalCenter
            width: 200
            height: 24
            activeFocusOnTab: false
            prop: header.applyToProp
            model: QObjPropertyModel { prop: header.applyToProp }
            style: DefaultComboBoxStyle {}
        }
        KxButton {
            id: reset
            objectName: "globalEQReset"
            anchors.verticalCenter: parent.verticalCenter
            height: 24
            prop: header.resetProp
            text: qsTr("Reset")
            style: OrvexButtonStyle {}
        }
        KxCheckBox {
            id: onOff
            objectName: "globalEQBypass"
            anchors.verticalCenter: parent.verticalCenter
            width: 24
            height: 24
            prop: header.bypassProp
            style: BypassCheckBoxStyle {}
        }
        Item { width: 1; height: 1 }
    }
}
