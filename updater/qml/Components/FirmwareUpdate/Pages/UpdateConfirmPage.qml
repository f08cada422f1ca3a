import QtQuick 2.3
import QtQuick.Controls 1.2
import "../../../Styles/FirmwareUpdate"

Item {
    id: page
    objectName: "updateConfirmPage"

    readonly property QtObject description: ControlLayer.getProperty("/Updates/CurrentUpdateDescription")
    readonly property QtObject confirmUpdate: ControlLayer.getProperty("/Updates/ConfirmUpdate")
    readonly property QtObject showEula: ControlLayer.getProperty("/Updates/ShowEULA")

    Rectangle {
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: buttons.top
        anchors.margins: 12
        color: colorScheme.update.foregroundColor
        radius: 4
        ScrollView {
            id: frame
            anchors.fill: parent
            anchors.margins: 8
            style: UpdaterScrollViewStyle {}
            MultiLineText {
                objectName: "confirmDescription"
                width: frame.viewport.width
                text: page.description.string
            }
        }
    }
    Row {
        id: buttons
        anchors.bottom: parent.bottom
        anchors.right: parent.right
        anchors.margins: 12
        spacing: 8
        Button {
            objectName: "backButton"
            text: qsTr("Back")
            style: DefaultButtonStyle {}
            onClicked: {
                page.confirmUpdate.state = false
                page.Stack.view.pop(null)
            }
        }
        Button {
            objectName: "continueButton"
            text: qsTr("Continue")
            style: DefaultButtonStyle { backgroundColor: colorScheme.update.updateButtonColor }
            onClicked: {
                page.showEula.state = true
                page.confirmUpdate.state = false
            }
        }
    }
}
