import QtQuick 2.1
import QtQuick.Controls 1.0
import QtQuick.Layouts 1.0
import ControlLayer 1.0
import Orvex 1.0

// A processor row: its name and the pointer on the current row.
FocusScope {
    id: row

    property QtObject colorScheme: null
    readonly property bool current: ListView.isCurrentItem

    height: 24

    Rectangle {
        anchors.fill: parent
        color: row.current && row.colorScheme ? row.colorScheme.modelSelection.currentRowColor : "transparent"
    }
    Text {
        objectName: "name"
        anchors.left: parent.left
        anchors.leftMargin: 8
        anchors.right: pointer.left
        anchors.verticalCenter: parent.verticalCenter
        elide: Text.ElideRight
        text: model.name
        color: row.colorScheme ? row.colorScheme.modelSelection.textColor : "#ffffff"
    }
    Text {
        id: pointer
        anchors.right: parent.right
        anchors.rightMargin: 6
        anchors.verticalCenter: parent.verticalCenter
        visible: row.current
        text: "\u25B6"
        color: "#ffffff"
        font.pixelSize: 10
    }
    MouseArea {
        anchors.fill: parent
        onClicked: {
            row.ListView.view.currentIndex = index
            row.forceActiveFocus()
        }
    }
}
