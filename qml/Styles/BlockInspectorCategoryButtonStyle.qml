import QtQuick 2.5

// A model category's button in the block inspector: the category's picture and name in its
// colour, the category's colour as ground while selected, and a stereo mark for stereo blocks.
OrvexButtonStyle {
    id: categoryStyle

    property bool selected: false
    property color categoryColor: "#808080"
    property url image: ""
    property bool stereo: false

    backgroundColor: selected ? categoryColor : "#1c1c1c"
    borderColor: categoryColor
    textColor: selected ? "#000000" : "#ffffff"

    label: Item {
        implicitWidth: row.implicitWidth
        implicitHeight: row.implicitHeight
        Row {
            id: row
            anchors.centerIn: parent
            spacing: 6
            Image {
                objectName: "categoryImage"
                anchors.verticalCenter: parent.verticalCenter
                source: categoryStyle.image
                visible: source != ""
                width: 24
                height: 24
                fillMode: Image.PreserveAspectFit
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: control.text
                color: control.enabled ? categoryStyle.textColor : categoryStyle.disabledTextColor
                font.pointSize: categoryStyle.fontPointSize
                font.weight: Font.Medium
            }
            Text {
                objectName: "stereoMarker"
                anchors.verticalCenter: parent.verticalCenter
                visible: categoryStyle.stereo
                text: "ST"
                color: categoryStyle.textColor
                font.pointSize: categoryStyle.fontPointSize - 2
                font.bold: true
            }
        }
    }
}
