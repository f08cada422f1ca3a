import QtQuick 2.3

// The style of the main and navigation panels' focus scopes.
Rectangle {
    property color highlightColor: "#00aaff"

    color: "transparent"
    border.width: 2
    border.color: highlightColor
}
