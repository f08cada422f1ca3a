import QtQuick 2.1
import QtQuick.Controls 1.2
import QtQuick.Layouts 1.0
import Orvex 1.0
import KxQmlControls 1.0
import ControlLayer 1.0

// The picture of the block's model, or of the input or output it selects.
Rectangle {
    id: panel

    property string modelName: ""
    property bool isInput: false
    property bool isOutput: false
    property int inputIndex: -1
    property int outputIndex: -1

    color: "#202020"

    Image {
        objectName: "modelImage"
        anchors.centerIn: parent
        visible: !panel.isInput && !panel.isOutput
        fillMode: Image.Pad
        source: {
            if (panel.modelName === "" || typeof ModelDefinitions === "undefined" || !ModelDefinitions)
                return ""
            var image = ModelDefinitions.displayImage(panel.modelName)
            return image !== "" ? "../../../../../images/models/" + image : ""
        }
    }
    // The block inspectors' own pictures of the inputs and outputs.
    Loader {
        objectName: "ioImage"
        anchors.fill: parent
        active: panel.isInput || panel.isOutput
        source: panel.isInput ? "../Home/Inspectors/InputImage.qml" : "../Home/Inspectors/OutputImage.qml"
        onLoaded: {
            if (panel.isInput)
                item.inputIndex = Qt.binding(function () { return panel.inputIndex })
            else
                item.outputIndex = Qt.binding(function () { return panel.outputIndex })
        }
    }
}
