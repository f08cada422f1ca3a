import QtQuick 2.5
import QtQuick.Controls 1.2
import QtQuick.Controls.Styles 1.2

// The impulse-response table: dark rows, the impulses accent on the selected one.
TableViewStyle {
    backgroundColor: "#000000"
    alternateBackgroundColor: "#0b0b0b"
    textColor: "#ffffff"
    highlightedTextColor: "#ffffff"
    rowDelegate: Rectangle {
        height: 24
        color: styleData.selected ? "#80134D" : (styleData.alternate ? "#0b0b0b" : "#000000")
    }
}
