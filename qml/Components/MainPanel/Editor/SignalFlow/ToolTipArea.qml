import QtQuick 2.5
import QtQuick.Window 2.2

// A pointer area that shows its text once per hover after the pointer rests on it for a second.
MouseArea {
    id: area

    property string text: ""
    // False hides the tip and starts none (while dragging, say).
    property bool active: true
    property int delay: 1000
    property Item tip: null
    property bool shownThisHover: false
    readonly property bool tipShown: tip !== null

    function hideTip() {
        restTimer.stop()
        if (tip !== null) {
            tip.destroy()
            tip = null
        }
    }
    function showTip() {
        if (!active || text === "" || shownThisHover || !containsMouse || Window.contentItem === null)
            return
        var at = area.mapToItem(Window.contentItem, mouseX, mouseY + 15)
        tip = tipComponent.createObject(Window.contentItem, { x: at.x, y: at.y, text: area.text })
        shownThisHover = true
    }

    hoverEnabled: true
    onEntered: {
        shownThisHover = false
        restTimer.restart()
    }
    onExited: hideTip()
    onPositionChanged: {
        if (tip !== null)
            hideTip()
        else if (!shownThisHover)
            restTimer.restart()
    }
    onActiveChanged: if (!active) hideTip()
    Component.onDestruction: hideTip()

    Timer {
        id: restTimer
        interval: area.delay
        onTriggered: area.showTip()
    }

    Component {
        id: tipComponent
        Rectangle {
            property alias text: label.text
            objectName: "toolTip"
            z: 1000
            color: "#282828"
            radius: 2
            width: label.implicitWidth + 10
            height: label.implicitHeight + 6
            opacity: 0
            Component.onCompleted: opacity = 1
            Behavior on opacity { NumberAnimation { duration: 200 } }
            Text {
                id: label
                anchors.centerIn: parent
                color: "#FFFFFF"
                font.pointSize: typeof OrvexScriptRoot !== "undefined" && OrvexScriptRoot
                                ? OrvexScriptRoot.getDpiIndependentFontSize(8) : 8
            }
        }
    }
}
