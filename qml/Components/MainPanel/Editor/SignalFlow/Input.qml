import QtQuick 2.5
import ControlLayer 1.0

// An input of a DSP in the first column: its source's picture in a circle and its short name.
Item {
    id: input

    property Item flow: null
    property int dsp: 0
    property int side: 0
    readonly property int slot: 32 + 2 * dsp + side
    readonly property string base: "/SignalFlow/Dsp" + dsp + "/Input" + side
    readonly property var labels: ["None", "Multi", "Guitar", "Aux", "Pellane", "Pellane M.", "Mic", "Ret 1",
        "Ret 2", "Ret 3", "Ret 4", "Ret 1/2", "Ret 3/4", "Digital", "USB 3/4", "USB 5/6", "USB 7/8"]

    property QtObject pathProp: ControlLayer.getProperty(base + "/Path")
    property QtObject modelProp: ControlLayer.getProperty(base + "/Model")
    // "@input" is made anew with each model; "Input" keeps its value.
    property QtObject sourceProp: ControlLayer.getProperty(base + "/Input")
    // The first DSP's outputs, which may route into this one.
    property QtObject route0Prop: dsp === 1 ? ControlLayer.getProperty("/SignalFlow/Dsp0/Output0/Output") : null
    property QtObject route1Prop: dsp === 1 ? ControlLayer.getProperty("/SignalFlow/Dsp0/Output1/Output") : null

    readonly property int value: modelProp && modelProp.string !== "" && sourceProp ? Math.max(sourceProp.value, 0) : 0
    readonly property bool selected: flow !== null && flow.selectedIndex === slot
    readonly property bool fedByFirstDsp: dsp === 1 && (routes(route0Prop) || routes(route1Prop))
    readonly property alias circle: circle
    readonly property alias label: label
    readonly property alias routeImage: routeImage

    function routes(prop) {
        if (!prop)
            return false
        return prop.value === 4 || prop.value === (side === 0 ? 2 : 3)
    }

    x: 0
    y: flow ? flow.blockHeight * (2 * dsp + (pathProp ? pathProp.value : side)) : 0
    width: flow ? flow.blockWidth : 0
    height: flow ? flow.blockHeight : 0
    z: 3
    visible: side === 0 || (flow !== null && flow.dsps[dsp].hasPathB && !flow.dsps[dsp].splitActive)

    Image {
        id: routeImage
        objectName: "routeImage"
        source: "qrc:/images/io/io_path2ab.png"
        width: 40
        fillMode: Image.PreserveAspectFit
        anchors.horizontalCenter: circle.horizontalCenter
        anchors.bottom: circle.top
        anchors.bottomMargin: 2
        visible: input.fedByFirstDsp
    }
    Rectangle {
        id: circle
        objectName: "circle"
        width: 38
        height: 38
        radius: 19
        x: (input.width - width) / 2
        y: (input.height - height) / 2
        color: input.flow && input.flow.editorColors ? input.flow.editorColors.blockBackgroundColor : "#2c2c2c"
        border.width: 2
        border.color: !input.flow || !input.flow.editorColors ? "#4a4a4a"
                      : input.selected ? input.flow.editorColors.selectedBlockBackgroundBorderColor
                      : input.flow.editorColors.blockBackgroundBorderColor
        Image {
            anchors.fill: parent
            anchors.margins: 6
            fillMode: Image.PreserveAspectFit
            source: input.flow && input.flow.colorScheme && input.flow.colorScheme.inputImages[input.value]
                    ? "qrc:/images/io/" + input.flow.colorScheme.inputImages[input.value] : ""
        }
    }
    Text {
        id: label
        objectName: "label"
        width: 60
        horizontalAlignment: Text.AlignHCenter
        anchors.horizontalCenter: circle.horizontalCenter
        anchors.top: circle.bottom
        anchors.topMargin: 2
        elide: Text.ElideMiddle
        text: input.labels[input.value] || ""
        color: input.flow && input.flow.editorColors ? input.flow.editorColors.ioBlockLabelColor : "#d0d0d0"
        font.pointSize: input.flow ? input.flow.fontSize(8) : 8
    }
    MouseArea {
        anchors.fill: circle
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        onPressed: input.flow.select(input.slot, mouse.button)
    }
}
