import QtQuick 2.3

// Stands in for a real property: value and normalised value kept in step (linear), writes logged.
QtObject {
    property bool enabled: true
    property int flags: 0
    property real minimum: 0
    property real maximum: 1
    property real step: 0.01
    property string displayName: "Gain"
    property string displayValue: "value " + value.toFixed(2)
    property real normalizedValue: 0
    property real value: minimum
    property bool acting: false
    property var actingLog: []
    property var writes: []
    property bool __syncing: false

    onActingChanged: actingLog.push(acting)
    onNormalizedValueChanged: {
        if (__syncing)
            return
        __syncing = true
        writes.push({ "value": normalizedValue, "acting": acting })
        value = minimum + normalizedValue * (maximum - minimum)
        __syncing = false
    }
    onValueChanged: {
        if (__syncing)
            return
        __syncing = true
        value = Math.max(minimum, Math.min(maximum, value))
        normalizedValue = (value - minimum) / (maximum - minimum)
        __syncing = false
    }
}
