import QtQuick 2.5
import QtQuick.Controls 1.2
import QtQuick.Controls.Styles 1.2
import QtQuick.Layouts 1.0
import QtQuick.Dialogs 1.2
import QtQuick.Window 2.2
import KxQmlControls 1.0
import Orvex 1.0
import ControlLayer 1.0
import "."
import "Overlays"
import "Dialogs"

// The main window: geometry kept in the preferences, the warning bar, the navigation panel and
// the main panel side by side, the progress indicators, the overlays and the close guard.
ApplicationWindow {
    id: root

    readonly property ColorScheme colorScheme: ColorScheme {}

    property QtObject xProp: ControlLayer.getProperty("/Preferences/MainWindowX")
    property QtObject yProp: ControlLayer.getProperty("/Preferences/MainWindowY")
    property QtObject widthProp: ControlLayer.getProperty("/Preferences/MainWindowWidth")
    property QtObject heightProp: ControlLayer.getProperty("/Preferences/MainWindowHeight")
    property QtObject disableUIProp: ControlLayer.getProperty("/View/DisableUI")
    property QtObject presetContentChangingProp: ControlLayer.getProperty("/View/PresetContentIsChanging")
    property QtObject signalFlowChangingProp: ControlLayer.getProperty("/View/SignalFlowIsChanging")
    property QtObject disableReasonProp: ControlLayer.getProperty("/Device/DisableReason")
    property QtObject libraryRunningProp: ControlLayer.getProperty("/Library/OperationRunning")
    property QtObject libraryProgressProp: ControlLayer.getProperty("/Library/OperationProgress")
    property QtObject irRunningProp: ControlLayer.getProperty("/IR/OperationRunning")
    property QtObject irProgressProp: ControlLayer.getProperty("/IR/OperationProgress")
    property QtObject selectedSetlistIndexProp: ControlLayer.getProperty("/Library/SelectedSetlistIndex")
    property QtObject setlistNamesProp: ControlLayer.getProperty("/Library/SetlistNames")
    property QtObject selectedPresetsProp: ControlLayer.getProperty("/Library/SelectedPresets")
    property QtObject selectedSetlistProp: ControlLayer.getProperty("/Library/SelectedSetlist")
    property QtObject currentPresetNameProp: ControlLayer.getProperty("/Library/CurrentPresetName")
    property QtObject selectedIRsProp: ControlLayer.getProperty("/IR/SelectedIRs")
    property QtObject irsProp: ControlLayer.getProperty("/IR/IRs")

    readonly property alias warningBar: warningBar
    readonly property alias navigationPanel: navigationPanel
    readonly property alias mainPanel: mainPanel
    readonly property alias disableOverlay: disableOverlay
    readonly property alias contentOverlay: contentOverlay
    readonly property alias libraryProgressIndicator: libraryProgressIndicator
    readonly property alias irProgressIndicator: irProgressIndicator
    readonly property alias confirmation: confirmation
    readonly property alias onlineHelpTimer: onlineHelpTimer
    readonly property alias offlineHelpTimer: offlineHelpTimer
    // Off, the overlays come and go at once (tests read end states, not fades).
    property bool animated: true

    signal renameIRMenuItemTriggered()
    signal renamePatchlistPresetMenuItemTriggered()
    // Answered by the preferences and about dialogs.
    signal preferencesRequested()
    signal aboutRequested()

    title: qsTr("Orvex")
    visible: true
    minimumWidth: 920
    minimumHeight: 400
    // Set, not bound: the window's own moves would replace bindings.
    function placeFromPreferences() {
        if (xProp)
            x = xProp.value
        if (yProp)
            y = yProp.value
        if (widthProp)
            width = Math.max(widthProp.value, minimumWidth)
        if (heightProp)
            height = Math.max(heightProp.value, minimumHeight)
    }
    Component.onCompleted: placeFromPreferences()
    Connections {
        target: root.xProp
        ignoreUnknownSignals: true
        function onValueChanged() { if (root.x !== root.xProp.value) root.x = root.xProp.value }
    }
    Connections {
        target: root.yProp
        ignoreUnknownSignals: true
        function onValueChanged() { if (root.y !== root.yProp.value) root.y = root.yProp.value }
    }
    Connections {
        target: root.widthProp
        ignoreUnknownSignals: true
        function onValueChanged() { if (root.width !== root.widthProp.value) root.width = Math.max(root.widthProp.value, root.minimumWidth) }
    }
    Connections {
        target: root.heightProp
        ignoreUnknownSignals: true
        function onValueChanged() { if (root.height !== root.heightProp.value) root.height = Math.max(root.heightProp.value, root.minimumHeight) }
    }
    color: colorScheme.applicationWindow.backgroundColor

    onXChanged: if (xProp && xProp.value !== x) xProp.value = x
    onYChanged: if (yProp && yProp.value !== y) yProp.value = y
    onWidthChanged: if (widthProp && widthProp.value !== width) widthProp.value = width
    onHeightChanged: if (heightProp && heightProp.value !== height) heightProp.value = height

    menuBar: MainMenu {
        window: root
    }

    function isEditorFocused() {
        return mainPanel.activeFocus
    }

    // The file dialogs of the views' buttons and menus (see OrvexScriptRoot).
    function selectedIndexes(bitsetProp, count) {
        var indexes = []
        if (!bitsetProp || !bitsetProp.bitset)
            return indexes
        var bits = bitsetProp.bitset
        for (var i = 0; i < bits.length && (count < 0 || i < count); ++i) {
            if (bits[i])
                indexes.push(i)
        }
        return indexes
    }
    function openExportBundleDialog() {
        OrvexScriptRoot.execSaveFileDialog("Orvex Bundle (*.vxb)", "Bundle", "/Library/ExportBundle")
    }
    function openImportBundleDialog() {
        confirmation.askWith(confirmation.defaultTitle, confirmation.defaultText, function () {
            OrvexScriptRoot.execOpenFileDialog(false, "Orvex Bundle (*.vxb)", "/Library/ImportBundle")
        })
    }
    function openExportSetlistDialog() {
        var names = setlistNamesProp ? setlistNamesProp.stringList : []
        var index = selectedSetlistIndexProp ? selectedSetlistIndexProp.value : -1
        var name = index >= 0 && index < names.length ? names[index] : ""
        OrvexScriptRoot.execSaveFileDialog("Orvex Setlist (*.vxs)", name, "/Library/ExportSetlist")
    }
    function openImportSetlistDialog() {
        confirmation.askWith(confirmation.defaultTitle, confirmation.defaultText, function () {
            OrvexScriptRoot.execOpenFileDialog(false, "Orvex Setlist (*.vxs)", "/Library/ImportSetlist")
        })
    }
    function openExportPresetsDialog() {
        var names = selectedSetlistProp ? selectedSetlistProp.stringList : []
        var selected = selectedIndexes(selectedPresetsProp, -1)
        if (selected.length === 0)
            return
        if (selected.length === 1)
            OrvexScriptRoot.execSaveFileDialog("Orvex Preset (*.vxp)", names[selected[0]] || "", "/Library/ExportPresets")
        else
            OrvexScriptRoot.execSavePresetsDialog()
    }
    function importPreset() {
        OrvexScriptRoot.execOpenFileDialog(false, "Orvex Preset (*.vxp)", "/Library/ImportPresets")
    }
    function importPresets() {
        OrvexScriptRoot.execOpenFileDialog(true, "Orvex Preset (*.vxp)", "/Library/ImportPresets")
    }
    function openExportIRsDialog() {
        var names = irsProp ? irsProp.stringList : []
        var selected = selectedIndexes(selectedIRsProp, -1)
        if (selected.length === 0)
            return
        if (selected.length === 1)
            OrvexScriptRoot.execSaveFileDialog("Waveform Audio File (*.wav)", names[selected[0]] || "", "/IR/ExportIRs")
        else
            OrvexScriptRoot.execSaveIRsDialog()
    }
    function importIRs() {
        OrvexScriptRoot.execOpenFileDialog(true, "Waveform Audio File (*.wav)", "/IR/ImportIRs")
    }
    function openSaveEditBufferDialog() {
        var name = currentPresetNameProp ? currentPresetNameProp.string : ""
        OrvexScriptRoot.execSaveFileDialog("Orvex Preset (*.vxp)", name, "/SignalFlow/SaveEditBufferTo")
    }

    Connections {
        target: root.disableUIProp
        ignoreUnknownSignals: true
        function onStateChanged() {
            console.log("DisableUI: " + root.disableUIProp.state)
        }
    }

    // One item under the window's content: Qt Quick Controls then take the window's size from
    // it instead of from the children's extent, which the overlays and the bar depend on.
    Item {
        id: frame
        anchors.fill: parent

        Item {
            id: content
            anchors.fill: parent

            Keys.onTabPressed: {
                if (mainPanel.activeFocus)
                    navigationPanel.forceActiveFocus()
                else
                    mainPanel.forceActiveFocus()
                event.accepted = true
            }

            NavigationPanel {
                id: navigationPanel
                anchors.left: parent.left
                anchors.top: parent.top
                anchors.bottom: parent.bottom
                width: 260
                colorScheme: root.colorScheme
                window: root
                onDeviceInfoRequested: deviceInfoDialog.show()
            }

            MainPanel {
                id: mainPanel
                anchors.left: navigationPanel.right
                anchors.right: parent.right
                anchors.top: parent.top
                anchors.bottom: parent.bottom
                colorScheme: root.colorScheme
                animated: root.animated
                focus: true
            }

            Column {
                anchors.left: navigationPanel.left
                anchors.right: navigationPanel.right
                anchors.bottom: navigationPanel.bottom
                anchors.margins: 10
                spacing: 6
                KxProgressIndicator {
                    id: libraryProgressIndicator
                    objectName: "libraryProgressIndicator"
                    width: parent.width
                    progressProp: root.libraryProgressProp
                    runningProp: root.libraryRunningProp
                }
                KxProgressIndicator {
                    id: irProgressIndicator
                    objectName: "irProgressIndicator"
                    width: parent.width
                    progressProp: root.irProgressProp
                    runningProp: root.irRunningProp
                }
            }
        }

        WarningBar {
            id: warningBar
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            z: 10
            colorScheme: root.colorScheme
        }

        InputBlockingOverlay {
            id: contentOverlay
            objectName: "contentOverlay"
            z: 30
            animated: root.animated
            active: (root.presetContentChangingProp !== null && root.presetContentChangingProp.state)
                    || (root.signalFlowChangingProp !== null && root.signalFlowChangingProp.state)
        }

        InputBlockingOverlay {
            id: disableOverlay
            objectName: "disableOverlay"
            z: 20
            animated: root.animated
            active: root.disableUIProp !== null && root.disableUIProp.state
            reason: root.disableReasonProp ? root.disableReasonProp.string : ""
            reasonPointSize: OrvexScriptRoot.getDpiIndependentFontSize(22)
        }

        ConfirmationDialog {
            id: confirmation
            z: 40
            title: qsTr("Confirm operation")
            text: qsTr("This operation cannot be reverted.\nAre you sure?")
        }
    }

    DeviceInfoDialog { id: deviceInfoDialog; objectName: "deviceInfoDialog" }
    AboutDialog { id: aboutDialog; objectName: "aboutDialog" }
    PreferencesDialog { id: preferencesDialog; objectName: "preferencesDialog" }
    onPreferencesRequested: preferencesDialog.show()
    onAboutRequested: aboutDialog.show()
    readonly property alias deviceInfoDialog: deviceInfoDialog
    readonly property alias aboutDialog: aboutDialog
    readonly property alias preferencesDialog: preferencesDialog

    CloseGuard {
        id: closeGuard
        libraryRunningProp: root.libraryRunningProp
        irRunningProp: root.irRunningProp
        libraryIndicator: libraryProgressIndicator
        irIndicator: irProgressIndicator
    }
    onClosing: close.accepted = closeGuard.allowClose()

    Timer {
        id: onlineHelpTimer
        interval: 50
        onTriggered: {
            var address = OrvexScriptRoot.getOnlineHelpUrl()
            if (address.length > 0)
                Qt.openUrlExternally(address)
        }
    }
    Timer {
        id: offlineHelpTimer
        interval: 50
        onTriggered: Qt.openUrlExternally(HelpDirPath + "/Orvex User Guide.pdf")
    }
}
