import QtQuick 2.3
import QtTest 1.1

// The updater's window, made from its resources, with the helpers every page test uses.
TestCase {
    id: test

    property var window: null

    function prop(path) {
        var found = ControlLayer.getProperty(path)
        verify(found !== null, path)
        return found
    }
    function child(name, from) {
        return findChild(from ? from : window.contentItem, name)
    }
    function pulse(path) {
        prop(path).state = true
        prop(path).state = false
    }
    function openWindow() {
        TestSupport.clearWarnings()
        var component = Qt.createComponent("qrc:/qml/main.qml")
        compare(component.status, Component.Ready, component.errorString())
        window = component.createObject(null)
        verify(window !== null)
        window.requestActivate()
        tryCompare(window, "active", true)
        tryCompare(window.pageLoader, "status", Loader.Ready, 30000)
    }
    function closeWindow() {
        if (window)
            window.destroy()
        window = null
    }
    function typeText(text) {
        for (var i = 0; i < text.length; ++i)
            keyClick(text[i])
    }
    // What the user clicks is on the screen first: a page loads on the engine's loader thread.
    function click(item) {
        verify(item !== null)
        tryVerify(function () { return item.visible && item.enabled }, 30000, "a visible control")
        mouseClick(item, item.width / 2, item.height / 2)
    }
    // The device list of the start page, once it shows the rows.
    function deviceList(rows) {
        var list = null
        tryVerify(function () {
            list = child("deviceList")
            return list !== null && list.count === rows
        }, 30000, "the device list with " + rows + " rows")
        return list
    }
    function stack() {
        var found = null
        tryVerify(function () {
            found = child("updateStack")
            return found !== null
        }, 30000, "the page stack")
        return found
    }
}
