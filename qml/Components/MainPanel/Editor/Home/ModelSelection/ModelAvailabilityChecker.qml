import QtQuick 2.1
import QtQuick.Controls 1.0
import QtQuick.Layouts 1.0
import ControlLayer 1.0
import Orvex 1.0

// Whether a candidate model may replace the selected block's model, for the chooser's rows and the
// inspector's model list alike: the DSP's load, two amps, two cab units and two impulse-response
// units per DSP, one looper and one use of each return per signal flow. The selected block's own
// model is left out of the counts.
QtObject {
    id: checker

    readonly property int blocksPerDsp: SignalFlowController.BlocksPerDsp
    property QtObject selectedBlockIndexProp: ControlLayer.getProperty("/SignalFlow/SelectedBlockIndex")
    property QtObject categoryProp: ControlLayer.getProperty("/SignalFlow/CurrentCategory")
    property QtObject processorProp: ControlLayer.getProperty("/SignalFlow/CurrentProcessor")
    readonly property int selectedIndex: selectedBlockIndexProp ? selectedBlockIndexProp.value : 0
    readonly property string dspPath: "/SignalFlow/Dsp" + Math.floor(selectedIndex / blocksPerDsp)
    readonly property string blockPath: dspPath + "/Block" + (selectedIndex % blocksPerDsp)

    property QtObject modelProp: ControlLayer.getProperty(blockPath + "/Model")
    property QtObject secondaryModelProp: ControlLayer.getProperty(blockPath + "/Cab/Model")
    readonly property string blockModel: modelProp ? modelProp.string : ""
    readonly property string blockSecondaryModel: secondaryModelProp ? secondaryModelProp.string : ""
    // What the check needs of the block itself, found once per block rather than per candidate.
    readonly property string blockCategory: typeof ModelDefinitions !== "undefined" && ModelDefinitions && blockModel !== ""
                                            ? ModelDefinitions.categoryDisplayName(blockModel, blockSecondaryModel) : ""
    readonly property var blockReturns: returnsOfModel(blockModel)
    // The block's load comes and goes with its model, so it is looked up again on each change.
    property QtObject blockLoadProp: {
        var modelName = checker.blockModel
        return ControlLayer.getProperty(blockPath + "/Load")
    }

    property QtObject dspLoadProp: ControlLayer.getProperty(dspPath + "/Load")
    property QtObject ampsCountProp: ControlLayer.getProperty(dspPath + "/AmpsCount")
    property QtObject cabsCountProp: ControlLayer.getProperty(dspPath + "/CabsCount")
    property QtObject ir1024CountProp: ControlLayer.getProperty(dspPath + "/IR1024BlocksCount")
    property QtObject loopersCountProp: ControlLayer.getProperty("/SignalFlow/LoopersCount")
    property var returnCountProps: [ControlLayer.getProperty("/SignalFlow/Return1BlocksCount"),
                                    ControlLayer.getProperty("/SignalFlow/Return2BlocksCount"),
                                    ControlLayer.getProperty("/SignalFlow/Return3BlocksCount"),
                                    ControlLayer.getProperty("/SignalFlow/Return4BlocksCount")]
    property var inputProps: [ControlLayer.getProperty("/SignalFlow/Dsp0/Input0/Input"),
                              ControlLayer.getProperty("/SignalFlow/Dsp0/Input1/Input"),
                              ControlLayer.getProperty("/SignalFlow/Dsp1/Input0/Input"),
                              ControlLayer.getProperty("/SignalFlow/Dsp1/Input1/Input")]

    function countOf(prop) {
        return prop ? prop.value : 0
    }
    // The return channels (1-4) a display name uses.
    function returnsOfName(name) {
        for (var n = 1; n <= 4; ++n) {
            if (name === "Return " + n || name === "FX Loop " + n)
                return [n]
        }
        if (name === "Return 1/2" || name === "FX Loop 1/2")
            return [1, 2]
        if (name === "Return 3/4" || name === "FX Loop 3/4")
            return [3, 4]
        return []
    }
    function returnsOfModel(modelName) {
        if (typeof ModelDefinitions === "undefined" || !ModelDefinitions || modelName === "")
            return []
        var counts = [ModelDefinitions.return1Count(modelName), ModelDefinitions.return2Count(modelName),
                      ModelDefinitions.return3Count(modelName), ModelDefinitions.return4Count(modelName)]
        var channels = []
        for (var i = 0; i < 4; ++i) {
            if (counts[i] > 0)
                channels.push(i + 1)
        }
        return channels
    }
    // Blocks using return `channel` over the flow, the inputs that take it included.
    function returnTotal(channel) {
        var total = countOf(returnCountProps[channel - 1])
        for (var i = 0; i < inputProps.length; ++i) {
            var input = countOf(inputProps[i])
            if (input === channel + 6 || (input === 11 && channel <= 2) || (input === 12 && channel >= 3))
                ++total
        }
        return total
    }
    // Whether a candidate of the current category and processor, with its load and display name,
    // may not replace the selected block's model.
    function refuses(load, displayName) {
        var category = categoryProp ? categoryProp.string : ""
        var processor = processorProp ? processorProp.string : ""
        var isAmp = category === "Amp" || category === "Preamp" || category === "Amp+Cab"
        var isCab = category === "Cab" || category === "Amp+Cab"
        var isDualCab = category === "Cab" && processor === "Dual"

        var blockIsAmp = blockCategory === "Amp" || blockCategory === "Preamp" || blockCategory === "Amp+Cab"
        var blockIsCab = blockCategory === "Cab" || blockCategory === "Amp+Cab"
        var blockIsDualCab = blockCategory === "Cab" && processor === "Dual"

        if (dspLoadProp && ampsCountProp && cabsCountProp
                && dspLoadProp.value - countOf(blockLoadProp) + load > 90.0)
            return true
        if (isAmp && countOf(ampsCountProp) - (blockIsAmp ? 1 : 0) > 1)
            return true
        var cabs = countOf(cabsCountProp) - (blockIsCab ? 1 : 0) - (blockIsDualCab ? 1 : 0)
        if (isCab && cabs > 1)
            return true
        if (isDualCab && cabs > 0)
            return true
        var irs = countOf(ir1024CountProp) - (blockModel === "QS2_ImpulseResponse2048" ? 2 : 0)
                - (blockModel === "QS2_ImpulseResponse1024" ? 1 : 0)
        if (displayName === "1024-sample IR" && irs > 1)
            return true
        if (displayName === "2048-sample IR" && irs > 0)
            return true
        if (category === "Looper" && countOf(loopersCountProp) - (blockModel === "QS2_Looper" ? 1 : 0) > 0)
            return true
        var wanted = returnsOfName(displayName)
        for (var i = 0; i < wanted.length; ++i) {
            if (returnTotal(wanted[i]) - (blockReturns.indexOf(wanted[i]) >= 0 ? 1 : 0) > 0)
                return true
        }
        return false
    }
}
