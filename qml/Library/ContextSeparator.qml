import QtQuick 2.5

// The thin line between two context buttons: full between two enabled buttons, faint beside one,
// almost gone between two disabled ones.
Rectangle {
    property Item leftButton: null
    property Item rightButton: null
    readonly property int enabledNeighbours: (leftButton !== null && leftButton.enabled ? 1 : 0) + (rightButton !== null && rightButton.enabled ? 1 : 0)

    width: 1
    color: "#6a6a6a"
    opacity: enabledNeighbours === 2 ? 1.0 : (enabledNeighbours === 1 ? 0.5 : 0.15)
}
