import QtQuick 2.3

// A row of segments, one per display string of an integer property (or the two states of a
// two-state property); clicking a segment selects it.
FocusScope {
    id: control

    property QtObject prop: null
    property Component style: DefaultOrvexSwitcherStyle {}
    property QtObject __style: null
    readonly property bool twoState: prop !== null && prop.state !== undefined
    readonly property var entries: prop && prop.displayStrings ? prop.displayStrings : []
    readonly property int currentIndex: !prop ? -1 : (twoState ? (prop.state ? 1 : 0) : prop.value - prop.minimum)

    implicitWidth: 160
    implicitHeight: 24
    enabled: prop !== null && prop.enabled
    activeFocusOnTab: true

    function select(index) {
        if (!prop || !enabled || index < 0 || index >= entries.length)
            return
        if (twoState)
            prop.state = index === 1
        else
            prop.value = prop.minimum + index
    }

    function reloadStyle() {
        if (__style)
            __style.destroy()
        __style = style ? style.createObject(control) : null
    }
    onStyleChanged: reloadStyle()
    Component.onCompleted: reloadStyle()

    Keys.onRightPressed: select(currentIndex + 1)
    Keys.onLeftPressed: select(currentIndex - 1)

    Rectangle {
        anchors.fill: parent
        radius: 3
        color: control.__style ? control.__style.backgroundColor : "#303030"
    }

    Row {
        anchors.fill: parent
        Repeater {
            model: control.entries
            delegate: Rectangle {
                objectName: "segment" + index
                readonly property bool selected: index === control.currentIndex
                width: control.width / Math.max(1, control.entries.length)
                height: control.height
                radius: 3
                color: selected && control.__style ? control.__style.foregroundColor : "transparent"
                Text {
                    anchors.centerIn: parent
                    text: modelData
                    color: !control.__style ? "#ffffff"
                                            : (parent.selected ? control.__style.checkedLabelColor
                                                               : control.__style.uncheckedLabelColor)
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: {
                        control.forceActiveFocus()
                        control.select(index)
                    }
                }
            }
        }
    }
}
