import QtQuick 2.5
import QtQuick.Controls 1.2
import QtQuick.Controls.Styles 1.2

// The signal flow's block menu: dark, the highlight colour under the pointer.
MenuStyle {
    frame: Rectangle {
        color: "#1a1a1a"
        border.color: "#3a3a3a"
    }
    itemDelegate.background: Rectangle {
        color: styleData.selected ? "#00aaff" : "transparent"
    }
    itemDelegate.label: Text {
        text: styleData.text
        color: styleData.enabled ? "#ffffff" : "#6a6a6a"
    }
}
