import QtQuick 2.3
import QtQuick.Controls 1.2
import QtQuick.Controls.Styles 1.2

ButtonStyle {
    property url picture

    background: Rectangle {
        implicitWidth: 70
        implicitHeight: 20
        radius: 4
        color: colorScheme.update.moreLessButtonColor
    }
    label: Row {
        layoutDirection: Qt.RightToLeft
        spacing: 4
        Image {
            anchors.verticalCenter: parent.verticalCenter
            source: picture
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: control.text
            color: colorScheme.update.moreLessTextColor
            font.pointSize: ScriptRoot.getDpiIndependentFontSize(10)
        }
    }
}
