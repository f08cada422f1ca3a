import QtQuick 2.1

// The picture of a block's model, unscaled and centred. Reads `model` from its loader.
Rectangle {
    color: "#202020"
    Image {
        objectName: "modelImage"
        anchors.fill: parent
        fillMode: Image.Pad
        readonly property string picture: model !== "" ? ModelDefinitions.displayImage(model) : ""
        source: picture !== "" ? "qrc:/images/models/" + picture : ""
    }
}
