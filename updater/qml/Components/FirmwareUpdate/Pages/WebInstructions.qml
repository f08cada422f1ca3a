import QtQuick 2.3
import QtWebEngine 1.1
import KxQmlControls 1.0

// A page of the service in a web view: hidden while it loads, shown a second after it has
// loaded. Only https addresses are opened, and a server whose certificate the machine does
// not trust shows nothing.
Item {
    id: instructions

    property string url: ""
    property string waitText: ""
    readonly property bool secure: /^https:\/\//i.test(url)
    readonly property bool shown: view.visible
    property bool failed: false

    WebEngineView {
        id: view
        objectName: "webView"
        anchors.fill: parent
        visible: false
        url: instructions.secure ? instructions.url : ""
        onLoadingChanged: {
            if (loadRequest.status === WebEngineView.LoadStartedStatus) {
                showTimer.stop()
                visible = false
                instructions.failed = false
            } else if (loadRequest.status === WebEngineView.LoadSucceededStatus) {
                showTimer.restart()
            } else if (loadRequest.status === WebEngineView.LoadFailedStatus) {
                instructions.failed = true
            }
        }
        onNavigationRequested: {
            if (!/^https:\/\//i.test(request.url.toString()))
                request.action = WebEngineView.IgnoreRequest
        }
        onCertificateError: error.rejectCertificate()
        onNewViewRequested: request.openIn(view)
    }
    Timer {
        id: showTimer
        objectName: "showTimer"
        interval: 1000
        onTriggered: view.visible = true
    }
    Row {
        objectName: "waitRow"
        anchors.centerIn: parent
        visible: !view.visible && !instructions.failed && instructions.secure
        spacing: 8
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: instructions.waitText
            color: colorScheme.update.textColor
            font.pointSize: ScriptRoot.getDpiIndependentFontSize(14)
        }
        KxBusyIndicator {
            width: 24
            height: 24
            running: parent.visible
        }
    }
    Text {
        objectName: "failedText"
        anchors.centerIn: parent
        visible: instructions.failed || !instructions.secure
        text: qsTr("The page could not be loaded.")
        color: colorScheme.update.textColor
        font.pointSize: ScriptRoot.getDpiIndependentFontSize(14)
    }
}
