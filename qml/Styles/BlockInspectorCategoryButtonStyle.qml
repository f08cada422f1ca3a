import QtQuick 2.5

// A model category's button in the block inspector: the category's colour while selected, with
// an optional picture before its text.
OrvexButtonStyle {
    id: categoryStyle

    property bool selected: false
    property color categoryColor: "#808080"
    property url image: ""

    backgroundColor: selected ? categoryColor : "#1c1c1c"
    borderColor: categoryColor
    textColor: selected ? "#000000" : "#ffffff"
    label: Item {
        implicitWidth: row.implicitWidth
        implicitHeight: row.implicitHeight
        Row {
            id: row
            anchors.centerIn: parent
            spacing: 8
            Image {
                anchors.verticalCenter: parent.verticalCenter
                source: categoryStyle.image
                visible: categoryStyle.image != ""
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: control.text
                color: categoryStyle.textColor
                font.pointSize: categoryStyle.fontPointSize
                font.weight: Font.Medium
            }
        }
    }
}
