// The signal flow of the connected unit as the view cases set it up: models put into and taken
// out of block slots through the unit, and pictures of what the views show. `test` is the case's
// TestCase.

function prop(test, path) {
    var found = ControlLayer.getProperty(path)
    test.verify(found !== null, path)
    return found
}

function blockPath(index) {
    return "/SignalFlow/Dsp" + Math.floor(index / 16) + "/Block" + (index % 16)
}

function modelAt(index) {
    var model = ControlLayer.getProperty(blockPath(index) + "/Model")
    return model ? model.string : ""
}

function emptySlot(test, dsp) {
    for (var n = 0; n < 16; ++n) {
        if (modelAt(16 * dsp + n) === "")
            return 16 * dsp + n
    }
    test.fail("no empty slot in DSP " + dsp)
}

// Puts a model into an empty slot of the DSP; the unit decides where it lands, so the slot that
// gained it is the answer.
function place(test, dsp, model) {
    var before = []
    for (var n = 0; n < 16; ++n)
        before.push(modelAt(16 * dsp + n))
    prop(test, blockPath(emptySlot(test, dsp)) + "/ModelEditable").string = model
    var found = -1
    test.verify(MachineTime.until(function () {
        for (var n = 0; n < 16; ++n) {
            if (before[n] === "" && modelAt(16 * dsp + n) === model) {
                found = 16 * dsp + n
                return true
            }
        }
        return false
    }, 20000), model)
    return found
}

function remove(test, index) {
    if (modelAt(index) === "")
        return
    prop(test, blockPath(index) + "/ModelEditable").string = ""
    test.verify(MachineTime.until(function () { return modelAt(index) === "" }, 20000), "remove " + index)
}

function select(index) {
    ControlLayer.getProperty("/SignalFlow/SelectedBlockIndex").value = index
    MachineTime.pass(50)
}

function saveScreenshot(test, item, name) {
    var saved = false
    test.verify(item.grabToImage(function (result) { saved = result.saveToFile(ScreenshotDir + "/" + name) }))
    test.tryVerify(function () { return saved }, 5000, name)
}
