.pragma library
// The selection rules both lists share, over a 128-entry list of flags.

function only(count, row) {
    var bits = []
    for (var i = 0; i < count; ++i)
        bits.push(i === row)
    return bits
}

function range(count, from, to) {
    var lo = Math.min(from, to)
    var hi = Math.max(from, to)
    var bits = []
    for (var i = 0; i < count; ++i)
        bits.push(i >= lo && i <= hi)
    return bits
}

function toggled(bits, row) {
    var copy = bits.slice()
    copy[row] = !copy[row]
    return copy
}

function countOf(bits) {
    var n = 0
    for (var i = 0; i < bits.length; ++i)
        if (bits[i])
            ++n
    return n
}

function firstOf(bits) {
    for (var i = 0; i < bits.length; ++i)
        if (bits[i])
            return i
    return -1
}

// The first row of count rows from row, moved up so that all fit before the end.
function fittedStart(row, count, rows) {
    return Math.max(0, Math.min(row, rows - count))
}

// "01A" to "32D" with numbering 0, "000" to "127" otherwise.
function presetNumber(row, numbering) {
    if (row < 0)
        return ""
    if (numbering === 0) {
        var text = "0" + (Math.floor(row / 4) + 1) + "ABCD".charAt(row % 4)
        return text.substring(text.length - 3)
    }
    var digits = "000" + row
    return digits.substring(digits.length - 3)
}

// Names for the files of a drag: repeated names get " (1)", " (2)" ...
function uniqueNames(names) {
    var seen = {}
    var out = []
    for (var i = 0; i < names.length; ++i) {
        var name = names[i]
        var candidate = name
        var n = 1
        while (seen[candidate] === true)
            candidate = name + " (" + n++ + ")"
        seen[candidate] = true
        out.push(candidate)
    }
    return out
}

// The urls of a drop as the texts an import list holds (a drop gives url values, which a string
// list does not take).
function urlTexts(urls) {
    var texts = []
    for (var i = 0; i < urls.length; ++i)
        texts.push("" + urls[i])
    return texts
}

// Whether every url ends with one of the patterns ("*.vxp").
function allSupported(urls, patterns) {
    for (var i = 0; i < urls.length; ++i) {
        var ok = false
        var text = ("" + urls[i]).toLowerCase()
        for (var p = 0; p < patterns.length; ++p) {
            var suffix = ("" + patterns[p]).replace("*", "").toLowerCase()
            if (text.length >= suffix.length && text.substring(text.length - suffix.length) === suffix)
                ok = true
        }
        if (!ok)
            return false
    }
    return true
}
