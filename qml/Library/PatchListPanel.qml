import QtQuick 2.5
import QtQuick.Controls 1.2
import KxQmlControls 1.0
import ControlLayer 1.0
import "../Styles"
import "ListSelection.js" as Selection

// The patch list page: bundle and setlist transfers, the setlist chooser, the context buttons
// and the selected setlist's presets, with selection, loading, renaming, drags and drops.
Item {
    id: panel

    property var window: null
    property QtObject colorScheme: null
    readonly property int rows: 128

    function prop(path) { return ControlLayer.getProperty(path) }
    property QtObject currentSetlistProp: prop("/Library/CurrentSetlistIndex")
    property QtObject currentPresetProp: prop("/Library/CurrentPresetIndex")
    property QtObject selectedSetlistProp: prop("/Library/SelectedSetlistIndex")
    property QtObject lastSelectedProp: prop("/Library/LastSelectedPresetIndex")
    property QtObject selectedPresetsProp: prop("/Library/SelectedPresets")
    property QtObject namesProp: prop("/Library/SelectedSetlist")
    property QtObject setlistNamesProp: prop("/Library/SetlistNames")
    property QtObject renameSetlistProp: prop("/Library/RenameSetlist")
    property QtObject exportPresetsProp: prop("/Library/ExportPresets")
    property QtObject importPresetsProp: prop("/Library/ImportPresets")
    property QtObject importConfirmationProp: prop("/Library/ImportPresetsConfirmation")
    property QtObject exportSetlistProp: prop("/Library/ExportSetlist")
    property QtObject importSetlistProp: prop("/Library/ImportSetlist")
    property QtObject exportBundleProp: prop("/Library/ExportBundle")
    property QtObject importBundleProp: prop("/Library/ImportBundle")
    property QtObject progressProp: prop("/Library/OperationProgress")
    property QtObject runningProp: prop("/Library/OperationRunning")
    property QtObject renamePresetProp: prop("/Library/RenamePreset")
    property QtObject clearPresetProp: prop("/Library/ClearPreset")
    property QtObject dragSourceSetlistProp: prop("/Library/DragSourceSetlistIndex")
    property QtObject dragSourcePresetProp: prop("/Library/DragSourcePresetIndex")
    property QtObject dragDestinationProp: prop("/Library/DragDestinationPresetIndex")
    property QtObject copySourceSetlistProp: prop("/Library/CopySourceSetlistIndex")
    property QtObject copySourcePresetsProp: prop("/Library/CopySourcePresetIndex")
    property QtObject copyPresetProp: prop("/Library/CopyPreset")
    property QtObject dragCopyPresetProp: prop("/Library/DragCopyPreset")
    property QtObject movePresetProp: prop("/Library/MovePreset")
    property QtObject numberingProp: prop("/Preferences/PresetNumbering")
    property QtObject enablePatchlistProp: prop("/View/EnablePatchlist")
    property QtObject fileTypesProp: prop("/View/SupportedPresetFileTypes")

    readonly property var selection: selectedPresetsProp ? selectedPresetsProp.bitset : []
    readonly property int selectedCount: selectedPresetsProp ? selectedPresetsProp.trueBitsCount : 0
    readonly property int lastSelected: lastSelectedProp ? lastSelectedProp.value : 0
    readonly property var names: namesProp ? namesProp.stringList : []
    readonly property int numbering: numberingProp ? numberingProp.value : 0
    property int anchorRow: 0
    // The framed rows of a hovering drop and the move line's row.
    property int frameFrom: -1
    property int frameCount: 0
    property int moveLineRow: -1
    property int moveLineSide: 0
    property double lastClickTime: 0
    property double lastRenameTime: 0
    readonly property alias list: presetList
    readonly property alias renameField: renameField
    readonly property alias contextMenu: contextMenu
    readonly property alias dragImage: listDrag
    readonly property alias contextButtons: contextButtons
    readonly property alias startScrollTimer: startScrollTimer
    readonly property color accentColor: colorScheme ? colorScheme.navigationPanel.presets.accentColor : "#865B22"

    readonly property bool canCopy: copyPresetProp !== null && copyPresetProp.enabled && selectedCount > 0
                                    && (names[lastSelected] || "") !== ""
    readonly property bool canPaste: copyPresetProp !== null && copyPresetProp.enabled && copySourceSetlistProp !== null
                                     && copySourceSetlistProp.value >= 0 && copySourcePresetsProp.trueBitsCount > 0
    readonly property bool canImport: importPresetsProp !== null && importPresetsProp.enabled
    readonly property bool canExport: exportPresetsProp !== null && exportPresetsProp.enabled && selectedCount > 0
    readonly property bool canRename: renamePresetProp !== null && renamePresetProp.enabled && selectedCount === 1
    readonly property bool menuAllowed: window !== null && !window.isEditorFocused()
                                        && prop("/View/NavigationViewIndex").value === 0

    enabled: enablePatchlistProp === null || enablePatchlistProp.state

    // Selection ---------------------------------------------------------------------------
    function setSelection(bits) { selectedPresetsProp.bitset = bits }
    function clickRow(row, modifiers) {
        if (modifiers & Qt.ShiftModifier) {
            setSelection(Selection.range(rows, anchorRow, row))
        } else if (modifiers & Qt.ControlModifier) {
            setSelection(Selection.toggled(selection, row))
            anchorRow = row
        } else {
            setSelection(Selection.only(rows, row))
            anchorRow = row
        }
        lastSelectedProp.value = row
    }
    function stepRow(step, extend) {
        var row = Math.max(0, Math.min(rows - 1, lastSelected + step))
        if (extend)
            setSelection(Selection.range(rows, anchorRow, row))
        else {
            setSelection(Selection.only(rows, row))
            anchorRow = row
        }
        lastSelectedProp.value = row
        presetList.positionViewAtIndex(row, ListView.Contain)
    }
    function selectRange(from, count) {
        var bits = []
        for (var i = 0; i < rows; ++i)
            bits.push(i >= from && i < from + count)
        setSelection(bits)
        anchorRow = from
        presetList.positionViewAtIndex(from, ListView.Center)
    }

    // Loading: with both indexes changing, the preset goes to -1 first, so no load of the
    // mixed (new setlist, old preset) pair is asked for.
    function loadSelected() {
        if (selectedCount !== 1)
            return
        var setlist = selectedSetlistProp.value
        var preset = lastSelected
        if (setlist !== currentSetlistProp.value && preset !== currentPresetProp.value)
            currentPresetProp.value = -1
        currentSetlistProp.value = setlist
        currentPresetProp.value = preset
    }

    // Renaming -----------------------------------------------------------------------------
    function secondClick(row) {
        var now = Date.now()
        var interval = OrvexScriptRoot.getDoubleClickInterval()
        if (selectedCount === 1 && row === lastSelected && now - lastClickTime > interval
                && now - lastRenameTime > interval)
            startRenaming()
        lastClickTime = now
    }
    function startRenaming() {
        if (!canRename)
            return
        lastSelectedProp.value = Selection.firstOf(selection)
        var item = presetList.itemAtIndex(lastSelected)
        renameField.parent = item ? item : presetList.contentItem
        renameField.text = names[lastSelected] || ""
        renameField.visible = true
        renameField.forceActiveFocus()
        renameField.selectAll()
    }
    function finishRenaming(accept) {
        if (!renameField.visible)
            return
        renameField.visible = false
        lastRenameTime = Date.now()
        if (accept)
            renamePresetProp.string = renameField.text
        presetList.forceActiveFocus()
    }

    // Clipboard and transfers --------------------------------------------------------------
    function copy() {
        copySourceSetlistProp.value = selectedSetlistProp.value
        copySourcePresetsProp.bitset = selection.slice()
    }
    function paste() {
        var count = copySourcePresetsProp.trueBitsCount
        var start = Selection.fittedStart(lastSelected, count, rows)
        var setlist = copySourceSetlistProp.value
        var bits = copySourcePresetsProp.bitset.slice()
        selectRange(start, count)
        window.confirmation.askWith(qsTr("Confirm copy preset"),
                                    count === 1 ? qsTr("Are you sure you want to overwrite this preset?")
                                                : qsTr("Are you sure you want to overwrite selected presets?"),
                                    function () {
            lastSelectedProp.value = start
            copySourceSetlistProp.value = setlist
            copySourcePresetsProp.bitset = bits
            copyPresetProp.state = true
        })
    }
    function confirmImport() {
        var paths = importPresetsProp.stringList
        if (paths.length === 0)
            return
        var start = Selection.fittedStart(lastSelected, paths.length, rows)
        selectRange(start, Math.min(paths.length, rows))
        window.confirmation.askWith(qsTr("Confirm operation"), paths.length === 1
                ? qsTr("The content of selected preset would\nbe replaced. Are you sure?")
                : qsTr("The content of selected presets would\nbe replaced. Are you sure?"), function () {
            lastSelectedProp.value = start
            importConfirmationProp.state = true
            importPresetsProp.stringList = []
        }, function () { importPresetsProp.stringList = [] })
    }

    // Drags out and drops in ----------------------------------------------------------------
    property int dragDone: 0
    property int dragTotal: 0
    // Exports the selected presets into temporary files; the drag's formats.
    function dragData() {
        var setlist = selectedSetlistProp.value
        dragSourceSetlistProp.value = setlist
        dragSourcePresetProp.value = lastSelected
        renameField.visible = false
        var rowsToExport = []
        for (var i = 0; i < rows; ++i)
            if (selection[i])
                rowsToExport.push(i)
        var fileNames = Selection.uniqueNames(rowsToExport.map(function (r) { return names[r] || "" }))
        var urls = []
        var showProgress = rowsToExport.length > 3
        dragTotal = rowsToExport.length
        if (showProgress) {
            progressProp.displayName = qsTr("Exporting presets...")
            runningProp.state = true
        }
        for (var k = 0; k < rowsToExport.length; ++k) {
            var file = OrvexScriptRoot.getTemporaryPresetFileName(fileNames[k])
            if (OrvexScriptRoot.exportPreset(setlist, rowsToExport[k], file))
                urls.push(file)
            dragDone = k + 1
            if (showProgress) {
                progressProp.value = 100 * dragDone / dragTotal
                OrvexScriptRoot.processEvents()
            }
        }
        if (showProgress)
            runningProp.state = false
        return { "ORVEXPRESET": setlist + "/" + lastSelected, "text/uri-list": urls }
    }
    function endDrag() {
        dragSourceSetlistProp.value = -1
        dragSourcePresetProp.value = -1
    }
    // Number and name of each selected preset, for the drag's picture.
    function dragEntries() {
        var entries = []
        for (var i = 0; i < rows; ++i)
            if (selection[i])
                entries.push({ "number": Selection.presetNumber(i, numbering), "name": names[i] || "" })
        return entries
    }
    function beginDrag() {
        if (!exportPresetsProp.enabled || selectedCount === 0)
            return false
        listDrag.start(dragEntries())
        return true
    }
    // The source of an internal drag: its data when the drag carries it, else the drag source
    // this list set when the drag started.
    function internalSource(event) {
        var data = event.getDataAsString ? "" + event.getDataAsString("ORVEXPRESET") : ""
        var parts = data.split("/")
        if (parts.length === 2 && parts[0] !== "" && parts[1] !== "")
            return [parseInt(parts[0]), parseInt(parts[1])]
        return [dragSourceSetlistProp.value, dragSourcePresetProp.value]
    }
    // What a drop on row would do, shown while hovering: a move's line above the target when it
    // lies before the source, else below; a frame around the rows a copy or an import writes.
    function hover(event, row) {
        var line = -1
        var from = -1
        var count = 0
        if (row >= 0 && event.keys.indexOf("ORVEXPRESET") >= 0) {
            var source = internalSource(event)
            var isCopy = event.proposedAction === Qt.CopyAction
            if (acceptsInternal(source[0], source[1], row, isCopy)) {
                if (isCopy) {
                    from = row
                    count = 1
                } else {
                    line = row
                    moveLineSide = row < source[1] ? -1 : 1
                }
            }
        } else if (row >= 0 && event.hasUrls && acceptsFiles(event.urls)) {
            count = event.urls.length
            from = Selection.fittedStart(row, count, rows)
        }
        moveLineRow = line
        frameFrom = from
        frameCount = count
    }
    function endHover() {
        frameFrom = -1
        frameCount = 0
        moveLineRow = -1
    }
    // External files: at least one, fewer than the rows, each of a supported type.
    function acceptsFiles(urls) {
        return urls.length > 0 && urls.length < rows
               && Selection.allSupported(urls, fileTypesProp ? fileTypesProp.stringList : ["*.vxp"])
    }
    function dropFiles(urls, row) {
        if (!acceptsFiles(urls))
            return false
        lastSelectedProp.value = Selection.fittedStart(row, urls.length, rows)
        importPresetsProp.stringList = Selection.urlTexts(urls)
        return true
    }
    // An internal preset drop on row: a copy asks first, a move goes at once.
    function acceptsInternal(sourceSetlist, sourceRow, row, isCopy) {
        if (selectedCount !== 1 || row === sourceRow && sourceSetlist === selectedSetlistProp.value)
            return false
        return isCopy || sourceSetlist === selectedSetlistProp.value
    }
    function dropInternal(sourceSetlist, sourceRow, row, isCopy) {
        if (!acceptsInternal(sourceSetlist, sourceRow, row, isCopy))
            return false
        setSelection(Selection.only(rows, row))
        lastSelectedProp.value = row
        if (!isCopy) {
            dragDestinationProp.value = row
            movePresetProp.state = true
            return true
        }
        window.confirmation.askWith(qsTr("Confirm copy preset"),
                                    qsTr("Are you sure you want to overwrite this preset?"), function () {
            dragSourceSetlistProp.value = sourceSetlist
            dragSourcePresetProp.value = sourceRow
            dragDestinationProp.value = row
            dragCopyPresetProp.state = true
        })
        return true
    }

    Connections {
        target: panel.importPresetsProp
        ignoreUnknownSignals: true
        function onStringListChanged() { panel.confirmImport() }
    }
    Connections {
        target: panel.currentPresetProp
        ignoreUnknownSignals: true
        function onValueChanged() {
            if (panel.currentPresetProp.value >= 0)
                presetList.positionViewAtIndex(panel.currentPresetProp.value, ListView.Contain)
        }
    }
    // Once, a moment after creation, the current preset's row comes into view.
    Timer {
        id: startScrollTimer
        interval: 30
        running: true
        onTriggered: if (panel.currentPresetProp && panel.currentPresetProp.value >= 0)
                         presetList.positionViewAtIndex(panel.currentPresetProp.value, ListView.Contain)
    }

    Column {
        id: top
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 8
        spacing: 6
        Row {
            width: parent.width
            KxButton {
                objectName: "importBundleButton"
                width: parent.width / 2
                text: qsTr("Import Bundle")
                enabled: panel.importBundleProp !== null && panel.importBundleProp.enabled
                onClicked: panel.window.openImportBundleDialog()
            }
            KxButton {
                objectName: "exportBundleButton"
                width: parent.width / 2
                text: qsTr("Export Bundle")
                enabled: panel.exportBundleProp !== null && panel.exportBundleProp.enabled
                onClicked: panel.window.openExportBundleDialog()
            }
        }
        KxRenameableComboBox {
            id: setlistBox
            objectName: "setlistBox"
            width: parent.width
            model: QObjPropertyModel { prop: panel.setlistNamesProp }
            renameProp: panel.renameSetlistProp
            prop: panel.selectedSetlistProp
            visibleMenuItemsCount: 8
            dropdownItemHeight: 28
            enabled: prop !== null && prop.enabled && !(panel.runningProp && panel.runningProp.state)
        }
        Row {
            width: parent.width
            KxButton {
                objectName: "importSetlistButton"
                width: parent.width / 2
                text: qsTr("Import Setlist")
                enabled: panel.importSetlistProp !== null && panel.importSetlistProp.enabled
                onClicked: panel.window.openImportSetlistDialog()
            }
            KxButton {
                objectName: "exportSetlistButton"
                width: parent.width / 2
                text: qsTr("Export Setlist")
                enabled: panel.exportSetlistProp !== null && panel.exportSetlistProp.enabled
                onClicked: panel.window.openExportSetlistDialog()
            }
        }
        // The context buttons, with thin lines between them that stand out as much as their
        // neighbours are enabled.
        Row {
            id: contextButtons
            width: parent.width
            readonly property real buttonWidth: (width - 4) / 5
            // Flat, so that the lines between them part them.
            Component { id: contextButtonStyle; ContextButtonStyle { borderColor: "transparent" } }
            KxButton { id: copyButton; objectName: "copyButton"; width: contextButtons.buttonWidth; style: contextButtonStyle; text: qsTr("Copy"); enabled: panel.canCopy; onClicked: panel.copy() }
            ContextSeparator { objectName: "separator0"; height: copyButton.height; leftButton: copyButton; rightButton: pasteButton }
            KxButton { id: pasteButton; objectName: "pasteButton"; width: contextButtons.buttonWidth; style: contextButtonStyle; text: qsTr("Paste"); enabled: panel.canPaste; onClicked: panel.paste() }
            ContextSeparator { objectName: "separator1"; height: copyButton.height; leftButton: pasteButton; rightButton: importButton }
            KxButton { id: importButton; objectName: "importButton"; width: contextButtons.buttonWidth; style: contextButtonStyle; text: qsTr("Import"); enabled: panel.canImport; onClicked: panel.window.importPresets() }
            ContextSeparator { objectName: "separator2"; height: copyButton.height; leftButton: importButton; rightButton: exportButton }
            KxButton { id: exportButton; objectName: "exportButton"; width: contextButtons.buttonWidth; style: contextButtonStyle; text: qsTr("Export"); enabled: panel.canExport; onClicked: panel.window.openExportPresetsDialog() }
            ContextSeparator { objectName: "separator3"; height: copyButton.height; leftButton: exportButton; rightButton: renameButton }
            KxButton { id: renameButton; objectName: "renameButton"; width: contextButtons.buttonWidth; style: contextButtonStyle; text: qsTr("Rename"); enabled: panel.canRename; onClicked: panel.startRenaming() }
        }
    }

    ScrollView {
        id: scrollView
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: top.bottom
        anchors.bottom: parent.bottom
        anchors.margins: 8

        ListView {
            id: presetList
            objectName: "presetList"
            model: SelectedSetListModel
            focus: true
            clip: true
            currentIndex: panel.lastSelected
            Keys.onUpPressed: panel.stepRow(-1, event.modifiers & Qt.ShiftModifier)
            Keys.onDownPressed: panel.stepRow(1, event.modifiers & Qt.ShiftModifier)
            Keys.onReturnPressed: panel.loadSelected()

            delegate: PresetRow {
                width: presetList.width
                rowIndex: index
                name: model.name !== undefined ? model.name : ""
                numbering: panel.numbering
                selected: panel.selection[index] === true
                current: panel.currentSetlistProp !== null && panel.currentPresetProp !== null
                         && panel.currentSetlistProp.value === panel.selectedSetlistProp.value
                         && panel.currentPresetProp.value === index
                keyboardRow: presetList.activeFocus && index === panel.lastSelected
                framed: panel.frameFrom >= 0 && index >= panel.frameFrom && index < panel.frameFrom + panel.frameCount
                moveLine: index === panel.moveLineRow ? panel.moveLineSide : 0
                accentColor: panel.colorScheme ? panel.colorScheme.navigationPanel.presets.accentColor : "#865B22"

                MouseArea {
                    anchors.fill: parent
                    acceptedButtons: Qt.LeftButton | Qt.RightButton
                    preventStealing: true
                    property bool pressedSelected: false
                    property bool dragging: false
                    property point pressPoint
                    onPressed: {
                        presetList.forceActiveFocus()
                        dragging = false
                        pressPoint = Qt.point(mouse.x, mouse.y)
                        if (mouse.button === Qt.RightButton) {
                            if (!panel.selection[index])
                                panel.clickRow(index, 0)
                            contextMenu.popup()
                            return
                        }
                        // A multiple selection stays until release, so that it can be dragged.
                        pressedSelected = panel.selection[index] === true && panel.selectedCount > 1
                                          && !(mouse.modifiers & (Qt.ShiftModifier | Qt.ControlModifier))
                        if (!pressedSelected) {
                            var wasOnly = panel.selectedCount === 1 && panel.selection[index] === true
                            panel.clickRow(index, mouse.modifiers)
                            if (wasOnly && !(mouse.modifiers & (Qt.ShiftModifier | Qt.ControlModifier)))
                                panel.secondClick(index)
                            else
                                panel.lastClickTime = Date.now()
                        }
                    }
                    onPositionChanged: {
                        if (dragging || !(mouse.buttons & Qt.LeftButton) || panel.selection[index] !== true)
                            return
                        if (!listDrag.farEnough(pressPoint, mouse))
                            return
                        dragging = panel.beginDrag()
                    }
                    // Taken away before the drag's picture was ready: no drag.
                    onCanceled: {
                        if (dragging)
                            listDrag.cancel()
                        dragging = false
                    }
                    onReleased: {
                        if (dragging)
                            listDrag.cancel()
                        else if (pressedSelected)
                            panel.clickRow(index, 0)
                        dragging = false
                    }
                    onDoubleClicked: {
                        panel.lastClickTime = Date.now()
                        panel.loadSelected()
                    }
                }
            }
        }
    }

    TextField {
        id: renameField
        objectName: "presetRenameField"
        visible: false
        x: 42
        width: 180
        height: 22
        maximumLength: 16
        onAccepted: panel.finishRenaming(true)
        onEditingFinished: panel.finishRenaming(true)
        Keys.onEscapePressed: panel.finishRenaming(false)
    }

    ListDrag {
        id: listDrag
        accentColor: panel.accentColor
        dataFunction: panel.dragData
        onFinished: panel.endDrag()
    }

    ListDropArea {
        anchors.fill: scrollView
        keys: ["text/uri-list", "ORVEXPRESET"]
        list: presetList
        rows: panel.rows
        onHoveredOver: panel.hover(event, row)
        onHoverEnded: panel.endHover()
        onDroppedOn: {
            if (event.keys.indexOf("ORVEXPRESET") >= 0) {
                var source = panel.internalSource(event)
                panel.dropInternal(source[0], source[1], row, event.proposedAction === Qt.CopyAction)
            } else if (event.hasUrls) {
                panel.dropFiles(event.urls, row)
            }
        }
    }

    Menu {
        id: contextMenu
        MenuItem { text: qsTr("Copy"); shortcut: StandardKey.Copy; enabled: panel.menuAllowed && panel.canCopy; onTriggered: panel.copy() }
        MenuItem { text: qsTr("Paste"); shortcut: StandardKey.Paste; enabled: panel.menuAllowed && panel.canPaste; onTriggered: panel.paste() }
        MenuItem { text: qsTr("Import"); shortcut: "Ctrl+I"; enabled: panel.menuAllowed && panel.canImport; onTriggered: panel.window.importPresets() }
        MenuItem { text: qsTr("Export"); shortcut: "Ctrl+E"; enabled: panel.menuAllowed && panel.canExport; onTriggered: panel.window.openExportPresetsDialog() }
        MenuItem { text: qsTr("Rename"); shortcut: "Ctrl+R"; enabled: panel.menuAllowed && panel.canRename; onTriggered: panel.startRenaming() }
    }
}
