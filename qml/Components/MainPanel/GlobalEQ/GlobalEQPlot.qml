import QtQuick 2.5
import ControlLayer 1.0

// The global EQ's response over 17 Hz to 25 kHz (logarithmic) and -14 to +14 dB, with a handle
// per cut and band: a band's handle drags its frequency and gain, a cut's its frequency, and the
// wheel changes a band's Q. The output level moves the gain labels, not the curve.
Item {
    id: plot
    objectName: "globalEQPlot"
    clip: true

    property QtObject colors: null
    // The item to give the keyboard focus on a press.
    property Item focusTarget: plot

    readonly property real minFrequency: 17
    readonly property real maxFrequency: 25000
    readonly property real gainRange: 14
    readonly property real handleRadius: 8
    readonly property real innerRadius: 2
    readonly property real grabDistance: 10
    readonly property real handleLineWidth: 4
    readonly property real curveLineWidth: 3
    // The least room between two labels, and between a label and a handle.
    readonly property real labelGap: 2
    readonly property var frequencyLines: [20, 30, 40, 50, 60, 70, 80, 90, 100, 200, 300, 400, 500, 600, 700, 800,
                                           900, 1000, 2000, 3000, 4000, 5000, 6000, 7000, 8000, 9000, 10000, 20000]
    readonly property var frequencyNames: ({ 20: "20", 40: "40", 60: "60", 80: "80", 100: "100", 200: "200",
                                             400: "400", 600: "600", 800: "800", 1000: "1k", 2000: "2k", 4000: "4k",
                                             6000: "6k", 8000: "8k", 10000: "10k", 20000: "20k" })
    // The labels that fit, as { text, x, y, width, height } boxes of the plot: the frequency labels
    // along the top, the gain labels down the right edge, in steps wide enough for their height.
    readonly property var frequencyLabels: labelLayout[0]
    readonly property var gainLabels: labelLayout[1]

    property QtObject levelProp: ControlLayer.getProperty("/GlobalEQ/Level")
    property QtObject lowCutProp: ControlLayer.getProperty("/GlobalEQ/LowCut")
    property QtObject lowFrequencyProp: ControlLayer.getProperty("/GlobalEQ/LowFrequency")
    property QtObject lowQProp: ControlLayer.getProperty("/GlobalEQ/LowQ")
    property QtObject lowGainProp: ControlLayer.getProperty("/GlobalEQ/LowGain")
    property QtObject midFrequencyProp: ControlLayer.getProperty("/GlobalEQ/MidFrequency")
    property QtObject midQProp: ControlLayer.getProperty("/GlobalEQ/MidQ")
    property QtObject midGainProp: ControlLayer.getProperty("/GlobalEQ/MidGain")
    property QtObject highFrequencyProp: ControlLayer.getProperty("/GlobalEQ/HighFrequency")
    property QtObject highQProp: ControlLayer.getProperty("/GlobalEQ/HighQ")
    property QtObject highGainProp: ControlLayer.getProperty("/GlobalEQ/HighGain")
    property QtObject highCutProp: ControlLayer.getProperty("/GlobalEQ/HighCut")

    function propValue(prop, fallback) { return prop ? prop.value : fallback }
    readonly property real level: propValue(levelProp, 0)
    readonly property real lowCut: propValue(lowCutProp, 19.9)
    readonly property real lowFrequency: propValue(lowFrequencyProp, 110)
    readonly property real lowQ: propValue(lowQProp, 0.7)
    readonly property real lowGain: propValue(lowGainProp, 0)
    readonly property real midFrequency: propValue(midFrequencyProp, 2000)
    readonly property real midQ: propValue(midQProp, 0.7)
    readonly property real midGain: propValue(midGainProp, 0)
    readonly property real highFrequency: propValue(highFrequencyProp, 8000)
    readonly property real highQ: propValue(highQProp, 0.7)
    readonly property real highGain: propValue(highGainProp, 0)
    readonly property real highCut: propValue(highCutProp, 20100)
    readonly property bool lowCutOn: lowCut >= 20
    readonly property bool highCutOn: highCut <= 20000

    // The handle being dragged ("lowCut", "low", "mid", "high", "highCut"), empty for none.
    property string heldHandle: ""
    property real heldOffsetX: 0
    property real heldOffsetY: 0

    function xOf(f) { return width * Math.log(f / minFrequency) / Math.log(maxFrequency / minFrequency) }
    function frequencyAt(x) { return minFrequency * Math.exp(x * Math.log(maxFrequency / minFrequency) / width) }
    function yOf(g) { return height * (gainRange - g) / (2 * gainRange) }
    function gainAt(y) { return gainRange - y / height * 2 * gainRange }

    // A constant-Q peaking band's magnitude at f; 1 at a gain factor of 1.
    function peak(gain, f0, q, f) {
        var d = f0 * f0 - f * f
        var e = f0 * f / q
        var a = d * d + e * e * gain
        var b = e * d * (gain - 1)
        return Math.sqrt(a * a + b * b) / (d * d + e * e)
    }
    // Second order (Q 0.8) times first order, low-pass and high-pass.
    function highCutAt(fc, f) {
        if (!highCutOn)
            return 1
        return fc * fc / Math.sqrt((Math.pow(fc * fc - f * f, 2) + Math.pow(fc * f / 0.8, 2)) * (1 + f * f / (fc * fc)))
    }
    function lowCutAt(fc, f) {
        if (!lowCutOn)
            return 1
        return (f * f * f / fc) / Math.sqrt((Math.pow(fc * fc - f * f, 2) + Math.pow(fc * f / 0.8, 2)) * (1 + f * f / (fc * fc)))
    }
    function magnitude(f) {
        return lowCutAt(lowCut, f) * peak(Math.pow(10, lowGain / 20), lowFrequency, lowQ, f)
                * peak(Math.pow(10, midGain / 20), midFrequency, midQ, f)
                * peak(Math.pow(10, highGain / 20), highFrequency, highQ, f) * highCutAt(highCut, f)
    }

    // The handles in their order of precedence, each with its centre.
    function handles() {
        return [
            { name: "lowCut", x: xOf(lowCut), y: yOf(0) },
            { name: "low", x: xOf(lowFrequency), y: yOf(lowGain) },
            { name: "mid", x: xOf(midFrequency), y: yOf(midGain) },
            { name: "high", x: xOf(highFrequency), y: yOf(highGain) },
            { name: "highCut", x: xOf(highCut), y: yOf(0) }
        ]
    }
    function squaredDistance(handle, x, y) {
        return (handle.x - x) * (handle.x - x) + (handle.y - y) * (handle.y - y)
    }
    // The nearest handle within the grab distance, null for none; a later one must be strictly nearer.
    function handleAt(x, y) {
        var list = handles()
        var best = null
        var bestDistance = 0
        for (var i = 0; i < list.length; ++i) {
            var distance = squaredDistance(list[i], x, y)
            if (best === null || distance < bestDistance) {
                best = list[i]
                bestDistance = distance
            }
        }
        return bestDistance > grabDistance * grabDistance ? null : best
    }
    // A handle's disc with its stroke, widened by the gap a label keeps from it.
    function handleBox(handle) {
        var r = handleRadius + handleLineWidth / 2 + labelGap
        return { x: handle.x - r, y: handle.y - r, width: 2 * r, height: 2 * r }
    }
    function boxesMeet(a, b) {
        return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height
    }
    // The first of the boxes the box runs into, null for none.
    function boxMet(box, boxes) {
        for (var i = 0; i < boxes.length; ++i) {
            if (boxesMeet(box, boxes[i]))
                return boxes[i]
        }
        return null
    }
    // A label is left out where it would run into another, into a handle or off the plot; a gain
    // label a handle covers first moves to the handle's left.
    function layoutLabels() {
        var result = [[], []]
        if (width <= 0 || height <= 0)
            return result
        var discs = []
        var list = handles()
        for (var i = 0; i < list.length; ++i)
            discs.push(handleBox(list[i]))
        var ascent = labelMetrics.ascent
        var textHeight = labelMetrics.height
        // Frequency labels: centred on their line, the baseline 15 px from the top.
        var top = 15 - ascent
        var lastRight = -Infinity
        for (var f = 0; f < frequencyLines.length; ++f) {
            var name = frequencyNames[frequencyLines[f]]
            if (name === undefined)
                continue
            var w = labelMetrics.advanceWidth(name)
            var box = { text: name, x: xOf(frequencyLines[f]) - w / 2, y: top, width: w, height: textHeight }
            if (box.x < 0 || box.x + w > width || box.y + textHeight > height || box.x < lastRight + labelGap
                    || boxMet(box, discs) !== null)
                continue
            lastRight = box.x + w
            result[0].push(box)
        }
        var belowFrequencies = top + textHeight + labelGap
        // Gain labels: right-aligned 4 px in, the baseline 4 px above their line, on multiples of a
        // step whose spacing clears a label's height.
        var steps = [2, 4, 6, 10, 20, 30]
        var step = steps[steps.length - 1]
        for (var s = 0; s < steps.length; ++s) {
            if (steps[s] * height / (2 * gainRange) >= textHeight + labelGap) {
                step = steps[s]
                break
            }
        }
        var lowest = -gainRange + 2 + (levelProp ? levelProp.minimum : 0)
        var highest = gainRange + (levelProp ? levelProp.maximum : 0)
        for (var g = Math.ceil(lowest / step) * step; g < highest; g += step) {
            var lineY = yOf(g - level)
            if (lineY > height)
                continue
            var text = g + "dB"
            var tw = labelMetrics.advanceWidth(text)
            var gainBox = { text: text, x: width - 4 - tw, y: Math.round(lineY) + 0.5 - 4 - ascent, width: tw,
                            height: textHeight }
            if (gainBox.y < belowFrequencies || gainBox.y + textHeight > height)
                continue
            for (var disc = boxMet(gainBox, discs); disc !== null; disc = boxMet(gainBox, discs))
                gainBox.x = disc.x - labelGap - tw
            if (gainBox.x < 0 || boxMet(gainBox, result[1]) !== null)
                continue
            result[1].push(gainBox)
        }
        return result
    }
    function draggedProps() {
        return [lowCutProp, lowFrequencyProp, lowGainProp, midFrequencyProp, midGainProp,
                highFrequencyProp, highGainProp, highCutProp]
    }
    function setActing(acting) {
        var list = draggedProps()
        for (var i = 0; i < list.length; ++i) {
            if (list[i])
                list[i].acting = acting
        }
    }
    function bandProps(name) {
        if (name === "low")
            return { frequency: lowFrequencyProp, gain: lowGainProp, q: lowQProp }
        if (name === "mid")
            return { frequency: midFrequencyProp, gain: midGainProp, q: midQProp }
        if (name === "high")
            return { frequency: highFrequencyProp, gain: highGainProp, q: highQProp }
        return null
    }
    function press(x, y) {
        focusTarget.forceActiveFocus()
        var handle = handleAt(x, y)
        if (handle === null)
            return
        heldHandle = handle.name
        heldOffsetX = x - handle.x
        heldOffsetY = y - handle.y
        setActing(true)
    }
    function move(x, y) {
        if (heldHandle === "")
            return
        var frequency = frequencyAt(x - heldOffsetX)
        if (heldHandle === "lowCut") {
            if (lowCutProp)
                lowCutProp.value = frequency
            return
        }
        if (heldHandle === "highCut") {
            if (highCutProp)
                highCutProp.value = frequency
            return
        }
        var band = bandProps(heldHandle)
        if (band.frequency)
            band.frequency.value = frequency
        if (band.gain)
            band.gain.value = gainAt(y - heldOffsetY)
    }
    function release() {
        if (heldHandle === "")
            return
        heldHandle = ""
        setActing(false)
    }
    function wheel(x, y, delta) {
        var band = null
        if (heldHandle !== "") {
            band = bandProps(heldHandle)
        } else {
            var list = handles()
            var low = squaredDistance(list[1], x, y)
            var mid = squaredDistance(list[2], x, y)
            var high = squaredDistance(list[3], x, y)
            var name = "high"
            var nearest = high
            if (low < mid && low < high) {
                name = "low"
                nearest = low
            } else if (mid < low && mid < high) {
                name = "mid"
                nearest = mid
            }
            if (nearest < grabDistance * grabDistance)
                band = bandProps(name)
        }
        if (band !== null && band.q)
            band.q.value = band.q.value + delta / 240
    }

    Canvas {
        id: canvas
        objectName: "globalEQCanvas"
        anchors.fill: parent
        canvasWindow: Qt.rect(0, 0, 2048, 1024)
        canvasSize: Qt.size(width, height)

        function paintGrid(ctx) {
            var w = width
            var h = height
            ctx.fillStyle = plot.colors ? plot.colors.backgroundColor : "#000000"
            ctx.fillRect(0, 0, w, h)
            var gridColor = plot.colors ? plot.colors.eqGridColor : "#222222"
            ctx.lineWidth = 1
            ctx.strokeStyle = gridColor
            var lines = plot.frequencyLines
            for (var i = 0; i < lines.length; ++i) {
                var x = Math.round(plot.xOf(lines[i])) + 0.5
                ctx.beginPath()
                ctx.moveTo(x, 0)
                ctx.lineTo(x, h)
                ctx.stroke()
            }
            ctx.strokeStyle = Qt.lighter(gridColor, 4)
            var zero = Math.round(plot.yOf(0)) + 0.5
            ctx.beginPath()
            ctx.moveTo(0, zero)
            ctx.lineTo(w, zero)
            ctx.stroke()
            var levelMinimum = plot.levelProp ? plot.levelProp.minimum : 0
            var levelMaximum = plot.levelProp ? plot.levelProp.maximum : 0
            ctx.strokeStyle = Qt.lighter(gridColor, 2)
            for (var g = -plot.gainRange + 2 + levelMinimum; g < plot.gainRange + levelMaximum; g += 2) {
                var y = plot.yOf(g - plot.level)
                if (y > h)
                    continue
                y = Math.round(y) + 0.5
                ctx.beginPath()
                ctx.moveTo(0, y)
                ctx.lineTo(w, y)
                ctx.stroke()
            }
        }
        function paintCurve(ctx) {
            ctx.strokeStyle = plot.colors ? plot.colors.eqCurveColor : "#979797"
            ctx.lineWidth = plot.curveLineWidth
            ctx.beginPath()
            // Held just outside the plot: a steep cut would otherwise reach far past it.
            var outside = plot.curveLineWidth
            for (var x = 0; plot.frequencyAt(x) <= 20000; ++x) {
                var y = plot.yOf(20 * Math.log(plot.magnitude(plot.frequencyAt(x))) / Math.LN10)
                y = Math.max(-outside, Math.min(height + outside, y))
                if (x === 0)
                    ctx.moveTo(x, y)
                else
                    ctx.lineTo(x, y)
            }
            ctx.stroke()
        }
        function paintHandle(ctx, handle, colors, filled, dot) {
            ctx.lineWidth = plot.handleLineWidth
            ctx.strokeStyle = colors ? colors.grooveFilledColor : "#555555"
            ctx.beginPath()
            ctx.arc(handle.x, handle.y, plot.handleRadius, 0, 2 * Math.PI)
            if (filled !== null) {
                ctx.fillStyle = filled
                ctx.fill()
            }
            ctx.stroke()
            if (!dot)
                return
            ctx.fillStyle = colors ? colors.grooveColor : "#1a1a1a"
            ctx.beginPath()
            ctx.arc(handle.x, handle.y, plot.innerRadius, 0, 2 * Math.PI)
            ctx.fill()
        }
        onPaint: {
            var ctx = getContext("2d")
            ctx.reset()
            if (width <= 0 || height <= 0)
                return
            paintGrid(ctx)
            paintCurve(ctx)
            var c = plot.colors
            var list = plot.handles()
            var cutFill = c ? c.headerLabelColor : "#e6d83c"
            paintHandle(ctx, list[0], c ? c.cut : null, plot.lowCutOn ? cutFill : null, plot.lowCutOn)
            paintHandle(ctx, list[1], c ? c.low : null, c ? c.low.handleColor : "#f71c26", true)
            paintHandle(ctx, list[2], c ? c.mid : null, c ? c.mid.handleColor : "#37fdb7", true)
            paintHandle(ctx, list[3], c ? c.high : null, c ? c.high.handleColor : "#327da6", true)
            paintHandle(ctx, list[4], c ? c.cut : null, plot.highCutOn ? cutFill : null, plot.highCutOn)
        }
    }

    FontMetrics {
        id: labelMetrics
        font.family: "roboto"
        font.pixelSize: 11
    }
    readonly property var labelLayout: layoutLabels()
    Repeater {
        model: plot.frequencyLabels
        delegate: Text {
            objectName: "frequencyLabel"
            x: modelData.x
            y: modelData.y
            text: modelData.text
            font: labelMetrics.font
            color: plot.colors ? plot.colors.eqGridTextColor : "#777777"
        }
    }
    Repeater {
        model: plot.gainLabels
        delegate: Text {
            objectName: "gainLabel"
            x: modelData.x
            y: modelData.y
            text: modelData.text
            font: labelMetrics.font
            color: plot.colors ? plot.colors.eqGridTextColor : "#777777"
        }
    }

    // Any of the twelve values, the size or the colours changed: draw again.
    readonly property var paintInputs: [level, lowCut, lowFrequency, lowQ, lowGain, midFrequency, midQ, midGain,
                                        highFrequency, highQ, highGain, highCut, width, height, colors]
    onPaintInputsChanged: canvas.requestPaint()

    MouseArea {
        id: pointer
        objectName: "globalEQMouse"
        anchors.fill: parent
        acceptedButtons: Qt.LeftButton
        onPressed: plot.press(mouse.x, mouse.y)
        onPositionChanged: plot.move(mouse.x, mouse.y)
        onReleased: plot.release()
        onCanceled: plot.release()
        onWheel: plot.wheel(wheel.x, wheel.y, wheel.angleDelta.y)
    }
}
