import QtQuick 2.3

QtObject {
    property bool enabled: true
    property int flags: 0
    property int minimum: 0
    property int maximum: 3
    property int value: 0
    property string displayName: "Mode"
    property var displayStrings: ["One", "Two", "Three", "Four"]
    property var writes: []

    onValueChanged: writes.push(value)
}
