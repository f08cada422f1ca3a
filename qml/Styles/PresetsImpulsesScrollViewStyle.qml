import QtQuick 2.5
import QtQuick.Controls 1.2
import QtQuick.Controls.Styles 1.2

// The preset and impulse lists' scroll bar: a thin handle in the list's accent colour.
ScrollViewStyle {
    id: scrollStyle

    property color handleColor: "#865B22"

    transientScrollBars: false
    incrementControl: Item {}
    decrementControl: Item {}
    scrollBarBackground: Rectangle {
        implicitWidth: 8
        color: "#0d0d0d"
    }
    handle: Rectangle {
        implicitWidth: 8
        implicitHeight: 24
        radius: 4
        color: scrollStyle.handleColor
    }
}
