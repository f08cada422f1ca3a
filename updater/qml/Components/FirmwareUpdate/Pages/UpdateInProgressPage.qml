import QtQuick 2.3
import QtQuick.Controls 1.2
import KxQmlControls 1.0

Item {
    id: page
    objectName: "updateInProgressPage"

    readonly property QtObject version: ControlLayer.getProperty("/Updates/CurrentUpdateVersion")
    readonly property QtObject releaseDate: ControlLayer.getProperty("/Updates/CurrentUpdateReleaseDate")
    readonly property QtObject description: ControlLayer.getProperty("/Updates/CurrentUpdateDescription")
    readonly property QtObject status: ControlLayer.getProperty("/Updates/Status")
    readonly property QtObject progress: ControlLayer.getProperty("/Updates/Progress")

    Column {
        anchors.fill: parent
        anchors.margins: 20
        spacing: 10
        Row {
            spacing: 16
            KxBusyIndicator {
                width: 40
                height: 40
                running: true
            }
            Column {
                Text {
                    text: qsTr("Version: %1").arg(page.version.string)
                    color: colorScheme.update.textColor
                    font.pointSize: ScriptRoot.getDpiIndependentFontSize(14)
                }
                Text {
                    text: qsTr("Release Date: %1").arg(page.releaseDate.string)
                    color: colorScheme.update.textColor
                    font.pointSize: ScriptRoot.getDpiIndependentFontSize(10)
                }
            }
        }
        Text {
            text: qsTr("Update In Progress")
            color: colorScheme.update.textColor
            font.pointSize: ScriptRoot.getDpiIndependentFontSize(18)
        }
        Text {
            text: qsTr("Do not turn off or unplug your device at this time")
            font.bold: true
            color: colorScheme.update.updateInProgressTextColor
            font.pointSize: ScriptRoot.getDpiIndependentFontSize(12)
        }
        Text {
            objectName: "statusText"
            text: page.status.string
            color: colorScheme.update.textColor
            font.pointSize: ScriptRoot.getDpiIndependentFontSize(12)
        }
        ProgressBar {
            objectName: "progressBar"
            width: parent.width
            minimumValue: 0.0
            maximumValue: 1.0
            value: page.progress.normalizedValue
            style: DefaultProgressBarStyle {}
        }
        MultiLineText {
            objectName: "progressDescription"
            width: parent.width
            text: page.description.string
        }
    }
}
