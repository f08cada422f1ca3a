import QtQuick 2.3
import QtQuick.Controls 1.2
import QtQml.Models 2.2

StackView {
    id: stack
    objectName: "updateStack"

    readonly property QtObject currentUpdateIndex: ControlLayer.getProperty("/Updates/CurrentUpdateIndex")

    initialItem: Qt.resolvedUrl("Pages/UpdatesListPage.qml")

    // Each page opens on the rising edge of its flag. A controller may set a flag back to false
    // inside the very notice that announced true, so every notice counts as one edge and the
    // state read back is never trusted.
    Instantiator {
        model: [
            { path: "/Updates/InstallationCompleted", page: "Pages/UpdateCompletedPage.qml", chosen: false, reset: false },
            { path: "/Updates/ShowUpdateIsDonePage", page: "Pages/UpdateDonePage.qml", chosen: false, reset: true },
            { path: "/Updates/ConfirmUpdate", page: "Pages/UpdateConfirmPage.qml", chosen: true, reset: false },
            { path: "/Updates/ShowEULA", page: "Pages/EULAPage.qml", chosen: false, reset: true },
            { path: "/Updates/ShowPreUpdateInstruction", page: "Pages/PreUpdatePage.qml", chosen: true, reset: true },
            { path: "/Updates/InstallUpdate", page: "Pages/UpdateInProgressPage.qml", chosen: false, reset: false }
        ]
        delegate: Connections {
            readonly property var row: modelData
            readonly property QtObject flag: ControlLayer.getProperty(modelData.path)
            property bool high: false

            target: flag
            function onStateChanged() {
                high = !high
                if (!high || (row.chosen && stack.currentUpdateIndex.value === -1))
                    return
                stack.push(Qt.resolvedUrl(row.page))
                if (row.reset)
                    flag.state = false
            }
            Component.onCompleted: high = flag.state
        }
    }
}
