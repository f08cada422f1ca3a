import QtQuick 2.3
import QtTest 1.1
import "../common"

UpdaterWindow {
    name: "SignIn"

    function init() {
        openWindow()
    }
    function cleanup() {
        TestSupport.clearFaults()
        tryCompare(prop("/Account/IsLoggingIn"), "state", false, 30000)
        prop("/Account/ErrorString").string = ""
        prop("/Account/IsLoggedIn").state = false
        prop("/Account/IsOfflineMode").state = false
        prop("/Account/Username").string = ""
        prop("/Account/Password").string = ""
        closeWindow()
    }

    function test_1_the_window_loads_without_a_warning() {
        compare(window.title, "Tarsel Updater")
        compare(window.width, 822)
        compare(window.height, 640)
        compare(window.minimumWidth, 800)
        compare(window.minimumHeight, 560)
        compare(window.maximumWidth, 1028)
        compare(window.maximumHeight, 738)
        verify(child("loginDialog").visible)
        compare(child("loginDialog").width, 290)
        compare(child("loginDialog").height, 220)
        verify(child("usernameField").activeFocus)
        compare(TestSupport.warnings(), [])
    }

    function test_2_typing_writes_the_account_fields() {
        TestSupport.recordWrites(["/Account/Username", "/Account/Password", "/Account/Login"])
        typeText("demo")
        keyClick(Qt.Key_Tab)
        compare(prop("/Account/Username").string, "demo")
        verify(child("passwordField").activeFocus)
        compare(child("passwordField").echoMode, TextInput.Password)
        typeText("x")
        keyClick(Qt.Key_Tab)
        compare(prop("/Account/Password").string, "x")
        compare(TestSupport.writes(), ["/Account/Username=demo", "/Account/Password=x"])
    }

    function test_3_enter_with_an_empty_field_does_nothing() {
        var logins = TestSupport.requests("/api/rest/v1/login")
        TestSupport.recordWrites(["/Account/Login"])
        child("passwordField").forceActiveFocus()
        typeText("demo pass")
        keyClick(Qt.Key_Return)
        verify(!child("signInButton").enabled)
        compare(TestSupport.writes(), [])
        wait(50)
        compare(TestSupport.requests("/api/rest/v1/login"), logins)
        verify(!prop("/Account/IsLoggingIn").state)
    }

    function test_4_sign_in_is_refused_while_signing_in_and_the_servers_text_shows() {
        TestSupport.setFault("login", "hold")
        typeText("demo")
        keyClick(Qt.Key_Tab)
        typeText("wrong pass")
        verify(child("signInButton").enabled)
        TestSupport.recordWrites(["/Account/Password", "/Account/Login"])
        click(child("signInButton"))
        compare(TestSupport.writes(), ["/Account/Password=wrong pass", "/Account/Login=true", "/Account/Login=false"])
        tryCompare(prop("/Account/IsLoggingIn"), "state", true, 30000)
        verify(!child("signInButton").enabled)
        verify(!child("usernameField").enabled)
        verify(!child("passwordField").enabled)
        verify(child("loginBusy").running)
        verify(TestSupport.waitForHeld(1))
        TestSupport.releaseHeld()
        tryCompare(prop("/Account/IsLoggingIn"), "state", false, 30000)
        tryCompare(child("loginError"), "text", "Wrong user name or password", 30000)
        verify(child("loginError").visible)
        verify(!prop("/Account/IsLoggedIn").state)
        verify(child("signInButton").enabled)
    }

    function test_5_enter_in_the_password_field_signs_in() {
        typeText("demo")
        keyClick(Qt.Key_Tab)
        typeText("demo pass")
        keyClick(Qt.Key_Return)
        tryCompare(prop("/Account/IsLoggedIn"), "state", true, 30000)
        deviceList(1)
        verify(!prop("/Account/IsOfflineMode").state)
    }

    function test_6_offline_mode_shows_the_device_list() {
        var logins = TestSupport.requests("/api/rest/v1/login")
        click(child("offlineButton"))
        verify(prop("/Account/IsOfflineMode").state)
        verify(prop("/Account/IsLoggedIn").state)
        var list = deviceList(1)
        tryVerify(function () { return list.itemAtIndex(0) !== null })
        compare(findChild(list.itemAtIndex(0), "deviceName").text, "Orvex")
        compare(TestSupport.requests("/api/rest/v1/login"), logins)
        // Offline, the release list asks the service for nothing and says why it is empty.
        var listings = TestSupport.requests("/api/rest/v1/release/list")
        tryVerify(function () { return list.itemAtIndex(0) !== null && list.itemAtIndex(0).clickable })
        click(findChild(list.itemAtIndex(0), "rowArea"))
        var text = null
        tryVerify(function () { text = child("noUpdatesText"); return text !== null && text.visible }, 30000)
        compare(text.text, "Updates are not available in Offline Mode. You can choose a local file to update from.")
        verify(!child("retryButton").visible)
        verify(!child("localUpdateButton").enabled)
        wait(50)
        compare(TestSupport.requests("/api/rest/v1/release/list"), listings)
        prop("/Updates/SelectedDevice").value = -1
        prop("/Updates/IsDeviceSelected").state = false
    }
}
