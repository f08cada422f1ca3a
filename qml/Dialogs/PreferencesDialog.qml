import QtQuick 2.5
import QtQuick.Controls 1.2
import QtQuick.Window 2.2
import KxQmlControls 1.0
import ControlLayer 1.0

// The preset numbering and the stereo impulse-response import, each on a switcher.
Window {
    id: dialog
    property QtObject numberingProp: ControlLayer.getProperty("/Preferences/PresetNumbering")
    property QtObject stereoProp: ControlLayer.getProperty("/Preferences/StereWavToMono")
    readonly property alias numberingSwitcher: numbering
    readonly property alias stereoSwitcher: stereo

    title: qsTr("Preferences")
    width: 750; height: 186
    minimumWidth: 750; maximumWidth: 750; minimumHeight: 186; maximumHeight: 186
    modality: Qt.ApplicationModal
    color: "#1a1a1a"

    Column {
        x: 20; y: 20
        spacing: 18
        Row {
            spacing: 12
            Text { width: 220; text: dialog.numberingProp ? dialog.numberingProp.displayName : ""; color: "#ffffff" }
            KxSwitcher { id: numbering; objectName: "numberingSwitcher"; width: 300; height: 28; prop: dialog.numberingProp }
        }
        Row {
            spacing: 12
            Text { width: 220; text: dialog.stereoProp ? dialog.stereoProp.displayName : ""; color: "#ffffff" }
            KxSwitcher { id: stereo; objectName: "stereoSwitcher"; width: 450; height: 28; prop: dialog.stereoProp }
        }
    }
}
