import QtQuick 2.5
import ControlLayer 1.0

// The band over the top edge that shows "/Status/Text": each new text shows it again for three
// seconds; a click or the time-out empties the text and hides it.
Rectangle {
    id: bar

    property QtObject colorScheme: null
    property QtObject textProp: ControlLayer.getProperty("/Status/Text")
    readonly property alias timer: hideTimer
    readonly property alias text: label.text

    height: label.height + 24
    visible: false
    color: colorScheme ? colorScheme.warningBar.backgroundColor : "orange"

    function dismiss() {
        hideTimer.stop()
        visible = false
        if (textProp)
            textProp.string = ""
    }

    Connections {
        target: bar.textProp
        ignoreUnknownSignals: true
        function onStringChanged() {
            if (bar.textProp.string.length === 0)
                return
            bar.visible = true
            hideTimer.restart()
        }
    }

    Text {
        id: label
        objectName: "warningText"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        wrapMode: Text.WordWrap
        horizontalAlignment: Text.AlignLeft
        color: bar.colorScheme ? bar.colorScheme.warningBar.textColor : "#000000"
        text: bar.textProp ? bar.textProp.string : ""
    }

    MouseArea {
        anchors.fill: parent
        onClicked: bar.dismiss()
    }

    Timer {
        id: hideTimer
        interval: 3000
        onTriggered: bar.dismiss()
    }
}
