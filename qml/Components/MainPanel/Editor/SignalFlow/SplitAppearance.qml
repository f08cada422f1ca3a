import QtQuick 2.5

// A split or join node: a ring in the cable's colour, hidden on the path while not hovered; the
// selected colour and an inner ring while selected.
Item {
    id: appearance

    property Item node: null
    // Only the split takes the shade of an active, selected block that is on.
    property bool shadeWhenOn: true
    readonly property QtObject colors: node && node.flow ? node.flow.editorColors : null
    readonly property QtObject bypassProp: node && node.dspState ? node.dspState.splitBypassProp : null
    readonly property alias ring: ring

    Rectangle {
        id: ring
        objectName: "ring"
        anchors.fill: parent
        radius: width / 2
        border.width: 2
        border.color: !appearance.colors ? "#9a9a9a"
                      : appearance.node.selected ? appearance.colors.selectedBlockBackgroundBorderColor
                      : appearance.node.active && !appearance.node.hovered ? "transparent"
                      : appearance.colors.cableColor
        color: appearance.shadeWhenOn && appearance.node.active && appearance.node.selected
               && (appearance.bypassProp === null || appearance.bypassProp.state) ? Qt.rgba(0, 0, 0, 0.5) : "transparent"
    }
    Rectangle {
        objectName: "innerRing"
        anchors.centerIn: parent
        width: parent.width - 8
        height: width
        radius: width / 2
        color: "transparent"
        border.width: 1
        border.color: appearance.colors ? appearance.colors.selectedBlockBackgroundBorderColor : "#00aaff"
        visible: appearance.node !== null && appearance.node.selected
    }
}
