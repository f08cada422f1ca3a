import QtQuick 2.5

// The cables of both DSPs: path A from input to output, path B from input B or the split to
// output B or the join, and the links between the paths at the split and join.
Canvas {
    id: canvas

    property Item flow: null
    readonly property real radius: 5
    // Per DSP: whether the dashed guide runs along its empty path-B row.
    readonly property var guides: flow ? [guideFor(0), guideFor(1)] : [false, false]
    // Everything a repaint depends on.
    readonly property var paintKey: {
        if (!flow)
            return []
        var key = [width, height, guides[0], guides[1]]
        for (var d = 0; d < 2; ++d) {
            var s = flow.dsps[d]
            key.push(s.topology, s.splitActive, s.splitPosition, s.joinActive, s.joinPosition,
                     flow.splits[d].x, flow.splits[d].y, flow.splits[d].draggedFreely,
                     flow.joins[d].x, flow.joins[d].y, flow.joins[d].draggedFreely)
        }
        return key
    }
    onPaintKeyChanged: requestPaint()

    function guideFor(d) {
        return !flow.dsps[d].hasPathB && flow.isBlockMoving && flow.moveDestinationDsp === d
    }
    // The point where path B leaves the split, and where it reaches the join.
    function splitPoints(d) {
        var node = flow.splits[d]
        var a = { x: node.x + node.width / 2, y: node.y + node.height / 2 }
        var yB = flow.rowCentre(2 * d + 1)
        var under = flow.dsps[d].splitPosition === 0 && !node.draggedFreely
        return { a: a, b: { x: under ? a.x : flow.blockWidth, y: yB } }
    }
    function joinPoints(d) {
        var node = flow.joins[d]
        var a = { x: node.x + node.width / 2, y: node.y + node.height / 2 }
        var yB = flow.rowCentre(2 * d + 1)
        var under = flow.dsps[d].joinPosition === 8 && !node.draggedFreely
        return { a: a, b: { x: under ? a.x : 9 * flow.blockWidth, y: yB } }
    }
    // From one path's point to the other's: straight down when above each other, else down to
    // the middle, across and down again, with rounded bends.
    function link(ctx, from, to) {
        ctx.moveTo(from.x, from.y)
        var dx = to.x - from.x
        if (Math.abs(dx) < 0.5) {
            ctx.lineTo(to.x, to.y)
            return
        }
        var middle = (from.y + to.y) / 2
        var r = Math.min(radius, Math.abs(dx) / 2, Math.abs(to.y - from.y) / 2)
        var sx = dx > 0 ? 1 : -1
        var sy = to.y > from.y ? 1 : -1
        ctx.lineTo(from.x, middle - sy * r)
        ctx.quadraticCurveTo(from.x, middle, from.x + sx * r, middle)
        ctx.lineTo(to.x - sx * r, middle)
        ctx.quadraticCurveTo(to.x, middle, to.x, middle + sy * r)
        ctx.lineTo(to.x, to.y)
    }
    function dashed(ctx, x0, x1, y) {
        for (var x = x0; x < x1; x += 20) {
            ctx.moveTo(x, y)
            ctx.lineTo(Math.min(x + 12, x1), y)
        }
    }

    onPaint: {
        var ctx = getContext("2d")
        ctx.reset()
        if (!flow)
            return
        var colour = flow.editorColors ? flow.editorColors.cableColor : "#9a9a9a"
        var inputX = flow.blockWidth / 2
        var outputX = 9.5 * flow.blockWidth
        for (var d = 0; d < 2; ++d) {
            var s = flow.dsps[d]
            var yA = flow.rowCentre(2 * d)
            var yB = flow.rowCentre(2 * d + 1)
            ctx.strokeStyle = colour
            ctx.lineWidth = 2
            ctx.beginPath()
            ctx.moveTo(inputX, yA)
            ctx.lineTo(outputX, yA)
            if (s.hasPathB) {
                var start = inputX, end = outputX
                if (s.splitInUse) {
                    var sp = splitPoints(d)
                    link(ctx, sp.a, sp.b)
                    start = sp.b.x
                }
                if (s.joinInUse) {
                    var jp = joinPoints(d)
                    link(ctx, jp.b, jp.a)
                    end = jp.b.x
                }
                ctx.moveTo(start, yB)
                ctx.lineTo(end, yB)
            }
            ctx.stroke()
            if (guides[d]) {
                ctx.beginPath()
                ctx.lineWidth = 1
                dashed(ctx, inputX + 38, outputX, yB)
                ctx.stroke()
            }
        }
    }
}
