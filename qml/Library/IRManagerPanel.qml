import QtQuick 2.5
import QtQuick.Controls 1.2
import KxQmlControls 1.0
import ControlLayer 1.0
import "ListSelection.js" as Selection

// The impulse-response page: the six actions and the unit's slots through the sorted list.
// Rows of the properties are rows of that list; drags carry the slot a row shows.
Item {
    id: panel

    property var window: null
    property QtObject colorScheme: null
    readonly property int rows: 128

    function prop(path) { return ControlLayer.getProperty(path) }
    property QtObject irsProp: prop("/IR/IRs")
    property QtObject lastSelectedProp: prop("/IR/LastSelectedIRIndex")
    property QtObject importProp: prop("/IR/ImportIRs")
    property QtObject exportProp: prop("/IR/ExportIRs")
    property QtObject importConfirmationProp: prop("/IR/ImportIRsConfirmation")
    property QtObject dragSourceProp: prop("/IR/DragSource")
    property QtObject copySourceProp: prop("/IR/CopySource")
    property QtObject dragDestinationProp: prop("/IR/DragDestination")
    property QtObject copyProp: prop("/IR/CopyIR")
    property QtObject dragCopyProp: prop("/IR/DragCopyIR")
    property QtObject clearProp: prop("/IR/ClearIRs")
    property QtObject progressProp: prop("/IR/OperationProgress")
    property QtObject runningProp: prop("/IR/OperationRunning")
    property QtObject renameProp: prop("/IR/RenameIR")
    property QtObject selectedProp: prop("/IR/SelectedIRs")
    property QtObject fileTypesProp: prop("/View/SupportedIRFileTypes")

    readonly property string emptyName: qsTr("<EMPTY>")
    readonly property var selection: selectedProp ? selectedProp.bitset : []
    readonly property int lastSelected: lastSelectedProp ? lastSelectedProp.value : 0
    property int anchorRow: 0
    property double lastClickTime: 0
    property double lastRenameTime: 0
    readonly property alias list: irList
    readonly property alias renameField: renameField
    readonly property alias contextMenu: irMenu
    readonly property alias dragImage: listDrag
    readonly property color accentColor: colorScheme ? colorScheme.navigationPanel.impulses.accentColor : "#80134D"
    // The framed rows of a hovering drop.
    property int frameFrom: -1
    property int frameCount: 0
    // Shortcuts and menu only on this page and away from the editor: the patch list's menu
    // takes the same keys.
    readonly property bool menuAllowed: window !== null && !window.isEditorFocused()
                                        && prop("/View/NavigationViewIndex").value === 1

    // The name and slot a row of the sorted list shows.
    function nameAt(row) { var entry = IRModel.data(IRModel.index(row, 0), 258); return entry === undefined ? "" : entry }
    function slotAt(row) { var entry = IRModel.data(IRModel.index(row, 0), 257); return entry === undefined ? -1 : entry }
    function isEmptyRow(row) { return nameAt(row) === emptyName }
    function selectedFilled() {
        var n = 0
        for (var i = 0; i < rows; ++i)
            if (selection[i] && !isEmptyRow(i))
                ++n
        return n
    }
    property int filledSelected: 0
    function refresh() { filledSelected = selectedFilled() }
    Connections { target: panel.selectedProp; ignoreUnknownSignals: true; function onBitsetChanged() { panel.refresh() } }
    Connections { target: panel.irsProp; ignoreUnknownSignals: true; function onStringListChanged() { panel.refresh() } }

    readonly property bool singleFilled: Selection.countOf(selection) === 1 && filledSelected === 1
    readonly property bool canCopy: copyProp !== null && copyProp.enabled && singleFilled
    readonly property bool canPaste: copyProp !== null && copyProp.enabled && copySourceProp !== null && copySourceProp.value >= 0
    readonly property bool canImport: importProp !== null && importProp.enabled
    readonly property bool canExport: exportProp !== null && exportProp.enabled && filledSelected > 0
    readonly property bool canRename: renameProp !== null && renameProp.enabled && singleFilled
    readonly property bool canClear: clearProp !== null && clearProp.enabled && filledSelected > 0

    function clickRow(row, modifiers) {
        lastSelectedProp.value = row
        // A click on an empty slot only moves the last-selected row.
        if (isEmptyRow(row) && !(modifiers & (Qt.ShiftModifier | Qt.ControlModifier)))
            return
        if (modifiers & Qt.ShiftModifier)
            selectedProp.bitset = Selection.range(rows, anchorRow, row)
        else if (modifiers & Qt.ControlModifier) {
            selectedProp.bitset = Selection.toggled(selection, row)
            anchorRow = row
        } else {
            selectedProp.bitset = Selection.only(rows, row)
            anchorRow = row
        }
    }
    function stepRow(step, extend) {
        var row = Math.max(0, Math.min(rows - 1, lastSelected + step))
        if (extend)
            selectedProp.bitset = Selection.range(rows, anchorRow, row)
        else {
            selectedProp.bitset = Selection.only(rows, row)
            anchorRow = row
        }
        lastSelectedProp.value = row
        irList.positionViewAtIndex(row, ListView.Contain)
    }
    function secondClick(row) {
        var now = Date.now()
        var interval = OrvexScriptRoot.getDoubleClickInterval()
        if (row === lastSelected && now - lastClickTime > interval && now - lastRenameTime > interval)
            startRenaming()
        lastClickTime = now
    }
    function startRenaming() {
        if (!canRename)
            return
        var item = irList.itemAtIndex(lastSelected)
        renameField.parent = item ? item : irList.contentItem
        renameField.text = nameAt(lastSelected)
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
            renameProp.string = renameField.text
        irList.forceActiveFocus()
    }
    function copy() { copySourceProp.value = lastSelected }
    function paste() {
        if (isEmptyRow(lastSelected)) {
            copyProp.state = true
            return
        }
        window.confirmation.askWith(qsTr("Confirm copy IR"), qsTr("Are you sure you want to overwrite this IR?"),
                                    function () { copyProp.state = true })
    }
    function clear() {
        var several = Selection.countOf(selection) > 1
        window.confirmation.askWith(several ? qsTr("Confirm clear IRs") : qsTr("Confirm clear IR"),
                                    several ? qsTr("Are you sure you want to permanently delete those IRs from your Orvex?")
                                            : qsTr("Are you sure you want to permanently delete this IR from your Orvex?"),
                                    function () { clearProp.state = true })
    }
    function confirmImport() {
        var paths = importProp.stringList
        if (paths.length === 0)
            return
        var count = Math.min(paths.length, rows)
        var start = Selection.fittedStart(lastSelected, count, rows)
        var bits = []
        for (var i = 0; i < rows; ++i)
            bits.push(i >= start && i < start + count)
        selectedProp.bitset = bits
        irList.positionViewAtIndex(start, ListView.Center)
        window.confirmation.askWith(qsTr("Confirm operation"),
                                    qsTr("The content of selected IRs would\nbe replaced. Are you sure?"), function () {
            lastSelectedProp.value = start
            importConfirmationProp.state = true
            importProp.stringList = []
        }, function () { importProp.stringList = [] })
    }
    Connections {
        target: panel.importProp
        ignoreUnknownSignals: true
        function onStringListChanged() { panel.confirmImport() }
    }

    // Exports the selected filled slots into temporary files; the drag's formats, with the slot
    // the dragged row shows, so that a drop after sorting takes the same impulse response.
    function dragData() {
        dragSourceProp.value = lastSelected
        renameField.visible = false
        var chosen = []
        for (var i = 0; i < rows; ++i)
            if (selection[i] && !isEmptyRow(i))
                chosen.push(i)
        var fileNames = Selection.uniqueNames(chosen.map(function (r) { return nameAt(r) }))
        var urls = []
        var showProgress = chosen.length > 3
        if (showProgress) {
            progressProp.displayName = qsTr("Exporting impulses: ")
            runningProp.state = true
        }
        for (var k = 0; k < chosen.length; ++k) {
            var file = OrvexScriptRoot.getTemporaryIRFileName(fileNames[k])
            if (OrvexScriptRoot.exportIR(chosen[k], file))
                urls.push(file)
            if (showProgress) {
                progressProp.value = 100 * (k + 1) / chosen.length
                OrvexScriptRoot.processEvents()
            }
        }
        if (showProgress)
            runningProp.state = false
        return { "ORVEXIR": "" + slotAt(lastSelected), "text/uri-list": urls }
    }
    function endDrag() { dragSourceProp.value = -1 }
    // Slot number and name of each selected filled slot, for the drag's picture.
    function dragEntries() {
        var entries = []
        for (var i = 0; i < rows; ++i)
            if (selection[i] && !isEmptyRow(i))
                entries.push({ "number": "" + (slotAt(i) + 1), "name": nameAt(i) })
        return entries
    }
    function beginDrag(row) {
        if ((runningProp && runningProp.state) || isEmptyRow(row))
            return false
        listDrag.start(dragEntries())
        return true
    }
    // The dragged slot: the drag's data when it carries it, else the slot of the row this list
    // set as the drag source.
    function internalSourceSlot(event) {
        var data = event.getDataAsString ? "" + event.getDataAsString("ORVEXIR") : ""
        if (data !== "")
            return parseInt(data)
        return dragSourceProp.value >= 0 ? slotAt(dragSourceProp.value) : -1
    }
    function sourceRowOf(slot) {
        for (var i = 0; i < rows; ++i)
            if (slotAt(i) === slot)
                return i
        return -1
    }
    function acceptsInternal(sourceRow, row) {
        return Selection.countOf(selection) === 1 && sourceRow >= 0 && sourceRow !== row
    }
    // What a drop on row would write, framed while hovering.
    function hover(event, row) {
        var from = -1
        var count = 0
        if (row >= 0 && event.keys.indexOf("ORVEXIR") >= 0) {
            if (acceptsInternal(sourceRowOf(internalSourceSlot(event)), row)) {
                from = row
                count = 1
            }
        } else if (row >= 0 && event.hasUrls && acceptsFiles(event.urls)) {
            count = event.urls.length
            from = Selection.fittedStart(row, count, rows)
        }
        frameFrom = from
        frameCount = count
    }
    function endHover() {
        frameFrom = -1
        frameCount = 0
    }
    function acceptsFiles(urls) {
        return urls.length > 0 && urls.length < rows
               && Selection.allSupported(urls, fileTypesProp ? fileTypesProp.stringList : ["*.wav"])
    }
    function dropFiles(urls, row) {
        if (!acceptsFiles(urls))
            return false
        lastSelectedProp.value = Selection.fittedStart(row, urls.length, rows)
        importProp.stringList = Selection.urlTexts(urls)
        return true
    }
    // An internal drop: the source row is the row that shows the dragged slot now.
    function dropInternal(sourceSlot, row) {
        var sourceRow = sourceRowOf(sourceSlot)
        if (!acceptsInternal(sourceRow, row))
            return false
        dragSourceProp.value = sourceRow
        dragDestinationProp.value = row
        if (isEmptyRow(row)) {
            dragCopyProp.state = true
            return true
        }
        window.confirmation.askWith(qsTr("Confirm copy IR"), qsTr("Are you sure you want to overwrite this IR?"),
                                    function () {
            dragSourceProp.value = sourceRow
            dragDestinationProp.value = row
            dragCopyProp.state = true
        })
        return true
    }

    Grid {
        id: buttons
        columns: 3
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 8
        KxButton { objectName: "irCopyButton"; width: buttons.width / 3; text: qsTr("Copy"); enabled: panel.canCopy; onClicked: panel.copy() }
        KxButton { objectName: "irPasteButton"; width: buttons.width / 3; text: qsTr("Paste"); enabled: panel.canPaste; onClicked: panel.paste() }
        KxButton { objectName: "irImportButton"; width: buttons.width / 3; text: qsTr("Import"); enabled: panel.canImport; onClicked: panel.window.importIRs() }
        KxButton { objectName: "irExportButton"; width: buttons.width / 3; text: qsTr("Export"); enabled: panel.canExport; onClicked: panel.window.openExportIRsDialog() }
        KxButton { objectName: "irRenameButton"; width: buttons.width / 3; text: qsTr("Rename"); enabled: panel.canRename; onClicked: panel.startRenaming() }
        KxButton { objectName: "irClearButton"; width: buttons.width / 3; text: qsTr("Clear"); enabled: panel.canClear; onClicked: panel.clear() }
    }

    ScrollView {
        id: scrollView
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: buttons.bottom
        anchors.bottom: parent.bottom
        anchors.margins: 8
        ListView {
            id: irList
            objectName: "irList"
            model: IRModel
            focus: true
            clip: true
            currentIndex: panel.lastSelected
            Keys.onUpPressed: panel.stepRow(-1, event.modifiers & Qt.ShiftModifier)
            Keys.onDownPressed: panel.stepRow(1, event.modifiers & Qt.ShiftModifier)
            Keys.onDeletePressed: if (panel.canClear) panel.clear()
            Keys.onPressed: if (event.key === Qt.Key_Backspace && panel.canClear) { panel.clear(); event.accepted = true }
            delegate: Rectangle {
                width: irList.width
                height: 22
                readonly property bool marked: irFileName === qsTr("*Importing...") || irFileName === qsTr("*Clearing...")
                color: panel.selection[index] === true
                       ? (panel.colorScheme ? panel.colorScheme.navigationPanel.impulses.accentColor : "#80134D")
                       : (index % 2 ? "#161616" : "#101010")
                readonly property bool framed: panel.frameFrom >= 0 && index >= panel.frameFrom
                                               && index < panel.frameFrom + panel.frameCount
                border.width: framed || irList.activeFocus && index === panel.lastSelected ? 2 : 0
                border.color: framed ? "#ffffff" : "#00aaff"
                Rectangle { x: 6; width: 10; height: 10; radius: 2; anchors.verticalCenter: parent.verticalCenter; color: "#5a5a5a" }
                Text {
                    objectName: "slotNumber"
                    x: 22
                    width: 34
                    anchors.verticalCenter: parent.verticalCenter
                    text: irFileIndex + 1
                    color: "#a0a0a0"
                    font.pixelSize: 12
                }
                Text {
                    objectName: "irName"
                    anchors.left: parent.left
                    anchors.leftMargin: 56
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    text: irFileName
                    elide: Text.ElideRight
                    color: parent.marked ? "#ff9900" : (irFileName === panel.emptyName ? "#6a6a6a" : "#ffffff")
                    font.pixelSize: 13
                }
                MouseArea {
                    anchors.fill: parent
                    acceptedButtons: Qt.LeftButton | Qt.RightButton
                    preventStealing: true
                    property bool dragging: false
                    property point pressPoint
                    onPositionChanged: {
                        if (dragging || !(mouse.buttons & Qt.LeftButton) || panel.selection[index] !== true)
                            return
                        if (!listDrag.farEnough(pressPoint, mouse))
                            return
                        dragging = panel.beginDrag(index)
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
                        dragging = false
                    }
                    onPressed: {
                        irList.forceActiveFocus()
                        dragging = false
                        pressPoint = Qt.point(mouse.x, mouse.y)
                        var wasOnly = Selection.countOf(panel.selection) === 1 && panel.selection[index] === true
                        if (mouse.button === Qt.RightButton) {
                            if (!panel.selection[index])
                                panel.clickRow(index, 0)
                            irMenu.popup()
                            return
                        }
                        panel.clickRow(index, mouse.modifiers)
                        if (wasOnly && !(mouse.modifiers & (Qt.ShiftModifier | Qt.ControlModifier)))
                            panel.secondClick(index)
                        else
                            panel.lastClickTime = Date.now()
                    }
                    onDoubleClicked: panel.lastClickTime = Date.now()
                }
            }
        }
    }

    TextField {
        id: renameField
        objectName: "irRenameField"
        visible: false
        x: 56
        width: 200
        height: 22
        maximumLength: 64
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
        keys: ["text/uri-list", "ORVEXIR"]
        list: irList
        rows: panel.rows
        onHoveredOver: panel.hover(event, row)
        onHoverEnded: panel.endHover()
        onDroppedOn: {
            if (event.keys.indexOf("ORVEXIR") >= 0)
                panel.dropInternal(panel.internalSourceSlot(event), row)
            else if (event.hasUrls)
                panel.dropFiles(event.urls, row)
        }
    }

    Menu {
        id: irMenu
        MenuItem { text: qsTr("Copy"); shortcut: StandardKey.Copy; enabled: panel.menuAllowed && panel.canCopy; onTriggered: panel.copy() }
        MenuItem { text: qsTr("Paste"); shortcut: StandardKey.Paste; enabled: panel.menuAllowed && panel.canPaste; onTriggered: panel.paste() }
        MenuItem { text: qsTr("Import"); shortcut: "Ctrl+I"; enabled: panel.menuAllowed && panel.canImport; onTriggered: panel.window.importIRs() }
        MenuItem { text: qsTr("Export"); shortcut: "Ctrl+E"; enabled: panel.menuAllowed && panel.canExport; onTriggered: panel.window.openExportIRsDialog() }
        MenuItem { text: qsTr("Rename"); shortcut: "Ctrl+R"; enabled: panel.menuAllowed && panel.canRename; onTriggered: panel.startRenaming() }
        MenuItem { text: qsTr("Clear"); shortcut: StandardKey.Delete; enabled: panel.menuAllowed && panel.canClear; onTriggered: panel.clear() }
    }
}
