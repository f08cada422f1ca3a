import QtQuick 2.1

// The picture of an input source by its number; none for 0.
Image {
    property int number: 0
    readonly property var pictures: ["INPUT_QX_None.png", "INPUT_QX_Multi.png", "INPUT_QX_Guitar.png", "INPUT_QX_Aux.png",
        "INPUT_QX_Pellane.png", "INPUT_QX_PellaneMagnetics.png", "INPUT_QX_MIc.png", "INPUT_QX_Return1.png",
        "INPUT_QX_Return2.png", "INPUT_QX_Return3.png", "INPUT_QX_Return4.png", "INPUT_QX_Return1-2.png",
        "INPUT_QX_Return3-4.png", "INPUT_QX_SPDIF.png", "INPUT_QX_USB3-4.png", "INPUT_QX_USB5-6.png", "INPUT_QX_USB7-8.png"]
    fillMode: Image.Pad
    source: number > 0 && number < pictures.length ? "qrc:/images/models/" + pictures[number] : ""
}
