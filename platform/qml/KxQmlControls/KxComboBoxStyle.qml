import QtQuick 2.3

// How a combo box draws itself. Each part is a component: currentItemStyle and listItemStyle
// see `styleData` (text, enabled, highlighted, pressed); backgroundStyle draws behind the
// closed box; scrollViewStyle is the ScrollViewStyle of the open list.
QtObject {
    property Component currentItemStyle: null
    property Component listItemStyle: null
    property Component scrollViewStyle: null
    property Component backgroundStyle: null
}
