import QtQuick 2.3
import QtQuick.Controls 1.2
import QtQuick.Controls.Styles 1.2

ScrollViewStyle {
    transientScrollBars: false
    padding.top: 3
    padding.bottom: 3
    padding.right: 4
    handle: Rectangle {
        implicitWidth: 8
        implicitHeight: 6
        radius: 4
        color: "#999999"
        opacity: 0.3
    }
    scrollBarBackground: Item {
        implicitWidth: 8
        implicitHeight: 6
    }
    incrementControl: Item {}
    decrementControl: Item {}
}
