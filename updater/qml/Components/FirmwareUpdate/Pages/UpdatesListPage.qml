import QtQuick 2.3
import QtQuick.Controls 1.2
import KxQmlControls 1.0
import "../../../Styles/FirmwareUpdate"

Item {
    id: page
    objectName: "updatesListPage"

    readonly property QtObject fetch: ControlLayer.getProperty("/Updates/Fetch")
    readonly property QtObject isFetching: ControlLayer.getProperty("/Updates/IsFetching")
    readonly property QtObject fetchError: ControlLayer.getProperty("/Updates/FetchError")
    readonly property QtObject isOfflineMode: ControlLayer.getProperty("/Account/IsOfflineMode")
    readonly property QtObject selectedDevice: ControlLayer.getProperty("/Updates/SelectedDevice")
    readonly property QtObject isDeviceSelected: ControlLayer.getProperty("/Updates/IsDeviceSelected")
    readonly property int releases: releaseList.count
    readonly property bool hasError: fetchError.string !== ""

    Component.onCompleted: {
        if (!isOfflineMode.state)
            fetch.state = true
    }

    SelectFileEntry {
        id: fileEntry
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.margins: 12
    }

    Item {
        id: body
        anchors.top: fileEntry.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: buttons.top
        anchors.margins: 12

        Row {
            objectName: "fetchingText"
            anchors.centerIn: parent
            visible: page.isFetching.state
            spacing: 8
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: qsTr("Please wait. Fetching updates... ")
                color: colorScheme.update.textColor
                font.pointSize: ScriptRoot.getDpiIndependentFontSize(14)
            }
            KxBusyIndicator {
                width: 24
                height: 24
                running: page.isFetching.state
            }
        }
        Text {
            objectName: "fetchErrorText"
            anchors.centerIn: parent
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            visible: page.hasError && !page.isFetching.state
            text: page.fetchError.string
            color: colorScheme.update.updateFailedColor
            font.pointSize: ScriptRoot.getDpiIndependentFontSize(14)
        }
        Text {
            objectName: "noUpdatesText"
            anchors.centerIn: parent
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            visible: !page.hasError && !page.isFetching.state && page.releases === 0
            text: page.isOfflineMode.state
                  ? qsTr("Updates are not available in Offline Mode. You can choose a local file to update from.")
                  : qsTr("There are no available updates for this device.")
            color: colorScheme.update.textColor
            font.pointSize: ScriptRoot.getDpiIndependentFontSize(14)
        }
        ScrollView {
            anchors.fill: parent
            visible: !page.isFetching.state && !page.hasError
            style: UpdaterScrollViewStyle {}
            ListView {
                id: releaseList
                objectName: "releaseList"
                spacing: 8
                model: UpdatesController.updateListModel
                delegate: UpdatesListDelegate {
                    width: releaseList.width
                }
            }
        }
    }

    Row {
        id: buttons
        anchors.bottom: parent.bottom
        anchors.right: parent.right
        anchors.margins: 12
        spacing: 8
        Button {
            objectName: "retryButton"
            text: qsTr("Retry")
            visible: !page.isFetching.state && !page.isOfflineMode.state && (page.hasError || page.releases === 0)
            style: DefaultButtonStyle {}
            onClicked: page.fetch.state = true
        }
        Button {
            objectName: "backButton"
            text: qsTr("Back")
            style: DefaultButtonStyle {}
            onClicked: {
                page.selectedDevice.value = -1
                page.isDeviceSelected.state = false
                if (page.Stack.view)
                    page.Stack.view.pop(null)
            }
        }
    }
}
