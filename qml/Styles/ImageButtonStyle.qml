import QtQuick 2.5
import QtQuick.Controls 1.2
import QtQuick.Controls.Styles 1.2

// A button that is only its picture ("qrc:/images/..."), dimmed while pressed or disabled.
ButtonStyle {
    id: imageStyle

    property url source: ""

    background: Image {
        source: imageStyle.source
        fillMode: Image.PreserveAspectFit
        opacity: !control.enabled ? 0.4 : control.pressed ? 0.7 : 1
    }
    label: Item {}
}
