import QtQuick 2.5
import QtQuick.Controls 1.2
import QtQuick.Window 2.2
import ControlLayer 1.0

// The program's name, version and notices, with links opened in the browser.
Window {
    id: dialog
    property QtObject nameProp: ControlLayer.getProperty("/Application/Name")
    property QtObject versionProp: ControlLayer.getProperty("/Application/VersionString")
    property QtObject htmlProp: ControlLayer.getProperty("/Application/AboutHtml")
    readonly property string text: (htmlProp ? htmlProp.string : "").replace(/%1/g, nameProp ? nameProp.string : "")
                                                                   .replace(/%2/g, versionProp ? versionProp.string : "")

    title: qsTr("About Orvex")
    width: 690; height: 480
    minimumWidth: 690; maximumWidth: 690; minimumHeight: 480; maximumHeight: 480
    modality: Qt.ApplicationModal
    color: "#1a1a1a"

    Text {
        id: label
        objectName: "aboutText"
        x: 10; y: 10
        width: 670; height: 460
        textFormat: Text.RichText
        wrapMode: Text.WordWrap
        text: dialog.text
        color: "#ffffff"
        font.pointSize: OrvexScriptRoot.getDpiIndependentFontSize(10)
        onLinkActivated: Qt.openUrlExternally(link)
        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.NoButton
            cursorShape: label.hoveredLink ? Qt.PointingHandCursor : Qt.ArrowCursor
        }
    }
    Button {
        objectName: "closeButton"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 8
        text: qsTr("Close")
        onClicked: dialog.hide()
    }
}
