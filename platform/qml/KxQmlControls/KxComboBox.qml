import QtQuick 2.3
import QtQuick.Controls 1.2

// An integer property as a drop-down list: the row is the property's value less its minimum.
// Entries whose bit in availableEntriesProp is off are shown and skipped; entries beyond the
// bitset's length are available. A style without showDisabledItems leaves them out of the list.
FocusScope {
    id: control

    property QtObject prop: null
    property var model: null
    property QtObject availableEntriesProp: null
    // Set for a property whose value is the row itself, with -1 for no row (a minimum of -1).
    property bool valueIsRow: false
    // An extra test of each row, or null: rows it refuses are shown and skipped like unavailable ones.
    property var entryEnabled: null
    // The height of each row, function (index), or null for dropdownItemHeight; 0 hides a row.
    property var entryHeight: null
    property int visibleMenuItemsCount: 8
    property real dropdownItemHeight: 24
    // Horizontal offset of the open list from the box.
    property real adjustment: 0
    // A delegate for the open list; it sees `index`, `text`, `available` and `highlighted` and
    // draws unavailable rows itself.
    property Component delegate: null
    property Component style: DefaultComboBoxStyle {}
    property QtObject __style: null
    property bool popupVisible: false
    signal boxDoubleClicked()
    // A row chosen by the user (click, key or wheel).
    signal activated(int index)
    // Counted from the model itself: the list makes its rows only while it is open, so that a
    // closed box costs nothing when its model is reset.
    readonly property int count: { control.__rowsRevision; return rowCountOf(model) }
    readonly property int currentIndex: prop ? (valueIsRow ? prop.value : prop.value - prop.minimum) : -1
    // A model's rows can change their texts in place (a renamed entry): the current text is read
    // again each time, not only when the index moves.
    property int __textRevision: 0
    property int __rowsRevision: 0
    readonly property string currentText: { control.__textRevision; return textAt(currentIndex) }

    // Open, the box and its list lie above the items that follow it, which would otherwise cover
    // the list and take its clicks.
    z: popupVisible ? 1000 : 0
    implicitWidth: 200
    implicitHeight: 24
    enabled: prop !== null && prop.enabled
    activeFocusOnTab: true

    // Rows of an item model (its count or rowCount), an array or a number.
    function rowCountOf(rows) {
        if (!rows)
            return 0
        if (typeof rows === "number")
            return Math.max(0, Math.floor(rows))
        if (rows.length !== undefined)
            return rows.length
        if (rows.count !== undefined)
            return rows.count
        return rows.rowCount !== undefined ? rows.rowCount() : 0
    }

    function textAt(index) {
        if (!model || index < 0 || index >= count)
            return ""
        if (model.get !== undefined) {
            var row = model.get(index)
            return row.display !== undefined ? String(row.display) : (row.text !== undefined ? String(row.text) : "")
        }
        return String(model[index])
    }

    function isAvailable(index) {
        if (entryEnabled && !entryEnabled(index))
            return false
        if (!availableEntriesProp || !availableEntriesProp.bitset)
            return true
        var bits = availableEntriesProp.bitset
        return index >= bits.length || bits[index]
    }

    function select(index) {
        if (!prop || !enabled || index < 0 || index >= count || !isAvailable(index))
            return false
        prop.value = valueIsRow ? index : prop.minimum + index
        control.activated(index)
        return true
    }

    // The next available entry from `from` in direction `direction`, or -1.
    function nextAvailable(from, direction) {
        for (var i = from + direction; i >= 0 && i < count; i += direction) {
            if (isAvailable(i))
                return i
        }
        return -1
    }

    function open() { if (enabled) popupVisible = true }
    function close() { popupVisible = false }

    function reloadStyle() {
        if (__style)
            __style.destroy()
        __style = style ? style.createObject(control) : null
    }
    onStyleChanged: reloadStyle()
    Component.onCompleted: reloadStyle()
    onEnabledChanged: if (!enabled) close()

    Connections {
        target: control.model && control.model.get !== undefined ? control.model : null
        ignoreUnknownSignals: true
        function onDataChanged() { ++control.__textRevision }
        function onModelReset() { ++control.__rowsRevision; ++control.__textRevision }
        function onRowsInserted() { ++control.__rowsRevision; ++control.__textRevision }
        function onRowsRemoved() { ++control.__rowsRevision; ++control.__textRevision }
        function onRowsMoved() { ++control.__textRevision }
        function onLayoutChanged() { ++control.__textRevision }
    }

    Keys.onDownPressed: select(nextAvailable(currentIndex, 1))
    Keys.onUpPressed: select(nextAvailable(currentIndex, -1))
    Keys.onSpacePressed: popupVisible ? close() : open()
    Keys.onEscapePressed: close()

    Item {
        id: box
        anchors.fill: parent

        Loader {
            anchors.fill: parent
            sourceComponent: control.__style ? control.__style.backgroundStyle : null
        }
        Loader {
            id: currentItem
            objectName: "currentItem"
            anchors.fill: parent
            anchors.rightMargin: 16
            property QtObject styleData: QtObject {
                readonly property string text: control.currentText
                readonly property bool enabled: control.enabled
                readonly property bool highlighted: false
                readonly property bool pressed: boxArea.pressed
            }
            sourceComponent: control.__style ? control.__style.currentItemStyle : null
        }
        Text {
            anchors.right: parent.right
            anchors.rightMargin: 4
            anchors.verticalCenter: parent.verticalCenter
            text: "\u25be"
            color: control.enabled ? "#c0c0c0" : "#606060"
        }
        MouseArea {
            id: boxArea
            objectName: "boxArea"
            anchors.fill: parent
            onClicked: {
                control.forceActiveFocus()
                control.popupVisible ? control.close() : control.open()
            }
            onDoubleClicked: control.boxDoubleClicked()
            onWheel: control.select(control.nextAvailable(control.currentIndex, wheel.angleDelta.y > 0 ? -1 : 1))
        }
    }

    Rectangle {
        id: popup
        objectName: "popup"
        visible: control.popupVisible
        x: control.adjustment
        y: control.height
        z: 1000
        width: control.width
        height: control.entryHeight ? Math.min(list.contentHeight, control.visibleMenuItemsCount * control.dropdownItemHeight)
                                    : Math.min(control.count, control.visibleMenuItemsCount) * control.dropdownItemHeight
        color: "#202020"
        border.color: "#505050"

        Binding {
            target: scrollView
            property: "style"
            value: control.__style ? control.__style.scrollViewStyle : null
            when: control.__style !== null && control.__style.scrollViewStyle !== null
        }
        ScrollView {
            id: scrollView
            anchors.fill: parent
            ListView {
                id: list
                objectName: "list"
                model: control.popupVisible ? control.model : null
                interactive: false
                delegate: Item {
                    id: entry
                    objectName: "entry" + index
                    readonly property string text: control.textAt(index)
                    readonly property bool available: control.isAvailable(index)
                    readonly property bool highlighted: index === control.currentIndex || entryArea.containsMouse
                    readonly property bool shown: available || !control.__style || control.__style.showDisabledItems
                    width: list.width
                    height: shown ? (control.entryHeight ? control.entryHeight(index) : control.dropdownItemHeight) : 0
                    visible: height > 0
                    opacity: available || control.delegate ? 1 : 0.4
                    Loader {
                        anchors.fill: parent
                        property int index: model.index
                        property string text: entry.text
                        property bool available: entry.available
                        property bool highlighted: entry.highlighted
                        property QtObject styleData: QtObject {
                            readonly property string text: entry.text
                            readonly property bool enabled: entry.available
                            readonly property bool highlighted: entry.highlighted
                            readonly property bool pressed: entryArea.pressed
                        }
                        sourceComponent: control.delegate ? control.delegate
                                                          : (control.__style ? control.__style.listItemStyle : null)
                    }
                    MouseArea {
                        id: entryArea
                        anchors.fill: parent
                        hoverEnabled: true
                        enabled: entry.available
                        onClicked: {
                            if (control.select(index))
                                control.close()
                        }
                    }
                }
            }
        }
    }
}
