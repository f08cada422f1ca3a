import QtQuick 2.5
import QtQuick.Controls 1.2
import QtQuick.Controls.Styles 1.2

// A list's header button: text on the accent colour's band.
ButtonStyle {
    id: headerStyle

    property color backgroundColor: "#1a1a1a"
    property color accentColor: "#865B22"
    property color textColor: "#ffffff"

    background: Rectangle {
        implicitHeight: 28
        color: headerStyle.backgroundColor
        Rectangle {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: 2
            color: headerStyle.accentColor
        }
    }
    label: Text {
        text: control.text
        verticalAlignment: Text.AlignVCenter
        color: headerStyle.textColor
        font.weight: Font.Medium
    }
}
