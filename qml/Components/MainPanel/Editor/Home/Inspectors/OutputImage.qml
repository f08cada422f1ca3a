import QtQuick 2.1

// The picture of an output destination by its number; none for 0.
Image {
    property int destination: 0
    readonly property var pictures: ["", "OUTPUT_QX_Multi.png", "OUTPUT_QX_Path.png", "OUTPUT_QX_Path.png", "OUTPUT_QX_Path.png",
        "OUTPUT_QX_1-4Inch.png", "OUTPUT_QX_XLR.png", "OUTPUT_QX_Send1-2.png", "OUTPUT_QX_Send3-4.png",
        "OUTPUT_QX_Digital.png", "OUTPUT_QX_USB1-2.png", "OUTPUT_QX_USB3-4.png", "OUTPUT_QX_USB5-6.png"]
    fillMode: Image.Pad
    source: destination > 0 && destination < pictures.length ? "qrc:/images/models/" + pictures[destination] : ""
}
