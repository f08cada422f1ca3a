import QtQuick 2.3

QtObject {
    property bool enabled: true
    property int flags: 0
    property bool state: false
    property string displayName: "Bypass"
    property var displayStrings: ["Off", "On"]
    property var writes: []

    onStateChanged: writes.push(state)
}
