import QtQuick 2.5
import ControlLayer 1.0

// An output of a DSP in the last column.
Item {
    id: output

    property Item flow: null
    property int dsp: 0
    property int side: 0
    readonly property int slot: 36 + 2 * dsp + side
    readonly property string base: "/SignalFlow/Dsp" + dsp + "/Output" + side
    readonly property var labels: [qsTr("None"), "Multi", "Path 2A", "Path 2B", "2A+B", "1/4", "XLR", "Send 1/2",
        "Send 3/4", "Digital", "USB 1/2", "USB 3/4", "USB 5/6"]

    property QtObject pathProp: ControlLayer.getProperty(base + "/Path")
    property QtObject modelProp: ControlLayer.getProperty(base + "/Model")
    // "@output" is made anew with each model; "Output" keeps its value.
    property QtObject destinationProp: ControlLayer.getProperty(base + "/Output")

    readonly property int value: modelProp && modelProp.string !== "" && destinationProp ? Math.max(destinationProp.value, 0) : 0
    readonly property bool selected: flow !== null && flow.selectedIndex === slot
    // A route into the second DSP.
    readonly property bool intoSecondDsp: value >= 2 && value <= 4
    readonly property alias appearance: appearance

    x: flow ? flow.blockWidth * 9 : 0
    y: flow ? flow.blockHeight * (2 * dsp + (pathProp ? pathProp.value : side)) : 0
    width: flow ? flow.blockWidth : 0
    height: flow ? flow.blockHeight : 0
    z: 3
    visible: side === 0 || (flow !== null && flow.dsps[dsp].hasPathB && !flow.dsps[dsp].joinActive)

    OutputAppearance {
        id: appearance
        anchors.fill: parent
        output: output
    }
    MouseArea {
        x: appearance.circle.x
        y: appearance.circle.y
        width: appearance.circle.width
        height: appearance.circle.height
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        onPressed: output.flow.select(output.slot, mouse.button)
    }
}
