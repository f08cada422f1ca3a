import QtQuick 2.9

// A drag out of a list and its picture: up to five of the dragged entries, number and name, and a
// line for the rest. The picture is taken before the drag starts, so that it goes with the drag;
// it is laid out out of sight.
Column {
    id: image

    // [{ "number": "01A", "name": "Clean" }, ...] for every dragged entry.
    property var entries: []
    property color accentColor: "#865B22"
    readonly property int shownCount: Math.min(entries.length, 5)
    readonly property int others: entries.length - shownCount
    readonly property string othersText: others > 0 ? qsTr("... and %1 others").arg(others) : ""
    // The pending start: the picture is being taken and the button is still held.
    property bool starting: false
    // A picture is being taken. Only the last one asked for may start a drag: an earlier press's
    // picture arriving late would otherwise start this press's drag with the old entries.
    readonly property bool taking: takingRequest !== 0
    property int takingRequest: 0
    property int lastRequest: 0
    // Exports the entries and gives the drag's data; called once the picture is ready.
    property var dataFunction: null
    signal finished(int action)

    x: -width - 10000
    width: 220
    Drag.dragType: Drag.Automatic
    Drag.supportedActions: Qt.CopyAction | Qt.MoveAction
    Drag.proposedAction: Qt.MoveAction
    // Below and right of the pointer, so that the row under it and the marks of the drop show.
    Drag.hotSpot: Qt.point(-14, -12)

    // Whether the pointer has gone far enough from the press to start a drag.
    function farEnough(pressPoint, mouse) {
        return Math.abs(mouse.x - pressPoint.x) + Math.abs(mouse.y - pressPoint.y) >= Qt.styleHints.startDragDistance
    }
    function show(list) {
        entries = list
        forceLayout()
    }
    // Takes the picture of these entries, then starts the drag unless cancel() came first.
    function start(list) {
        show(list)
        starting = true
        var request = ++lastRequest
        takingRequest = request
        var grabbed = grabToImage(function (result) {
            if (request !== takingRequest)
                return
            takingRequest = 0
            run(result.url)
        })
        if (!grabbed) {
            takingRequest = 0
            run("")
        }
    }
    // The drag carries text: a list of urls goes one per line, as text/uri-list wants.
    function mimeOf(data) {
        var mime = {}
        for (var key in data) {
            var value = data[key]
            if (Array.isArray(value))
                mime[key] = value.map(function (entry) { return "" + entry + "\r\n" }).join("")
            else
                mime[key] = "" + value
        }
        return mime
    }
    // Stops a pending start and a running drag; a picture still coming is dropped.
    function cancel() {
        starting = false
        if (Drag.active)
            Drag.cancel()
    }
    function run(url) {
        if (!starting)
            return
        starting = false
        Drag.imageSource = url
        Drag.mimeData = mimeOf(dataFunction())
        // An automatic drag runs the system's drag as it becomes active.
        Drag.active = true
    }
    Drag.onDragFinished: finished(dropAction)

    Repeater {
        model: image.shownCount
        delegate: Rectangle {
            objectName: "dragEntry" + index
            readonly property string text: label.text + " " + nameLabel.text
            width: 220
            height: 20
            color: image.accentColor
            border.width: 1
            border.color: Qt.darker(image.accentColor, 1.6)
            Text {
                id: label
                x: 6
                width: 34
                anchors.verticalCenter: parent.verticalCenter
                text: image.entries[index].number
                color: "#ffffff"
                font.pixelSize: 12
            }
            Text {
                id: nameLabel
                anchors.left: label.right
                anchors.right: parent.right
                anchors.rightMargin: 6
                anchors.verticalCenter: parent.verticalCenter
                text: image.entries[index].name
                elide: Text.ElideRight
                color: "#ffffff"
                font.pixelSize: 13
            }
        }
    }
    Rectangle {
        objectName: "dragOthers"
        readonly property string text: othersLabel.text
        visible: image.others > 0
        width: 220
        height: 20
        color: "#1c1c1c"
        Text {
            id: othersLabel
            x: 6
            anchors.verticalCenter: parent.verticalCenter
            text: image.othersText
            color: "#d0d0d0"
            font.pixelSize: 12
            font.italic: true
        }
    }
}
