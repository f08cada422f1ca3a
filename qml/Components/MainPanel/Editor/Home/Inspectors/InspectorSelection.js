.import Orvex 1.0 as OrvexTypes

// Which inspector shows a selection slot, the controller path behind it and the panel files.

function flow() { return OrvexTypes.SignalFlowController }

function isBlock(index) { return index >= 0 && index < flow().BlocksCount }

function inputNumber(index) {
    var f = flow()
    return [f.Dsp0InputABlockIndex, f.Dsp0InputBBlockIndex, f.Dsp1InputABlockIndex, f.Dsp1InputBBlockIndex].indexOf(index)
}
function outputNumber(index) {
    var f = flow()
    return [f.Dsp0OutputABlockIndex, f.Dsp0OutputBBlockIndex, f.Dsp1OutputABlockIndex, f.Dsp1OutputBBlockIndex].indexOf(index)
}
function splitNumber(index) { return [flow().Dsp0SplitBlockIndex, flow().Dsp1SplitBlockIndex].indexOf(index) }
function joinNumber(index) { return [flow().Dsp0JoinBlockIndex, flow().Dsp1JoinBlockIndex].indexOf(index) }

// The controller of a slot; empty for any slot no inspector shows.
function controllerPath(index) {
    var f = flow()
    if (isBlock(index))
        return "/SignalFlow/Dsp" + Math.floor(index / f.BlocksPerDsp) + "/Block" + (index % f.BlocksPerDsp)
    var n = inputNumber(index)
    if (n >= 0)
        return "/SignalFlow/Dsp" + Math.floor(n / 2) + "/Input" + (n % 2)
    n = outputNumber(index)
    if (n >= 0)
        return "/SignalFlow/Dsp" + Math.floor(n / 2) + "/Output" + (n % 2)
    n = splitNumber(index)
    if (n >= 0)
        return "/SignalFlow/Dsp" + n + "/Split"
    n = joinNumber(index)
    if (n >= 0)
        return "/SignalFlow/Dsp" + n + "/Join"
    return ""
}

// The inspector file of a slot, beside this script; empty when none shows it.
function inspectorFile(index) {
    if (isBlock(index))
        return "BlockInspector.qml"
    if (inputNumber(index) >= 0)
        return "InputInspector.qml"
    if (outputNumber(index) >= 0)
        return "OutputInspector.qml"
    if (splitNumber(index) >= 0)
        return "SplitInspector.qml"
    if (joinNumber(index) >= 0)
        return "JoinInspector.qml"
    return ""
}

// A block model's panel: its category folder drops the category's first "/".
function blockPanelPath(category, model) {
    if (model === "" || category === "")
        return ""
    return "../../../../Models/" + category.replace("/", "") + "/" + model + ".qml"
}
function fixedPanelPath(folder, model) {
    return model === "" ? "" : "../../../../Models/" + folder + "/" + model + ".qml"
}
function joinPanelPath() { return "../../../../Models/Join/QS2_AppDSPFlowJoin.qml" }
