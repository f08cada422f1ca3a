import QtQuick 2.3
import QtQuick.Controls.Styles 1.2

// A flat bar: a dark groove, a filled part in the accent colour.
ProgressBarStyle {
    id: style

    property color grooveColor: "#222222"
    property color borderColor: "#444444"
    property color fillColor: "#33aa33"

    background: Rectangle {
        implicitWidth: 200
        implicitHeight: 12
        color: style.grooveColor
        border.color: style.borderColor
        radius: 3
    }
    progress: Rectangle {
        color: style.fillColor
        radius: 3
    }
}
