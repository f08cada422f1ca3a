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
        property color backgroundColor: "#1a1a1a"
        property QtObject controller: QtObject {
            property color backgroundColor: "#161616"
            property color textColor: "#ffffff"
            property color accentColor: "#00aaff"
        }
        property QtObject footswitch: QtObject {
            property color backgroundColor: "#161616"
            property color textColor: "#ffffff"
            property color accentColor: "#e89a1c"
        }
    }
    property QtObject modelSelection: QtObject {
        property color backgroundColor: "#141414"
        property color headerBackgroundColor: "#1f1f1f"
        property color headerTextColor: "#b0b0b0"
        property color textColor: "#ffffff"
        property color currentRowColor: "#303030"
        property color disabledModelColor: "#aa0000"
        property color previewBackgroundColor: "#0d0d0d"
    }
    property QtObject commandCenter: QtObject {
        property color commanderBackgroundColor: "#0f0f0f"
        property color hoveredCommanderBackgroundColor: "#171717"
        property color sliderGrooveColor: "#171717"
        property color sliderGrooveFilledColor: "#262626"
        property color sliderHandleColor: "#686868"
    }
    property QtObject globalEQ: QtObject {
        property color backgroundColor: "#000000"
        property color headerBackgroundColor: "#111111"
        property color textColor: "#cccccc"
        property color headerLabelColor: "#e6d83c"
        property color applyToLabelColor: "#ffffff"
        property color sliderLabelsColor: "#ffffff"
        property color sliderGrooveColor: "#1a1a1a"
        property QtObject level: QtObject {
            property color grooveColor: "#1a1a1a"
            property color grooveFilledColor: "#555555"
            property color handleColor: "#888888"
        }
        property QtObject cut: QtObject {
            property color grooveColor: "#1a1a1a"
            property color grooveFilledColor: "#38330b"
            property color handleColor: "#a69a14"
        }
        property QtObject low: QtObject {
            property color grooveColor: "#1a1a1a"
            property color grooveFilledColor: "#511114"
            property color handleColor: "#f71c26"
        }
        property QtObject mid: QtObject {
            property color grooveColor: "#1a1a1a"
            property color grooveFilledColor: "#0e3f2e"
            property color handleColor: "#37fdb7"
        }
        property QtObject high: QtObject {
            property color grooveColor: "#1a1a1a"
            property color grooveFilledColor: "#0e2e40"
            property color handleColor: "#327da6"
        }
        property color eqCurveColor: "#979797"
        property color eqGridColor: "#222222"
        property color eqGridTextColor: "#777777"
    }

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

    // The block inspectors and the controls of the model panels, one key per panel folder.
    property QtObject blockInspector: QtObject {
        property color backgroundColor: "#141414"
    }
    property QtObject inputs: QtObject {
        property color backgroundColor: "#141414"
        property color knobStrokeColor: "#2e3b39"
        property color knobFillColor: "#38A696"
        property color knobHandleColor: "#d8f3ef"
    }
    property QtObject splitInspector: QtObject {
        property color backgroundColor: "#141414"
        property color textColor: "#ffffff"
    }
    property QtObject joinInspector: QtObject {
        property color backgroundColor: "#141414"
        property color textColor: "#ffffff"
    }
    // The header pictures of the input sources and output destinations, by value.
    readonly property var inputImages: ["None.png", "Multi.png", "Guitar.png", "Aux.png", "Pellane.png",
        "PellaneMagnetics.png", "PellaneMagnetics.png", "Mic.png", "Return.png", "Return.png", "Return.png",
        "Return.png", "Return.png", "Return.png", "Digital.png", "USB.png", "USB.png", "USB.png"]
    readonly property var outputImages: ["None.png", "Multi.png", "Path.png", "Path.png", "Path.png",
        "Quarter.png", "XLR.png", "Send.png", "Send.png", "Digital.png", "USB.png", "USB.png", "USB.png"]
    property QtObject modelCategoryItems: QtObject {
        property QtObject amp: ModelCategoryColors { color: "#DD1111" }
        property QtObject preamp: ModelCategoryColors { color: "#DD1111" }
        property QtObject cab: ModelCategoryColors { color: "#DD1111" }
        property QtObject distortion: ModelCategoryColors { color: "#f5901e" }
        property QtObject dynamics: ModelCategoryColors { color: "#DDCC00" }
        property QtObject eq: ModelCategoryColors { color: "#DDCC00" }
        property QtObject modulation: ModelCategoryColors { color: "#0094E9" }
        property QtObject delay: ModelCategoryColors { color: "#00CC00" }
        property QtObject reverb: ModelCategoryColors { color: "#FF5C00" }
        property QtObject pitchSynth: ModelCategoryColors { color: "#AD46E2" }
        property QtObject filter: ModelCategoryColors { color: "#AD46E2" }
        property QtObject wah: ModelCategoryColors { color: "#A844DB" }
        property QtObject impulseResponse: ModelCategoryColors { color: "#f23091" }
        property QtObject volumePan: ModelCategoryColors { color: "#38A696" }
        property QtObject sendReturn: ModelCategoryColors { color: "#38A696" }
        property QtObject looper: ModelCategoryColors { color: "#989898" }
        property QtObject split: ModelCategoryColors { color: "#c0c0c0" }
        property QtObject join: ModelCategoryColors { color: "#c0c0c0" }
    }
}
