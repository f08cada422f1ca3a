import QtQuick 2.3

// The colours of a switcher; the selected segment takes the foreground colour.
QtObject {
    property color backgroundColor: "#303030"
    property color foregroundColor: "#8a8a8a"
    property color checkedLabelColor: "#ffffff"
    property color uncheckedLabelColor: Qt.darker(checkedLabelColor, 1.6)
}
