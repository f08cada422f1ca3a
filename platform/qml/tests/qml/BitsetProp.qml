import QtQuick 2.3

QtObject {
    property bool enabled: true
    property var bitset: []
}
