import QtQuick 2.5

// A block's look: its category picture on a rounded square and the category's short name below.
Item {
    id: appearance

    property Item flow: null
    property Item block: null
    readonly property alias square: square
    readonly property alias label: label
    readonly property QtObject colors: flow ? flow.editorColors : null
    readonly property bool dragging: block !== null && block.dragging
    readonly property real contentOpacity: dragging ? 0.5 : (block !== null && block.on ? 1.0 : 0.4)
    readonly property bool catalogue: typeof ModelDefinitions !== "undefined" && ModelDefinitions !== null
    readonly property int side: block !== null && block.hasModel ? 38 : 16

    Rectangle {
        id: square
        objectName: "square"
        width: appearance.side + (appearance.dragging ? 4 : 0)
        height: width
        x: (appearance.width - width) / 2
        y: (appearance.height - width) / 2
        radius: 4
        color: appearance.colors ? appearance.colors.blockBackgroundColor : "#2c2c2c"
        border.width: 2
        border.color: appearance.colors ? (appearance.block.selected ? appearance.colors.selectedBlockBackgroundBorderColor
                                                                      : appearance.colors.blockBackgroundBorderColor)
                                        : "#4a4a4a"
        opacity: appearance.block && appearance.block.hasModel ? appearance.contentOpacity : 1.0

        Image {
            objectName: "categoryImage"
            anchors.fill: parent
            anchors.margins: 3
            fillMode: Image.PreserveAspectFit
            visible: source != ""
            source: appearance.block && appearance.block.hasModel && appearance.catalogue
                    ? "qrc:/images/" + ModelDefinitions.categoryDisplayImage(appearance.block.model,
                                                                           appearance.block.secondaryModel)
                    : ""
        }
    }
    Text {
        id: label
        objectName: "categoryLabel"
        anchors.horizontalCenter: square.horizontalCenter
        y: appearance.height / 2 + 21
        visible: appearance.block !== null && appearance.block.hasModel
        text: visible && appearance.catalogue
              ? ModelDefinitions.categoryShortName(appearance.block.model, appearance.block.secondaryModel) : ""
        color: visible && appearance.catalogue ? ModelDefinitions.categoryDisplayColor(appearance.block.model) : "#ffffff"
        font.pointSize: appearance.flow ? appearance.flow.fontSize(8) : 8
        opacity: appearance.contentOpacity
    }
}
