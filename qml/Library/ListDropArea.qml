import QtQuick 2.5

// The drop area over a list: it finds the row under the pointer, keeps the rows two above and two
// below it in view while dragging, and tells the list what hovers or drops on which row (-1 past
// the rows).
DropArea {
    id: area

    property ListView list: null
    property int rows: 128
    signal hoveredOver(var event, int row)
    signal hoverEnded()
    signal droppedOn(var event, int row)

    function rowAt(y) {
        var point = mapToItem(list.contentItem, 0, y)
        return list.indexAt(0, point.y)
    }
    function follow(event) {
        var row = rowAt(event.y)
        if (row >= 0) {
            list.positionViewAtIndex(Math.max(0, row - 2), ListView.Contain)
            list.positionViewAtIndex(Math.min(rows - 1, row + 2), ListView.Contain)
            row = rowAt(event.y)
        }
        hoveredOver(event, row)
    }
    onEntered: follow(drag)
    onPositionChanged: follow(drag)
    onExited: hoverEnded()
    onDropped: {
        var row = rowAt(drop.y)
        hoverEnded()
        if (row < 0)
            return
        droppedOn(drop, row)
        drop.accept()
    }
}
