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
}
