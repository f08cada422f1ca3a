import QtQuick 2.5
import QtQuick.Controls 1.2
import "../Styles"

// A modal question over the window with Yes and No: Yes runs what ask() was given, No drops it.
// The window's input stays blocked while it is open.
Rectangle {
    id: dialog

    property string title: ""
    property string text: ""
    property var __onYes: null
    property var __onNo: null
    readonly property bool open: visible
    readonly property string defaultTitle: qsTr("Confirm operation")
    readonly property string defaultText: qsTr("This operation cannot be reverted.\nAre you sure?")

    function ask(onYes) {
        __onYes = onYes
        __onNo = null
        visible = true
        yesButton.forceActiveFocus()
    }
    // A question of its own; onNo, when given, runs on No.
    function askWith(questionTitle, questionText, onYes, onNo) {
        title = questionTitle
        text = questionText
        ask(onYes)
        __onNo = onNo || null
    }
    function answer(yes) {
        var action = yes ? __onYes : __onNo
        __onYes = null
        __onNo = null
        visible = false
        if (action)
            action()
    }

    anchors.fill: parent
    color: "#cc000000"
    visible: false

    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.AllButtons
        hoverEnabled: true
        onWheel: wheel.accepted = true
    }

    Rectangle {
        anchors.centerIn: parent
        width: 380
        height: column.height + 40
        color: "#1a1a1a"
        border.color: "#4a4a4a"
        radius: 4

        Column {
            id: column
            anchors.centerIn: parent
            width: parent.width - 40
            spacing: 14
            Text {
                objectName: "title"
                text: dialog.title
                color: "#ffffff"
                font.weight: Font.Bold
            }
            Text {
                objectName: "text"
                width: parent.width
                text: dialog.text
                color: "#e0e0e0"
                wrapMode: Text.WordWrap
            }
            Row {
                anchors.right: parent.right
                spacing: 10
                Button {
                    id: yesButton
                    objectName: "yes"
                    text: qsTr("Yes")
                    style: DefaultOrvexButtonStyle {}
                    onClicked: dialog.answer(true)
                }
                Button {
                    objectName: "no"
                    text: qsTr("No")
                    style: DefaultOrvexButtonStyle {}
                    onClicked: dialog.answer(false)
                }
            }
        }
    }
}
