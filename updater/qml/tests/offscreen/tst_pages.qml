import QtQuick 2.3
import QtQuick.Dialogs 1.1
import QtTest 1.1
import "../common"

UpdaterWindow {
    name: "Pages"

    function initTestCase() {
        openWindow()
        prop("/Account/Username").string = "demo"
        prop("/Account/Password").string = "demo pass"
        pulse("/Account/Login")
        tryCompare(prop("/Account/IsLoggedIn"), "state", true, 30000)
        deviceList(1)
    }
    function cleanupTestCase() {
        closeWindow()
    }
    function cleanup() {
        if (verifying !== null) {
            TestSupport.removeDevice(verifying)
            TestSupport.removeDevice(invalid)
            verifying = invalid = null
        }
        TestSupport.clearFaults()
        tryCompare(prop("/Updates/IsFetching"), "state", false, 30000)
        if (prop("/Updates/IsDeviceSelected").state)
            backToTheDeviceList()
    }
    function backToTheDeviceList() {
        prop("/Updates/SelectedDevice").value = -1
        prop("/Updates/IsDeviceSelected").state = false
        deviceList(1)
    }
    // The unit's row, chosen with the mouse, and its releases listed.
    function unitRow() {
        var list = deviceList(1)
        tryVerify(function () { return list.itemAtIndex(0) !== null && list.itemAtIndex(0).clickable })
        wait(0)
        return findChild(list.itemAtIndex(0), "rowArea")
    }
    // The listing has ended when the service has seen it and its rows or its error are in.
    function listed(before) {
        tryVerify(function () {
            return TestSupport.requests("/api/rest/v1/release/list") > before && !prop("/Updates/IsFetching").state
                   && (prop("/Updates/FetchError").string !== "" || releases().count > 0)
        }, 30000, "the listing")
    }
    function chooseTheUnit() {
        var before = TestSupport.requests("/api/rest/v1/release/list")
        click(unitRow())
        var pages = stack()
        tryCompare(pages.currentItem, "objectName", "updatesListPage")
        listed(before)
        return pages
    }

    function test_1_the_status_text_shows_and_fades_on_its_timer() {
        var label = child("statusLabel", window)
        var timer = child("statusTimer", window)
        prop("/Status/Text").string = "Checking for updates"
        compare(label.text, "Checking for updates")
        verify(timer.running)
        compare(timer.interval, 3000)
        tryCompare(label, "opacity", 1)
        timer.triggered()
        tryCompare(label, "opacity", 0)
        prop("/Status/Text").string = "Ready"
        verify(timer.running)
        tryCompare(label, "opacity", 1)
    }

    function test_2_a_new_version_opens_its_dialog() {
        var dialog = child("newVersionDialog", window)
        verify(!dialog.visible)
        prop("/Application/LatestAvailableVersion").string = "1.10"
        verify(dialog.visible)
        compare(dialog.title, "New version of Tarsel Updater is available.")
        compare(dialog.text, "New version of Tarsel Updater is available. Do you want to download it?")
        compare(dialog.standardButtons, StandardButton.Yes | StandardButton.No)
        dialog.click(StandardButton.No)
        verify(!dialog.visible)
    }

    function test_3_rows_the_unit_cannot_serve_take_no_click() {
        verifying = TestSupport.addDevice("Verifying unit", true, false)
        invalid = TestSupport.addDevice("Unit in a bad environment", false, false)
        var list = deviceList(3)
        TestSupport.recordWrites(["/Updates/SelectedDevice", "/Updates/SelectedComponent"])
        tryVerify(function () { return list.itemAtIndex(1) !== null && list.itemAtIndex(2) !== null })
        var rows = [list.itemAtIndex(1), list.itemAtIndex(2)]
        verify(rows[0].verifying)
        verify(findChild(rows[0], "verifying").visible)
        verify(!findChild(rows[0], "notDetected").visible)
        verify(findChild(rows[1], "notDetected").visible)
        verify(findChild(rows[1], "helpLink").visible)
        compare(findChild(rows[1], "devicePicture").opacity, 0.3)
        compare(rows[0].height, 160)
        for (var i = 0; i < rows.length; ++i) {
            verify(!rows[i].clickable)
            mouseClick(rows[i], 20, 20)
        }
        compare(TestSupport.writes(), [])
        verify(!prop("/Updates/IsDeviceSelected").state)
    }
    property var verifying: null
    property var invalid: null

    function test_4_a_click_on_the_unit_selects_it_and_lists_its_releases() {
        var list = deviceList(1)
        tryVerify(function () { return list.itemAtIndex(0) !== null })
        var row = list.itemAtIndex(0)
        verify(row.clickable)
        compare(findChild(row, "deviceVersion").text, "2.80")
        prop("/Updates/SelectedComponent").value = 3
        TestSupport.recordWrites(["/Updates/SelectedDevice", "/Updates/SelectedComponent", "/Updates/Fetch"])
        var fetches = TestSupport.requests("/api/rest/v1/release/list")
        chooseTheUnit()
        // Notices come in the order writes end: what a write sets off is told before the write.
        var writes = TestSupport.writes()
        compare(writes[0], "/Updates/SelectedComponent=-1")
        verify(writes.indexOf("/Updates/SelectedDevice=0") > 0, writes)
        compare(writes.filter(function (w) { return w.indexOf("/Updates/Fetch=") === 0 }).length, 2)
        verify(child("header").visible)
        compare(child("headerVersion").text, "Firmware Version 2.80")
        tryCompare(releases(), "count", 1, 30000)
        compare(TestSupport.requests("/api/rest/v1/release/list"), fetches + 1)
        compare(findChild(child("releaseList"), "releaseVersion").text, "Version: 2.81")
        verify(!child("retryButton").visible)
        backToTheDeviceList()
    }

    function test_5_the_release_list_shows_fetching_and_error_and_retries() {
        TestSupport.setFault("release/list#5", "hold")
        var pages = chooseTheUnitWhileHeld()
        verify(child("fetchingText").visible)
        verify(!child("retryButton").visible)
        verify(!child("releaseList").visible)
        TestSupport.clearFaults()
        listed(TestSupport.requests("/api/rest/v1/release/list") - 1)
        compare(releases().count, 1)
        verify(!child("fetchingText").visible)
        backToTheDeviceList()
        TestSupport.setFault("release/list#5", "http500")
        pages = chooseTheUnit()
        var fetches = TestSupport.requests("/api/rest/v1/release/list")
        click(child("retryButton"))
        listed(fetches)
        compare(TestSupport.requests("/api/rest/v1/release/list"), fetches + 1)
        tryVerify(function () { return child("fetchErrorText").visible })
        verify(child("fetchErrorText").text.indexOf("Error while downloading list of updates") === 0)
        verify(child("retryButton").visible)
        verify(!child("releaseList").visible)
        TestSupport.clearFaults()
        fetches = TestSupport.requests("/api/rest/v1/release/list")
        click(child("retryButton"))
        listed(fetches)
        compare(releases().count, 1)
        tryVerify(function () { return !child("fetchErrorText").visible && child("releaseList").visible })
        click(child("backButton", pages.currentItem))
        verify(!prop("/Updates/IsDeviceSelected").state)
        compare(prop("/Updates/SelectedDevice").value, -1)
        deviceList(1)
    }
    function chooseTheUnitWhileHeld() {
        click(unitRow())
        var pages = stack()
        verify(TestSupport.waitForHeld(1))
        tryCompare(prop("/Updates/IsFetching"), "state", true)
        return pages
    }

    function releases() {
        var list = null
        tryVerify(function () { list = child("releaseList"); return list !== null }, 30000, "the release list")
        return list
    }
    function releaseButton() {
        var list = child("releaseList")
        tryVerify(function () { return list.count === 1 && list.itemAtIndex(0) !== null && list.visible })
        wait(0)
        return findChild(list.itemAtIndex(0), "releaseUpdateButton")
    }

    function test_6_update_confirms_and_the_licence_follows() {
        var pages = chooseTheUnit()
        tryCompare(releases(), "count", 1, 30000)
        prop("/Updates/LocalFilePath").string = "file:///tmp/some.zuf"
        prop("/Updates/CurrentUpdateDescription").string = "older"
        TestSupport.recordWrites(["/Updates/LocalFilePath", "/Updates/CurrentUpdateDescription",
                                  "/Updates/CurrentUpdateIndex", "/Updates/ConfirmUpdate"])
        click(releaseButton())
        var writes = TestSupport.writes()
        compare(writes.slice(0, 3), ["/Updates/LocalFilePath=", "/Updates/CurrentUpdateDescription=",
                                     "/Updates/CurrentUpdateIndex=0"])
        // The controller takes the description and lowers the flag inside the rising notice.
        verify(writes[3].indexOf("/Updates/CurrentUpdateDescription=Firmware 2.81 for Orvex.") === 0)
        compare(writes.slice(4), ["/Updates/ConfirmUpdate=false", "/Updates/ConfirmUpdate=false"])
        compare(pages.depth, 2)
        compare(pages.currentItem.objectName, "updateConfirmPage")
        compare(child("confirmDescription", pages.currentItem).text, prop("/Updates/CurrentUpdateDescription").string)

        click(child("continueButton", pages.currentItem))
        compare(pages.currentItem.objectName, "eulaPage")
        verify(!prop("/Updates/ShowEULA").state)
        verify(child("licenceText", pages.currentItem).text.indexOf("FIRMWARE LICENCE") === 0)
        click(child("backButton", pages.currentItem))
        tryCompare(pages, "busy", false)
        compare(pages.currentItem.objectName, "updateConfirmPage")
        click(child("backButton", pages.currentItem))
        tryCompare(pages, "busy", false)
        compare(pages.depth, 1)
        compare(pages.currentItem.objectName, "updatesListPage")
        backToTheDeviceList()
    }

    function test_7_the_stack_opens_each_page_on_its_own_flag_only() {
        var pages = chooseTheUnit()
        var index = prop("/Updates/CurrentUpdateIndex")
        index.value = -1
        // Without a chosen update these two open nothing.
        pulse("/Updates/ConfirmUpdate")
        pulse("/Updates/ShowPreUpdateInstruction")
        compare(pages.depth, 1)
        prop("/Updates/ShowUpdateIsDonePage").state = true
        tryCompare(pages, "busy", false)
        compare(pages.depth, 2)
        compare(pages.currentItem.objectName, "updateDonePage")
        verify(!prop("/Updates/ShowUpdateIsDonePage").state)
        click(child("doneButton", pages.currentItem))
        tryCompare(pages, "busy", false)
        compare(pages.depth, 1)
        prop("/Updates/ShowEULA").state = true
        tryCompare(pages, "busy", false)
        compare(pages.currentItem.objectName, "eulaPage")
        verify(!prop("/Updates/ShowEULA").state)
        prop("/Updates/ShowEULA").state = false
        pulse("/Updates/IsFetching")
        prop("/Updates/Status").string = "Idle"
        compare(pages.depth, 2)
        pages.pop(null)
        backToTheDeviceList()
    }

    function test_8_closing_while_installing_asks_and_no_keeps_the_window() {
        var dialog = child("closeDialog", window)
        prop("/Updates/IsInstalling").state = true
        window.close()
        verify(window.visible)
        verify(dialog.visible)
        compare(dialog.title, "Warning!")
        compare(dialog.icon, StandardIcon.Warning)
        verify(dialog.text.indexOf("Closing the program will interrupt this firmware update.\n") === 0)
        verify(dialog.text.indexOf("Are you sure you want to exit the Tarsel Updater?") > 0)
        dialog.click(StandardButton.No)
        verify(!dialog.visible)
        verify(window.visible)
        verify(!prop("/Updates/CancelUpdate").state)
        compare(TestSupport.quits(), 0)
        prop("/Updates/IsInstalling").state = false
    }

    function test_9_nothing_warned() {
        var warnings = TestSupport.warnings().filter(function (line) { return line.indexOf("qrc:/qml/") >= 0 })
        compare(warnings, [])
    }

    function test_9a_sign_out_is_offered_while_signed_in_and_not_installing() {
        var item = child("signOutItem", window.menuBar)
        verify(item !== null)
        verify(item.enabled)
        prop("/Updates/IsInstalling").state = true
        verify(!item.enabled)
        prop("/Updates/IsInstalling").state = false
        item.trigger()
        tryCompare(prop("/Account/IsLoggedIn"), "state", false, 30000)
        tryVerify(function () { var dialog = child("loginDialog"); return dialog !== null && dialog.visible }, 30000)
        verify(!item.enabled)
    }
}
