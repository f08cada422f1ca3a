import QtQuick 2.3

// The interface's colours, one group per area; created once by the main window and reached as
// root.colorScheme.
QtObject {
    id: scheme

    property color focusHighlightColor: "#00aaff"
    property color textColor: "#ffffff"
    property color disabledTextColor: "#6a6a6a"

    property QtObject applicationWindow: QtObject {
        property color backgroundColor: "#0D0D0D"
    }
    property QtObject warningBar: QtObject {
        property color backgroundColor: "orange"
        property color textColor: "#000000"
    }
    property QtObject navigationPanel: QtObject {
        property color backgroundColor: "#000000"
        property QtObject deviceStatus: QtObject {
            property color backgroundColor: "#141414"
            property color textColor: "#ffffff"
        }
        property QtObject presets: QtObject {
            property color accentColor: "#865B22"
        }
        property QtObject impulses: QtObject {
            property color accentColor: "#80134D"
        }
    }
    property QtObject editor: QtObject {
        property color headerBackgroundColor: "#111111"
        property color patchNameColor: "#ffffff"
        property color tempoTextColor: "#ffffff"
        property color textColor: "#ffffff"
        // The signal flow and the home view.
        property color signalFlowBackgroundColor: "#1b1b1b"
        property color blockBackgroundColor: "#2c2c2c"
        property color blockBackgroundBorderColor: "#4a4a4a"
        property color selectedBlockBackgroundBorderColor: "#00aaff"
        property color cableColor: "#9a9a9a"
        property color ioBlockLabelColor: "#d0d0d0"
        property color backgroundColor: "#141414"
    }
    // The pictures of the inputs' and outputs' sources, in the order of their selectors.
    readonly property var inputImages: [
        "qrc:/images/models/INPUT_QX_None.png", "qrc:/images/models/INPUT_QX_Multi.png",
        "qrc:/images/models/INPUT_QX_Guitar.png", "qrc:/images/models/INPUT_QX_Aux.png",
        "qrc:/images/models/INPUT_QX_Pellane.png", "qrc:/images/models/INPUT_QX_PellaneMagnetics.png",
        "qrc:/images/models/INPUT_QX_MIc.png", "qrc:/images/models/INPUT_QX_Return1.png",
        "qrc:/images/models/INPUT_QX_Return2.png", "qrc:/images/models/INPUT_QX_Return3.png",
        "qrc:/images/models/INPUT_QX_Return4.png", "qrc:/images/models/INPUT_QX_Return1-2.png",
        "qrc:/images/models/INPUT_QX_Return3-4.png", "qrc:/images/models/INPUT_QX_SPDIF.png",
        "qrc:/images/models/INPUT_QX_USB3-4.png", "qrc:/images/models/INPUT_QX_USB5-6.png",
        "qrc:/images/models/INPUT_QX_USB7-8.png"]
    readonly property var outputImages: [
        "qrc:/images/icon-none.png", "qrc:/images/models/OUTPUT_QX_Multi.png",
        "qrc:/images/models/OUTPUT_QX_Path2A.png", "qrc:/images/models/OUTPUT_QX_Path2B.png",
        "qrc:/images/models/OUTPUT_QX_Path2AB.png", "qrc:/images/models/OUTPUT_QX_Quarter.png",
        "qrc:/images/models/OUTPUT_QX_XLR.png", "qrc:/images/models/OUTPUT_QX_Send1-2.png",
        "qrc:/images/models/OUTPUT_QX_Send3-4.png", "qrc:/images/models/OUTPUT_QX_SPDIF.png",
        "qrc:/images/models/OUTPUT_QX_USB3-4.png", "qrc:/images/models/OUTPUT_QX_USB5-6.png",
        "qrc:/images/models/OUTPUT_QX_USB7-8.png"]

    // The colour of each model category; unknown categories take the colour of "None".
    readonly property var categoryColors: ({
        "None": "#808080",
        "Distortion": "#f5901e",
        "Dynamics": "#DDCC00",
        "EQ": "#DDCC00",
        "Modulation": "#0094E9",
        "Delay": "#00CC00",
        "Reverb": "#FF5C00",
        "Pitch/Synth": "#AD46E2",
        "Filter": "#AD46E2",
        "Wah": "#A844DB",
        "Amp+Cab": "#DD1111",
        "Amp": "#DD1111",
        "Preamp": "#DD1111",
        "Cab": "#DD1111",
        "Impulse Response": "#f23091",
        "Volume/Pan": "#38A696",
        "Send/Return": "#38A696",
        "Looper": "#989898"
    })

    function categoryColor(category) {
        var colour = categoryColors[category]
        return colour !== undefined ? colour : categoryColors["None"]
    }
}
