import QtQuick 2.5

// What every command page shares: the slot's path and the width the page may take; the
// command center sets both when it loads the page.
Column {
    property string commanderPath: ""
    property real availableWidth: 0
    property QtObject colors: null

    width: availableWidth
    spacing: 1
}
