import QtQuick 2.1

// One row of an inspector's model list: the current row bold and white, the others grey, a
// refused row dimmed in the disabled colour, the hovered row on a lighter ground.
Rectangle {
    property color backgroundColor: "#141414"
    property color disabledColor: "#aa0000"
    property string label: ""
    property bool current: false
    property bool available: true
    property bool hovered: false

    color: hovered && available ? Qt.lighter(backgroundColor, 2.0) : backgroundColor
    Text {
        objectName: "label"
        anchors.fill: parent
        anchors.leftMargin: 8
        verticalAlignment: Text.AlignVCenter
        text: parent.label
        elide: Text.ElideRight
        font.bold: parent.current
        color: !parent.available ? parent.disabledColor : parent.current ? "#ffffff" : "#aaaaaa"
        opacity: parent.available ? 1 : 0.3
    }
}
