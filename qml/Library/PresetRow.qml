import QtQuick 2.5
import "ListSelection.js" as Selection

// One row of the patch list: the preset's number and name, the selection, the current preset's
// marker and the keyboard row's border.
Rectangle {
    id: row

    property int rowIndex: 0
    property string name: ""
    property int numbering: 0
    property bool selected: false
    property bool current: false
    property bool keyboardRow: false
    property bool framed: false
    property int moveLine: 0 // -1 above, 1 below
    property color accentColor: "#865B22"
    property color warningColor: "#ff9900"
    readonly property string number: Selection.presetNumber(rowIndex, numbering)
    readonly property bool marked: name === qsTr("*Importing...") || name === qsTr("*Clearing...")
    readonly property alias nameLabel: nameText

    height: 22
    color: selected ? accentColor : (rowIndex % 2 ? "#161616" : "#101010")
    border.width: keyboardRow || framed ? 2 : 0
    border.color: framed ? "#ffffff" : "#00aaff"

    Rectangle {
        objectName: "currentMarker"
        visible: row.current
        width: 2
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        color: "#ffffff"
    }
    Text {
        id: numberText
        objectName: "number"
        x: 8
        width: 34
        anchors.verticalCenter: parent.verticalCenter
        text: row.number
        color: row.selected ? "#ffffff" : "#a0a0a0"
        font.pixelSize: 12
    }
    Text {
        id: nameText
        objectName: "name"
        anchors.left: numberText.right
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        text: row.name
        elide: Text.ElideRight
        color: row.marked ? row.warningColor : "#ffffff"
        font.pixelSize: 13
    }
    Rectangle {
        objectName: "moveLine"
        visible: row.moveLine !== 0
        height: 2
        width: parent.width
        y: row.moveLine < 0 ? 0 : parent.height - 2
        color: "#ffffff"
    }
}
