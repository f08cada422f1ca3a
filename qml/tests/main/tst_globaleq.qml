import QtQuick 2.5
import QtTest 1.2
import KxQmlControls 1.0
import ControlLayer 1.0

// The global EQ view over the real control layer with the unit connected: its plot's handles
// under the mouse and the wheel, and the space bar.
TestCase {
    id: test
    name: "GlobalEQView"
    when: windowShown

    property var window: null
    readonly property var bandDefaults: ({ LowCut: 19.9, LowFrequency: 110, LowQ: 0.7, LowGain: 0,
                                           MidFrequency: 2000, MidQ: 0.7, MidGain: 0, HighFrequency: 8000,
                                           HighQ: 0.7, HighGain: 0, HighCut: 20100, Level: 0 })

    function prop(path) {
        var found = ControlLayer.getProperty(path)
        verify(found !== null, path)
        return found
    }
    function eq(name) { return prop("/GlobalEQ/" + name) }
    function plot() {
        var found = findChild(window, "globalEQPlot")
        verify(found !== null)
        return found
    }
    // The mappings of the plot: 17 Hz to 25 kHz logarithmic, +14 dB at the top to -14 dB.
    function xOf(f) { return plot().width * Math.log(f / 17) / Math.log(25000 / 17) }
    function frequencyAt(x) { return 17 * Math.exp(x * Math.log(25000 / 17) / plot().width) }
    function yOf(g) { return plot().height * (14 - g) / 28 }
    function gainAt(y) { return 14 - y / plot().height * 28 }
    function near(actual, expected, what) {
        verify(Math.abs(actual - expected) <= Math.abs(expected) * 1e-3 + 1e-3,
               what + ": " + actual + " instead of " + expected)
    }
    function handles() {
        return [{ name: "low cut", x: xOf(eq("LowCut").value), y: yOf(0) },
                { name: "low", x: xOf(eq("LowFrequency").value), y: yOf(eq("LowGain").value) },
                { name: "mid", x: xOf(eq("MidFrequency").value), y: yOf(eq("MidGain").value) },
                { name: "high", x: xOf(eq("HighFrequency").value), y: yOf(eq("HighGain").value) },
                { name: "high cut", x: xOf(eq("HighCut").value), y: yOf(0) }]
    }

    function init() {
        prop("/View/DisableUI").state = false
        for (var name in bandDefaults)
            eq(name).value = bandDefaults[name]
        eq("Bypass").state = true
        var component = Qt.createComponent("qrc:/qml/main.qml")
        compare(component.status, Component.Ready, component.errorString())
        window = component.createObject(null, { animated: false })
        verify(window !== null)
        window.requestActivate()
        tryCompare(window, "active", true)
        prop("/View/MainViewIndex").value = 1
        tryVerify(function () { return findChild(window, "globalEQPlot") !== null && plot().width > 0 })
    }
    function cleanup() {
        eq("Level").value = 0
        prop("/View/MainViewIndex").value = 0
        window.destroy()
        window = null
    }

    function test_aDragOfTheMidHandleMovesItsFrequencyAndGainByTheMappings() {
        var p = plot()
        var x = xOf(2000)
        var y = yOf(0)
        // Grabbed 3 px right of and 2 px above its centre: the offset stays with the pointer.
        mousePress(p, x + 3, y - 2)
        verify(eq("MidFrequency").acting)
        verify(eq("LowCut").acting)
        mouseMove(p, x + 43, y - 22, -1, Qt.LeftButton)
        near(eq("MidFrequency").value, frequencyAt(x + 40), "frequency")
        near(eq("MidGain").value, gainAt(y - 20), "gain")
        mouseMove(p, x - 60, y + 38, -1, Qt.LeftButton)
        near(eq("MidFrequency").value, frequencyAt(x - 63), "frequency")
        near(eq("MidGain").value, gainAt(y + 40), "gain")
        mouseRelease(p, x - 60, y + 38)
        verify(!eq("MidFrequency").acting)
        near(eq("LowFrequency").value, 110, "the low band stays")
    }

    function test_aWheelNotchAddsHalfToTheQOfTheBandUnderOrHeld() {
        var p = plot()
        mouseWheel(p, xOf(2000) + 4, yOf(0) + 4, 0, 120)
        near(eq("MidQ").value, 1.2, "mid Q")
        mouseWheel(p, xOf(2000), yOf(0), 0, -120)
        near(eq("MidQ").value, 0.7, "mid Q")
        // Held, the low band's Q turns wherever the pointer is.
        mousePress(p, xOf(110), yOf(0))
        mouseWheel(p, xOf(110), yOf(0), 0, 120, Qt.LeftButton)
        mouseRelease(p, xOf(110), yOf(0))
        near(eq("LowQ").value, 1.2, "low Q")
        near(eq("MidQ").value, 0.7, "mid Q")
        // Far from every band, nothing turns.
        mouseWheel(p, xOf(600), yOf(10), 0, 120)
        near(eq("MidQ").value, 0.7, "mid Q")
        near(eq("HighQ").value, 0.7, "high Q")
    }

    function test_aPress11PxFromEveryHandleDragsNothing() {
        var p = plot()
        var list = handles()
        for (var i = 0; i < list.length; ++i) {
            mousePress(p, list[i].x, list[i].y - 11)
            verify(!eq("MidFrequency").acting, list[i].name)
            mouseMove(p, list[i].x + 30, list[i].y - 40, -1, Qt.LeftButton)
            mouseRelease(p, list[i].x + 30, list[i].y - 40)
            for (var name in bandDefaults)
                near(eq(name).value, bandDefaults[name], list[i].name + ", " + name)
        }
    }

    function test_spaceSwitchesTheEqOnlyOnTheGlobalEqView() {
        var onOff = eq("Bypass")
        verify(onOff.state)
        keyClick(Qt.Key_Space)
        verify(!onOff.state)
        keyClick(Qt.Key_Space)
        verify(onOff.state)
        prop("/View/MainViewIndex").value = 0
        keyClick(Qt.Key_Space)
        verify(onOff.state)
    }

    function test_theHeaderResetsTheEqAndItsBoxSwitchesIt() {
        eq("MidGain").value = 5
        eq("LowCut").value = 80
        mouseClick(findChild(window, "globalEQReset"))
        tryVerify(function () { return Math.abs(eq("MidGain").value) < 1e-6 }, 5000)
        near(eq("LowCut").value, 19.9, "low cut")
        verify(!prop("/GlobalEQ/Reset").state)
        mouseClick(findChild(window, "globalEQBypass"))
        verify(!eq("Bypass").state)
    }

    function labels(name) {
        var found = []
        var items = plot().children
        for (var i = 0; i < items.length; ++i) {
            if (items[i].objectName === name && items[i].visible && items[i].text !== "")
                found.push(items[i])
        }
        return found
    }
    function boxesMeet(a, b) {
        return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height
    }
    // The axis labels at the smallest window, the offscreen and the display picture's, with the
    // handles at rest, spread as in the picture, or crowded into the corners the labels take.
    function test_theAxisLabelsKeepClearOfEachOtherAndOfTheHandles_data() {
        var rest = {}
        var picture = { LowCut: 60, LowFrequency: 180, LowGain: 4, LowQ: 1.2, MidFrequency: 1200, MidGain: -6,
                        MidQ: 2, HighFrequency: 6000, HighGain: 3, HighQ: 0.9, HighCut: 14000, Level: -2 }
        var corners = { LowCut: 20, LowFrequency: 20, LowGain: 12, MidFrequency: 600, MidGain: 12,
                        HighFrequency: 18000, HighGain: -12, HighCut: 20000, Level: 12 }
        var rows = []
        var heights = [400, 600, 1000]
        // With the cut and the high band at the right edge, fewer gain labels fit beside their handles.
        var settings = [["at rest", rest, 5], ["as pictured", picture, 5], ["in the corners", corners, 4]]
        for (var h = 0; h < heights.length; ++h) {
            for (var s = 0; s < settings.length; ++s)
                rows.push({ tag: heights[h] + " high, " + settings[s][0], height: heights[h], values: settings[s][1],
                            least: settings[s][2] })
        }
        return rows
    }
    function test_theAxisLabelsKeepClearOfEachOtherAndOfTheHandles(data) {
        window.width = 920
        window.height = data.height
        for (var name in data.values)
            eq(name).value = data.values[name]
        tryVerify(function () { return window.height === data.height })
        waitForRendering(window.contentItem)
        var p = plot()
        verify(p.height >= 120, "a plot of " + p.height)
        var frequencies = labels("frequencyLabel")
        var gains = labels("gainLabel")
        verify(frequencies.length >= 10, frequencies.length + " frequency labels")
        verify(gains.length >= data.least, gains.length + " gain labels")
        var all = frequencies.concat(gains)
        var list = handles()
        for (var i = 0; i < all.length; ++i) {
            var a = all[i]
            verify(a.x >= 0 && a.y >= 0 && a.x + a.width <= p.width && a.y + a.height <= p.height,
                   a.text + " at " + a.x + ", " + a.y + " leaves the plot")
            for (var j = i + 1; j < all.length; ++j)
                verify(!boxesMeet(a, all[j]), a.text + " runs into " + all[j].text)
            for (var k = 0; k < list.length; ++k) {
                var r = 8 + 2
                var disc = { x: list[k].x - r, y: list[k].y - r, width: 2 * r, height: 2 * r }
                verify(!boxesMeet(a, disc), a.text + " lies on the " + list[k].name + " handle")
            }
        }
        // The labels go with the level: the one of the level's own gain sits on the 0 dB line.
        var level = eq("Level").value
        var onZero = null
        for (var g = 0; g < gains.length; ++g) {
            if (gains[g].text === level + "dB")
                onZero = gains[g]
        }
        if (onZero !== null)
            verify(Math.abs(onZero.y + onZero.baselineOffset + 4 - yOf(0)) <= 1, "the " + onZero.text + " label")
    }

    // All gains at 0 and both cuts off draw the flat 0 dB line; a low cut of 19.9 is off, 20 is on.
    function test_theCurveIsFlatWithNoGainAndTheLowCutStartsAt20() {
        var frequencies = [20, 50, 100, 1000, 5000, 20000]
        verify(!plot().lowCutOn && !plot().highCutOn)
        for (var i = 0; i < frequencies.length; ++i)
            near(20 * Math.log(plot().magnitude(frequencies[i])) / Math.LN10, 0, "at " + frequencies[i] + " Hz")
        eq("LowCut").value = 20
        tryVerify(function () { return plot().lowCutOn })
        verify(20 * Math.log(plot().magnitude(20)) / Math.LN10 < -1, "the cut lowers 20 Hz")
        near(20 * Math.log(plot().magnitude(5000)) / Math.LN10, 0, "and leaves 5 kHz")
        eq("LowCut").value = 19.9
        tryVerify(function () { return !plot().lowCutOn })
    }
}
