import QtQuick 2.5
import QtQuick.Window 2.2

// The pages come with the interface; until then the program shows an empty window.
Window {
    visible: true
    width: 1024
    height: 720
    title: "Tarsel Updater"
}
