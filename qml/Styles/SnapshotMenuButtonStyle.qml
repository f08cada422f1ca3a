import QtQuick 2.5
import QtQuick.Controls 1.2
import QtQuick.Controls.Styles 1.2

// The snapshot menu's button: the current snapshot's number, red while snapshot mode is on.
ButtonStyle {
    id: buttonStyle

    property int index: 0
    property bool snapshotMode: false

    background: Rectangle {
        radius: 3
        color: buttonStyle.snapshotMode ? "#b01818" : "#2a2a2a"
        border.width: 1
        border.color: "#4a4a4a"
    }
    label: Text {
        text: buttonStyle.index + 1
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        color: "#ffffff"
        font.weight: Font.Bold
    }
}
