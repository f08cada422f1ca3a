import QtQuick 2.3
import QtQuick.Controls 1.2
import "../../../Styles/FirmwareUpdate"

Column {
    id: label

    property string text: ""
    property bool expanded: false

    visible: text !== ""
    spacing: 4

    MultiLineText {
        objectName: "expandableText"
        width: parent.width
        text: label.text
        maximumLineCount: label.expanded ? 100 : 4
        elide: Text.ElideRight
    }
    Button {
        objectName: "moreLessButton"
        anchors.right: parent.right
        text: label.expanded ? qsTr("Less") : qsTr("More")
        style: MoreLessButtonStyle {
            picture: label.expanded ? "../../../../images/btn-less.png" : "../../../../images/btn-more.png"
        }
        onClicked: label.expanded = !label.expanded
    }
}
