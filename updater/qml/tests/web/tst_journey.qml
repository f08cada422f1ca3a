import QtQuick 2.3
import QtTest 1.1
import "../common"

// A new user's way through the window with mouse and keys, on a display with web views: sign in,
// pick the unit, its release, Continue, Accept, the instructions, the installation and the
// completion; pictures of the main pages go to the build's screens folder. Then the web views'
// refusals: a server of another CA and an address that is not https.
UpdaterWindow {
    name: "Journey"

    function initTestCase() {
        openWindow()
    }
    function cleanupTestCase() {
        closeWindow()
    }
    function cleanup() {
        var pages = child("updateStack")
        if (pages)
            pages.pop(null)
        prop("/Updates/SelectedDevice").value = -1
        prop("/Updates/IsDeviceSelected").state = false
    }
    function picture(name) {
        var path = TestSupport.screenshotFolder() + "/updater-" + name + ".png"
        var saved = null
        verify(window.contentItem.grabToImage(function (result) { saved = result.saveToFile(path) }))
        tryVerify(function () { return saved !== null }, 10000, "the picture " + name)
        verify(saved, path)
    }
    function current(pages, objectName) {
        tryVerify(function () { return !pages.busy && pages.currentItem.objectName === objectName }, 30000,
                  "the page " + objectName)
        return pages.currentItem
    }
    function shown(page) {
        var instructions = child("instructions", page)
        tryVerify(function () { return instructions.shown }, 60000, "the instructions of " + page.objectName)
        verify(!child("failedText", page).visible)
        return instructions
    }

    function test_1_a_new_user_updates_the_unit() {
        picture("signin")
        child("usernameField").forceActiveFocus()
        typeText("demo")
        keyClick(Qt.Key_Tab)
        typeText(TestSupport.password())
        click(child("signInButton"))
        var list = deviceList(1)
        tryVerify(function () { return list.itemAtIndex(0) !== null && list.itemAtIndex(0).clickable })
        compare(findChild(list.itemAtIndex(0), "deviceVersion").text, "2.80")
        picture("devices")
        click(findChild(list.itemAtIndex(0), "rowArea"))

        var pages = stack()
        var releases = null
        tryVerify(function () {
            releases = child("releaseList")
            return releases !== null && releases.count === 1 && releases.itemAtIndex(0) !== null
                   && releases.visible
        }, 30000, "the release list")
        waitForRendering(releases)
        picture("releases")
        click(findChild(releases.itemAtIndex(0), "releaseUpdateButton"))
        click(child("continueButton", current(pages, "updateConfirmPage")))
        click(child("acceptButton", current(pages, "eulaPage")))

        var pre = current(pages, "preUpdatePage")
        compare(child("instructions", pre).url.indexOf(TestSupport.page("/index.html?fromVersion=2.80&toVersion=2.81")), 0)
        shown(pre)

        // The image's download is held, so the progress page stays while it is looked at.
        TestSupport.setFault("rid#7", "hold")
        click(child("nextButton", pre))
        var progress = current(pages, "updateInProgressPage")
        verify(TestSupport.waitForHeld(1))
        tryCompare(child("statusText", progress), "text", "Downloading firmware update image...")
        prop("/Updates/Progress").normalizedValue = 0.4
        compare(child("progressBar", progress).value, 0.4)
        compare(child("progressDescription", progress).text, prop("/Updates/CurrentUpdateDescription").string)
        picture("progress")
        TestSupport.clearFaults()

        var completed = current(pages, "updateCompletedPage")
        verify(prop("/Updates/InstallationSucceeded").state)
        verify(child("instructions", completed).url.indexOf(TestSupport.page("/index.html")) === 0)
        shown(completed)
        picture("completed")
        click(child("continueButton", completed))
        verify(!prop("/Updates/InstallationCompleted").state)

        // The unit leaves for its new firmware and comes back with it.
        list = deviceList(1)
        tryVerify(function () {
            var row = list.itemAtIndex(0)
            return row !== null && findChild(row, "deviceVersion").text === "2.81"
        }, 60000, "the unit back at 2.81")
    }

    function test_2_pages_of_an_untrusted_server_or_not_https_are_not_shown_data() {
        return [
            { tag: "another CA", url: TestSupport.strangerPage("/index.html"), secure: true },
            { tag: "plain http", url: "http://127.0.0.1:1/index.html", secure: false }
        ]
    }
    function test_2_pages_of_an_untrusted_server_or_not_https_are_not_shown(data) {
        var list = deviceList(1)
        tryVerify(function () { return list.itemAtIndex(0) !== null && list.itemAtIndex(0).clickable })
        click(findChild(list.itemAtIndex(0), "rowArea"))
        var pages = stack()
        tryVerify(function () { var r = child("releaseList"); return r !== null && r.count === 1 }, 30000)
        prop("/Updates/CurrentUpdateIndex").value = 0
        prop("/Updates/PreUpdateUrl").string = data.url
        pulse("/Updates/ShowPreUpdateInstruction")
        var pre = current(pages, "preUpdatePage")
        var instructions = child("instructions", pre)
        compare(instructions.secure, data.secure)
        tryVerify(function () { return child("failedText", pre).visible }, 60000, "the refusal")
        verify(!instructions.shown)
        verify(!child("webView", pre).visible)
        if (!data.secure)
            compare(child("webView", pre).url.toString(), "")
        wait(1500)
        verify(!instructions.shown)
    }
}
