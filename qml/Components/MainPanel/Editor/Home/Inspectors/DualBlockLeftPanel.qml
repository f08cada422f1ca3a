import QtQuick 2.1
import QtQuick.Controls 1.0
import KxQmlControls 1.0
import "../../../../../Styles"

// The pictures of an amp and its cab, one above the other; the checked one is the page shown.
// Reads `model`, `secondaryModel` and `isSecondaryModelVisibleProp` from its loader.
Rectangle {
    id: dual

    readonly property alias upperButton: upper
    readonly property alias lowerButton: lower
    function picture(name) {
        var image = name !== "" ? ModelDefinitions.displayImage(name) : ""
        return image !== "" ? "qrc:/images/models/" + image : ""
    }
    function show(secondary) {
        if (isSecondaryModelVisibleProp)
            isSecondaryModelVisibleProp.state = secondary
        recheck()
    }
    function recheck() {
        var secondary = isSecondaryModelVisibleProp !== null && isSecondaryModelVisibleProp.state
        lower.checked = secondary
        upper.checked = !secondary
    }

    color: "#000000"
    Component.onCompleted: recheck()
    Connections {
        target: isSecondaryModelVisibleProp
        ignoreUnknownSignals: true
        function onStateChanged() { dual.recheck() }
    }

    Column {
        anchors.fill: parent
        KxTwoStateButton {
            id: upper
            objectName: "upperButton"
            width: parent.width
            height: parent.height / 2
            checkable: true
            style: ImageButtonStyle {
                source: dual.picture(model)
            }
            onClicked: dual.show(false)
        }
        KxTwoStateButton {
            id: lower
            objectName: "lowerButton"
            width: parent.width
            height: parent.height / 2
            checkable: true
            style: ImageButtonStyle {
                source: dual.picture(secondaryModel)
            }
            onClicked: dual.show(true)
        }
    }
}
