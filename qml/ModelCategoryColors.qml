import QtQuick 2.3

// The control colours of one model category: a dark groove, the category colour where it is
// filled and a light handle.
QtObject {
    id: category

    property color color: "#808080"
    readonly property QtObject controls: QtObject {
        readonly property color sliderGrooveColor: "#2e2e2e"
        readonly property color sliderGrooveFilledColor: category.color
        readonly property color sliderHandleColor: Qt.lighter(category.color, 1.5)
        readonly property color sliderLabelsColor: "#a0a0a0"
    }
}
