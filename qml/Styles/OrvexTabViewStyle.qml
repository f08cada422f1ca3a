import QtQuick 2.5
import QtQuick.Controls 1.2
import QtQuick.Controls.Styles 1.2

// The tab views' common look: flat tabs in capitals with an accent line under the selected one.
TabViewStyle {
    id: tabStyle

    property QtObject colorScheme: null
    property color accentColor: "#00aaff"
    property color tabBackgroundColor: "#000000"
    property color selectedTabColor: "#1a1a1a"
    property color textColor: "#ffffff"
    property color dimTextColor: "#8a8a8a"
    property real tabHeight: 36
    property real minimumTabWidth: 90
    property bool fillWidth: false

    frameOverlap: 0
    tabsMovable: false
    frame: Rectangle { color: "transparent" }
    tabBar: Rectangle { color: tabStyle.tabBackgroundColor }
    tab: Rectangle {
        implicitWidth: tabStyle.fillWidth ? control.width / control.count : Math.max(tabStyle.minimumTabWidth, label.implicitWidth + 32)
        implicitHeight: tabStyle.tabHeight
        color: styleData.selected ? tabStyle.selectedTabColor : tabStyle.tabBackgroundColor
        Rectangle {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: control.tabPosition === Qt.TopEdge ? parent.bottom : undefined
            anchors.top: control.tabPosition === Qt.TopEdge ? undefined : parent.top
            height: 3
            color: tabStyle.accentColor
            visible: styleData.selected
        }
        Text {
            id: label
            anchors.centerIn: parent
            text: styleData.title
            color: styleData.selected ? tabStyle.textColor : tabStyle.dimTextColor
            font.weight: Font.Medium
            font.letterSpacing: 1
        }
    }
}
