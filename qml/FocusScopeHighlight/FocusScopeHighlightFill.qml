import QtQuick 2.3

// Fills its parent and shows only while the parent has the active focus.
FocusScopeHighlight {
    anchors.fill: parent
    visible: parent !== null && parent.activeFocus
}
