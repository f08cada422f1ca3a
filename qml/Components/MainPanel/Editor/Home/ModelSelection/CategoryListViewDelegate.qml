import QtQuick 2.1
import QtQuick.Controls 1.0
import QtQuick.Layouts 1.0
import ControlLayer 1.0
import Orvex 1.0

// A category row: its picture, its name in its colour and the pointer on the current row. A
// double click on "None" removes the selected block's model.
FocusScope {
    id: row

    property QtObject colorScheme: null
    property Item column: null
    readonly property bool current: ListView.isCurrentItem

    height: 24
    activeFocusOnTab: false

    Rectangle {
        anchors.fill: parent
        color: row.current && row.colorScheme ? row.colorScheme.modelSelection.currentRowColor : "transparent"
    }
    Image {
        id: picture
        x: 4
        anchors.verticalCenter: parent.verticalCenter
        width: 20
        height: 20
        fillMode: Image.PreserveAspectFit
        source: model.name === "None" || model.imageFileName === "" ? ""
                                                                   : "../../../../../../images/" + model.imageFileName
    }
    Text {
        objectName: "name"
        anchors.left: picture.right
        anchors.leftMargin: 6
        anchors.right: pointer.left
        anchors.verticalCenter: parent.verticalCenter
        elide: Text.ElideRight
        text: model.name
        color: row.colorScheme ? row.colorScheme.categoryColor(model.name) : "#ffffff"
    }
    Text {
        id: pointer
        objectName: "pointer"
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
        onPressed: {
            row.forceActiveFocus()
            row.ListView.view.currentIndex = index
        }
        onDoubleClicked: {
            if (index !== 0)
                return
            row.column.chooseModel("")
            row.ListView.view.currentIndex = 0
        }
    }
}
