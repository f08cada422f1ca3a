import QtQuick 2.5

// The model selection's scroll bar, over the background its user sets.
PresetsImpulsesScrollViewStyle {
    property color backgroundColor: "transparent"

    handleColor: "#5a5a5a"
    frame: Rectangle {
        color: backgroundColor
    }
}
