import QtQuick 2.3

// How a combo box draws itself. Each part is a component: currentItemStyle and listItemStyle
// see `styleData` (text, enabled, highlighted, pressed); backgroundStyle draws behind the
// closed box; scrollViewStyle is the ScrollViewStyle of the open list. Without
// showDisabledItems the open list leaves out the entries that are not available.
QtObject {
    property bool showDisabledItems: true
    property Component currentItemStyle: null
    property Component listItemStyle: null
    property Component scrollViewStyle: null
    property Component backgroundStyle: null
}
