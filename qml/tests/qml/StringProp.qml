import QtQuick 2.3

QtObject {
    property bool enabled: true
    property int flags: 0
    property string string: ""
    property bool editable: true
    property int maximumLength: 0
    property int writes: 0

    onStringChanged: writes++
}
