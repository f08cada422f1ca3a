import QtQuick 2.1
import QtQuick.Controls 1.0
import QtQuick.Layouts 1.0
import ControlLayer 1.0
import Orvex 1.0

// A model row; a model the limits forbid is drawn in the disabled colour and takes no input.
FocusScope {
    id: row

    property QtObject colorScheme: null
    property Item column: null
    readonly property bool current: ListView.isCurrentItem
    readonly property string modelName: model.name
    readonly property string modelDisplayName: model.displayName
    readonly property real modelLoad: model.load
    readonly property bool unavailable: checker.refuses(modelLoad, modelDisplayName)

    height: 24
    enabled: !unavailable

    ModelAvailabilityChecker {
        id: checker
    }
    Rectangle {
        anchors.fill: parent
        color: row.current && row.colorScheme ? row.colorScheme.modelSelection.currentRowColor : "transparent"
    }
    Text {
        objectName: "name"
        anchors.left: parent.left
        anchors.leftMargin: 8
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        elide: Text.ElideRight
        text: model.displayName
        color: row.colorScheme ? (row.unavailable ? row.colorScheme.modelSelection.disabledModelColor
                                                  : row.colorScheme.modelSelection.textColor)
                               : (row.unavailable ? "#aa0000" : "#ffffff")
    }
    MouseArea {
        anchors.fill: parent
        onClicked: {
            row.ListView.view.currentIndex = index
            row.forceActiveFocus()
        }
        onDoubleClicked: row.column.take(row)
    }
}
