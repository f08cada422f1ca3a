import QtQuick 2.3
import QtQuick.Window 2.2
import "ColorScheme"

Window {
    id: about

    readonly property QtObject name: ControlLayer.getProperty("/Application/Name")
    readonly property QtObject version: ControlLayer.getProperty("/Application/Version")

    title: qsTr("About")
    width: 360
    height: 220
    modality: Qt.ApplicationModal
    flags: Qt.Dialog
    color: scheme.about.backgroundColor

    ColorScheme {
        id: scheme
    }

    Column {
        anchors.fill: parent
        anchors.margins: 20
        spacing: 10
        Text {
            objectName: "aboutName"
            text: about.name.string
            color: scheme.about.textColor
            font.bold: true
            font.pointSize: ScriptRoot.getDpiIndependentFontSize(16)
        }
        Text {
            objectName: "aboutVersion"
            text: qsTr("Version %1").arg(about.version.string)
            color: scheme.about.textColor
            font.pointSize: ScriptRoot.getDpiIndependentFontSize(12)
        }
        Text {
            width: parent.width
            wrapMode: Text.WordWrap
            text: qsTr("Copyright \u00a9 Tarsel. All rights reserved.\nThis program is provided as is, without warranty of any kind.")
            color: scheme.about.textColor
            font.pointSize: ScriptRoot.getDpiIndependentFontSize(10)
        }
    }
}
