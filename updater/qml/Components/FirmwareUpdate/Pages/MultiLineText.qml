import QtQuick 2.3

Text {
    wrapMode: Text.WordWrap
    textFormat: Text.PlainText
    color: colorScheme.update.textColor
    font.pointSize: ScriptRoot.getDpiIndependentFontSize(10)
}
