import QtQuick 2.3

// The window's colours, one object the pages reach by its id.
QtObject {
    readonly property QtObject applicationWindow: QtObject {
        readonly property color backgroundColor: "#000000"
    }
    readonly property QtObject about: QtObject {
        readonly property color backgroundColor: "#000000"
        readonly property color textColor: "#ffffff"
    }
    readonly property QtObject update: QtObject {
        readonly property color backgroundColor: "#000000"
        readonly property color foregroundColor: "#222222"
        readonly property color textColor: "#ffffff"
        readonly property color updateSucceededColor: "#00ff00"
        readonly property color updateFailedColor: "#ff0000"
        readonly property color updateButtonColor: "#223322"
        readonly property color moreLessButtonColor: "#223222"
        readonly property color moreLessTextColor: "#cccccc"
        readonly property color updateInProgressTextColor: "#ff0000"
    }
    readonly property QtObject loginDialog: QtObject {
        readonly property color backgroundColor: "#80000000"
        readonly property color textColor: "#ffffff"
        readonly property color linkColor: "#AA0000"
    }
    readonly property QtObject deviceListDelegate: QtObject {
        readonly property color enabledBackgroundColor: "#223322"
        readonly property color disabledBackgroundColor: "#222222"
        readonly property color enabledBorderColor: Qt.lighter(enabledBackgroundColor, 1.2)
        readonly property color disabledBorderColor: Qt.lighter(disabledBackgroundColor, 1.2)
    }
    readonly property QtObject componentListDelegate: QtObject {
        readonly property color enabledBackgroundColor: "#112211"
        readonly property color disabledBackgroundColor: "#222222"
        readonly property color enabledBorderColor: Qt.lighter(enabledBackgroundColor, 1.2)
        readonly property color disabledBorderColor: Qt.lighter(disabledBackgroundColor, 1.2)
    }
}
