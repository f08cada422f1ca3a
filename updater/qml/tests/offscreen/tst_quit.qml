import QtQuick 2.3
import QtQuick.Dialogs 1.1
import QtTest 1.1
import "../common"

UpdaterWindow {
    name: "CloseDuringInstallation"

    function test_yes_cancels_the_update_and_quits() {
        openWindow()
        var dialog = child("closeDialog", window)
        prop("/Updates/IsInstalling").state = true
        TestSupport.recordWrites(["/Updates/CancelUpdate"])
        window.close()
        verify(dialog.visible)
        dialog.click(StandardButton.Yes)
        // The controller lowers the flag again when it has cancelled.
        compare(TestSupport.writes()[0].indexOf("/Updates/CancelUpdate="), 0)
        compare(TestSupport.quits(), 1)
    }
}
