import QtQuick 2.5

// An output's look; a route into the second DSP gets a bar below the node and moves it down.
Item {
    id: appearance

    property Item output: null
    readonly property Item flow: output ? output.flow : null
    readonly property QtObject colors: flow ? flow.editorColors : null
    readonly property alias circle: circle
    readonly property alias label: label
    readonly property alias bar: bar

    Rectangle {
        id: bar
        objectName: "bar"
        visible: appearance.output !== null && appearance.output.intoSecondDsp
        width: 6
        x: (appearance.width - width) / 2
        y: appearance.height / 2
        height: appearance.height / 2
        color: appearance.colors ? appearance.colors.cableColor : "#9a9a9a"
    }
    Rectangle {
        id: circle
        objectName: "circle"
        width: 38
        height: 38
        radius: 19
        x: (appearance.width - width) / 2 - (bar.visible ? 1 : 0)
        y: (appearance.height - height) / 2 + (bar.visible ? 15 : 0)
        color: appearance.colors ? appearance.colors.blockBackgroundColor : "#2c2c2c"
        border.width: 2
        border.color: !appearance.colors ? "#4a4a4a"
                      : appearance.output.selected ? appearance.colors.selectedBlockBackgroundBorderColor
                      : appearance.colors.blockBackgroundBorderColor
        Image {
            anchors.fill: parent
            anchors.margins: 6
            fillMode: Image.PreserveAspectFit
            source: appearance.flow && appearance.flow.colorScheme && appearance.flow.colorScheme.outputImages[appearance.output.value]
                    ? "qrc:/images/io/" + appearance.flow.colorScheme.outputImages[appearance.output.value] : ""
        }
    }
    Text {
        id: label
        objectName: "label"
        width: 60
        horizontalAlignment: Text.AlignHCenter
        anchors.horizontalCenter: circle.horizontalCenter
        y: circle.y + circle.height + 2 + (bar.visible ? 8 : 0)
        elide: Text.ElideMiddle
        text: appearance.output ? appearance.output.labels[appearance.output.value] || "" : ""
        color: appearance.colors ? appearance.colors.ioBlockLabelColor : "#d0d0d0"
        font.pointSize: appearance.flow ? appearance.flow.fontSize(8) : 8
    }
}
