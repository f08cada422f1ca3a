#!/usr/bin/env python3
"""Writes the editor's model catalogue from the one table below.

Every model the editor, the preset model and the unit know is listed here once, in the order the
unit numbers them. The script writes the model definitions (one *.models file per family) and the
symbol table orvex.sym into the output folder (default: data/ beside tools/):

- a *.models file is a JSON array of model objects: "symbolicID", "name", the model keys
  ("category", "mono", "stereo", "cablink", "devices") and "params", each parameter with
  "symbolicID", "name", "valueType" (0 integer, 1 float, 2 bool, 3 string), "default", "min",
  "max" and "unit"; floats are written as JSON reals;
- orvex.sym is a JSON array whose element i is model number i: {"symbol", "parameters"}. A model
  with both channel variants is two entries, "<symbol>Mono" then "<symbol>Stereo"; a model with
  one variant carries its suffix. The parameters are those without a leading "@", in definition
  order. "@global_params" is no unit model and has no entry.

The models and their names are of our own invention.
"""

import argparse
import json
import os
import sys

INT, FLOAT, BOOL, STRING = 0, 1, 2, 3

FLOOR_UNIT = 0x210001
RACK_UNIT = 0x210002


def p(symbol, kind, default, lo=None, hi=None, name=None, unit=""):
    """One parameter definition."""
    if kind == FLOAT:
        default, lo, hi = float(default), float(lo), float(hi)
    entry = {"symbolicID": symbol, "name": name or symbol, "valueType": kind, "default": default}
    if kind in (INT, FLOAT):
        entry["min"] = lo
        entry["max"] = hi
    entry["unit"] = unit
    return entry


def enabled():
    return p("@enabled", BOOL, True, name="On")


def stereo():
    return p("@stereo", BOOL, False, name="Stereo")


def trails():
    return p("@trails", BOOL, False, name="Trails")


def level(symbol="Level", default=0.0, name=None):
    return p(symbol, FLOAT, default, -60.0, 12.0, name=name, unit="dB")


def knob(symbol, default=5.0, name=None):
    return p(symbol, FLOAT, default, 0.0, 10.0, name=name)


def percent(symbol, default, name=None):
    return p(symbol, FLOAT, default, 0.0, 100.0, name=name, unit="%")


def model(family, symbol, name, params, category=None, mono=False, both=False, stereo_only=False,
          cablink=None, devices=None):
    entry = {"symbolicID": symbol, "name": name}
    if category is not None:
        entry["category"] = category
    if mono or both:
        entry["mono"] = True
    if stereo_only or both:
        entry["stereo"] = True
    if cablink:
        entry["cablink"] = cablink
    if devices:
        entry["devices"] = devices
    entry["params"] = params
    return family, entry


def flow_models():
    pellane = [p("@pellane_model", INT, 0, 0, 12, "Guitar model"),
               p("@pellane_volumeknob", FLOAT, 1.0, 0.0, 1.0, "Guitar volume"),
               p("@pellane_toneknob", FLOAT, 1.0, 0.0, 1.0, "Guitar tone"),
               p("@pellane_lockctrls", BOOL, False, name="Lock guitar controls"),
               p("@pellane_customtuning", BOOL, False, name="Custom tuning")]
    pellane += [p("@pellane_str%dtuning" % s, INT, 0, -12, 12, "String %d tuning" % s, "semitones")
                for s in range(1, 7)]
    pellane.append(p("@pellane_magmode", INT, 0, 0, 2, "Pickup mode"))
    inputs = lambda default: [p("@input", INT, default, 0, 9, "Source"),
                              p("Gate", BOOL, False, name="Noise gate"),
                              p("Threshold", FLOAT, -48.0, -96.0, 0.0, "Gate threshold", "dB"),
                              p("Decay", FLOAT, 0.1, 0.0, 1.0, "Gate decay", "s")]
    return [
        model("flow", "@global_params", "Global",
              [p("@tempo", FLOAT, 120.0, 30.0, 240.0, "Tempo", "BPM")] + pellane +
              [p("@guitarinputZ", INT, 3, 0, 7, "Guitar input impedance"),
               p("@pedalstate", INT, 0, 0, 3, "Pedal state")]),
        model("flow", "QS2_AppDSPFlow1Input", "Input A", inputs(1)),
        model("flow", "QS2_AppDSPFlow2Input", "Input B", inputs(0)),
        model("flow", "QS2_AppDSPFlowOutput", "Output",
              [p("@output", INT, 1, 0, 9, "Destination"), level(),
               p("Pan", FLOAT, 0.5, 0.0, 1.0, "Pan"), p("Polarity", BOOL, False, name="Invert polarity")]),
        model("flow", "QS2_AppDSPFlowSplitY", "Split Y",
              [p("BalanceA", FLOAT, 0.0, -1.0, 1.0, "Balance A"),
               p("BalanceB", FLOAT, 0.0, -1.0, 1.0, "Balance B")]),
        model("flow", "QS2_AppDSPFlowJoin", "Join",
              [p("ALevel", INT, 0, -60, 12, "A level", "dB"), p("BLevel", INT, 0, -60, 12, "B level", "dB"),
               p("APan", INT, 0, 0, 255, "A pan"), p("BPan", INT, 255, 0, 255, "B pan")]),
        model("flow", "QS2_AppDSPFlowSplitAB", "Split A/B",
              [p("RouteTo", FLOAT, 0.5, 0.0, 1.0, "Route to")]),
        model("flow", "QS2_AppDSPFlowSplitXOver", "Split Crossover",
              [p("Frequency", FLOAT, 800.0, 25.0, 8000.0, "Frequency", "Hz"),
               p("Reverse", BOOL, False, name="Reverse")]),
    ]


def amp_params(with_stereo):
    params = [enabled()] + ([stereo()] if with_stereo else [])
    return params + [knob("Drive"), knob("Bass"), knob("Mid"), knob("Treble"), knob("Presence"),
                     knob("Master", 6.0), level("ChVol", name="Channel volume"),
                     p("Bright", BOOL, False, name="Bright")]


def cab_params(distance=1.0):
    return [p("@mic", INT, 0, 0, 7, "Microphone"),
            p("Distance", FLOAT, distance, 1.0, 12.0, "Distance", "in"),
            p("LowCut", FLOAT, 80.0, 20.0, 500.0, "Low cut", "Hz"),
            p("HighCut", FLOAT, 8000.0, 1000.0, 20000.0, "High cut", "Hz"),
            level()]


def amp_and_cab_models():
    return [
        model("amps", "QS2_AmpBrassling", "Brassling", amp_params(True), 1, both=True,
              cablink="QS2_Cab2x12Brassling"),
        model("amps", "QS2_AmpMarrowTop", "Marrow Top", amp_params(False), 1, mono=True),
        model("amps", "QS2_AmpGlasshouse", "Glasshouse", amp_params(False), 1, stereo_only=True,
              cablink="QS2_Cab4x10Glasshouse"),
        model("amps", "QS2_AmpTallowJr", "Tallow Jr", amp_params(False), 1),
        model("amps", "QS2_PreampCinder", "Cinder Preamp", amp_params(True), 13, both=True),
        model("cabs", "QS2_Cab1x12Combo", "1x12 Combo", cab_params(), 2),
        model("cabs", "QS2_Cab2x12Brassling", "2x12 Brassling", cab_params(), 2),
        model("cabs", "QS2_Cab4x10Glasshouse", "4x10 Glasshouse", cab_params(2.0), 2),
        model("cabs", "QS2_Cab4x12Marrow", "4x12 Marrow", cab_params(3.0), 2),
    ]


def sync(index):
    return p("SyncSelect%d" % index, INT, 0, 0, 12, "Note sync %d" % index)


def mix(default=50.0):
    return percent("Mix", default, "Mix")


# Time-based effects: (symbol, display name, the rate or time parameters).
MODULATION = [
    ("QS2_Chorus", "Chorus", ["Speed"]),
    ("QS2_FlangerBrightFlanger", "Bright Flanger", ["Rate"]),
    ("QS2_FlangerSilkFlange", "Silk Flange", ["Rate"]),
    ("QS2_FlangerSlateFlanger", "Slate Flanger", ["Rate"]),
    ("QS2_FlangerEnvelopeFlanger", "Envelope Flanger", ["Speed"]),
    ("QS2_PhaserOrangePhase", "Orange Phase", ["Rate"]),
    ("QS2_PhaserWaveVibe", "Wave Vibe", ["Rate"]),
    ("QS2_PhaserWidePhaser", "Wide Phaser", ["Rate"]),
    ("QS2_RingModulatorClassicRingMod", "Ring Modulator", ["LFORate"]),
    ("QS2_RotaryCabinetRotary", "Cabinet Rotary", ["SlowSpeed", "FastSpeed"]),
    ("QS2_RotaryConsoleRotary", "Console Rotary", ["SlowSpeed", "FastSpeed"]),
    ("QS2_RotaryPedalRotary", "Pedal Rotary", ["SlowSpeed", "FastSpeed"]),
    ("QS2_TremoloPhotoTrem", "Photo Trem", ["Speed"]),
    ("QS2_TremoloTubeBiasTrem", "Tube Bias Trem", ["Speed"]),
    ("QS2_TremoloTremolo", "Tremolo", ["Speed"]),
    ("QS2_VibratoWarbleVibrato", "Warble Vibrato", ["Speed"]),
]

DELAYS = [
    ("QS2_DelaySimpleDelay", "Simple Delay"),
    ("QS2_DelayDuckedDelay", "Ducked Delay"),
    ("QS2_DelayCoastalDelay", "Coastal Delay"),
    ("QS2_DelayBucketBrigade", "Bucket Brigade"),
    ("QS2_DelayChorusEcho", "Chorus Echo"),
    ("QS2_DelayAnalogMemory", "Analog Memory"),
    ("QS2_DelaySolidTape", "Solid Tape"),
    ("QS2_DelayFilterEcho", "Filter Echo"),
    ("QS2_DelayPingPong", "Ping Pong"),
    ("QS2_DelayHarmonyDelay", "Harmony Delay"),
    ("QS2_DelayMultitap4", "Multitap 4"),
    ("QS2_DelayMultitap6", "Multitap 6"),
    ("QS2_DelayReverseDelay", "Reverse Delay"),
]


def effect_models():
    models = [
        model("effects", "QS2_DistGrindle", "Grindle",
              [enabled(), knob("Gain"), knob("Tone"), p("Level", INT, 50, 0, 100, "Level", "%")], 3, mono=True),
        model("effects", "QS2_DistSparkfuzz", "Sparkfuzz",
              [enabled(), stereo(), knob("Fuzz", 7.0), knob("Tone"), level()], 3, both=True),
        model("effects", "QS2_CompSquash", "Squash",
              [enabled(), knob("Sustain", 4.0), knob("Attack", 3.0), level()], 9),
        model("effects", "QS2_EqParametric", "Parametric EQ",
              [enabled(), stereo(), p("Frequency", FLOAT, 1000.0, 20.0, 20000.0, "Frequency", "Hz"),
               p("Gain", FLOAT, 0.0, -12.0, 12.0, "Gain", "dB"), p("Q", FLOAT, 0.7, 0.1, 10.0, "Q")], 10,
              both=True),
    ]
    for symbol, name, rates in MODULATION:
        params = [enabled(), stereo()]
        for i, rate in enumerate(rates, 1):
            params += [p(rate, FLOAT, 2.0 * i, 0.1, 10.0, rate, "Hz"), sync(i)]
        models.append(model("effects", symbol, name, params + [percent("Depth", 50.0), mix()], 4, both=True))
    for symbol, name in DELAYS:
        params = [enabled(), stereo(), trails(), p("Time", FLOAT, 500.0, 20.0, 2000.0, "Time", "ms"), sync(1),
                  percent("Feedback", 30.0), mix(30.0)]
        models.append(model("effects", symbol, name, params, 5, both=True))
    models += [
        model("effects", "QS2_DelayDualDelay", "Dual Delay",
              [enabled(), trails(), p("Left Time", FLOAT, 375.0, 20.0, 2000.0, "Left time", "ms"), sync(1),
               p("Right Time", FLOAT, 500.0, 20.0, 2000.0, "Right time", "ms"), sync(2),
               percent("Feedback", 30.0), mix(30.0)], 5, stereo_only=True),
        model("effects", "QS2_ReverbHallway", "Hallway",
              [enabled(), stereo(), trails(), p("Decay", FLOAT, 2.5, 0.1, 20.0, "Decay", "s"),
               p("PreDelay", FLOAT, 20.0, 0.0, 500.0, "Pre-delay", "ms"), mix(25.0)], 6, both=True),
        model("effects", "QS2_ReverbSmallRoom", "Small Room",
              [enabled(), trails(), p("Decay", FLOAT, 0.8, 0.1, 5.0, "Decay", "s"), mix(20.0)], 6, mono=True),
        model("pedals", "QS2_VolPanVol", "Volume Pedal",
              [enabled(), stereo(), percent("Pedal", 100.0, "Position"), percent("MinVol", 0.0, "Minimum")], 11, both=True),
        model("pedals", "QS2_VolPanPan", "Pan Pedal",
              [enabled(), p("Pedal", FLOAT, 0.5, 0.0, 1.0, "Position")], 11, stereo_only=True),
        model("pedals", "QS2_PitchPitchSweep", "Pitch Sweep",
              [enabled(), percent("Pedal", 0.0, "Position"),
               p("Interval", INT, 12, -24, 24, "Interval", "semitones"), mix(100.0)], 11, mono=True),
        model("pedals", "QS2_WahSweeper", "Sweeper Wah",
              [enabled(), percent("Pedal", 50.0, "Position"), level()], 11, mono=True),
        model("utility", "QS2_Looper", "Looper",
              [enabled(), stereo(), level("Playback", name="Playback level"), level("Overdub", name="Overdub level"),
               p("Mode", INT, 0, 0, 2, "Mode")], 15, both=True),
        model("utility", "QS2_ImpulseResponse1024", "IR 1024",
              [enabled(), p("Index", INT, 0, 0, 127, "Impulse response"), level(),
               p("LowCut", FLOAT, 20.0, 20.0, 500.0, "Low cut", "Hz")], 16),
        model("utility", "QS2_ImpulseResponse2048", "IR 2048",
              [enabled(), p("Index", INT, 0, 0, 127, "Impulse response"), level(),
               p("LowCut", FLOAT, 20.0, 20.0, 500.0, "Low cut", "Hz")], 16, devices=[FLOOR_UNIT, RACK_UNIT]),
    ]
    # Loops 3 and 4 exist on the floor and rack units only.
    for channels, label in (("Mono1", "1"), ("Mono2", "2"), ("Mono3", "3"), ("Mono4", "4"),
                            ("Stereo1_2", "1/2"), ("Stereo3_4", "3/4")):
        devices = [FLOOR_UNIT, RACK_UNIT] if "3" in label or "4" in label else None
        models += [
            model("loops", "QS2_FXLoop" + channels, "FX Loop " + label,
                  [enabled(), trails(), level("Send", name="Send level"), level("Return", name="Return level"),
                   mix(100.0)], 12, devices=devices),
            model("loops", "QS2_Send" + channels, "Send " + label,
                  [enabled(), level(), p("Pan", FLOAT, 0.5, 0.0, 1.0, "Pan")], 12, devices=devices),
            model("loops", "QS2_Return" + channels, "Return " + label,
                  [enabled(), level(), mix(100.0)], 12, devices=devices),
        ]
    return models


def catalogue():
    return flow_models() + amp_and_cab_models() + effect_models()


def symbol_entries(models):
    entries = []
    for family, entry in models:
        if family == "flow" and entry["symbolicID"].startswith("@"):
            continue
        names = [param["symbolicID"] for param in entry["params"] if not param["symbolicID"].startswith("@")]
        suffixes = [""]
        if entry.get("mono") and entry.get("stereo"):
            suffixes = ["Mono", "Stereo"]
        elif entry.get("mono"):
            suffixes = ["Mono"]
        elif entry.get("stereo"):
            suffixes = ["Stereo"]
        for suffix in suffixes:
            entries.append({"symbol": entry["symbolicID"] + suffix, "parameters": names})
    return entries


def check(models):
    symbols = [entry["symbolicID"] for _, entry in models]
    if len(symbols) != len(set(symbols)):
        sys.exit("gen-catalogue: a model symbol is listed twice")
    for _, entry in models:
        names = [param["symbolicID"] for param in entry["params"]]
        if len(names) != len(set(names)):
            sys.exit("gen-catalogue: %s lists a parameter twice" % entry["symbolicID"])
        link = entry.get("cablink")
        if link and link not in symbols:
            sys.exit("gen-catalogue: %s links the unknown cab %s" % (entry["symbolicID"], link))


def write(path, value):
    # One model per line group: stable, diffable and still plain JSON.
    text = json.dumps(value, indent=1, ensure_ascii=False) + "\n"
    with open(path, "w", encoding="utf-8", newline="\n") as out:
        out.write(text)


def main():
    default_out = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))), "data")
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", default=default_out, help="output folder (default: data/)")
    args = parser.parse_args()
    models = catalogue()
    check(models)
    os.makedirs(args.out, exist_ok=True)
    families = []
    for family, _ in models:
        if family not in families:
            families.append(family)
    for family in families:
        write(os.path.join(args.out, family + ".models"), [entry for f, entry in models if f == family])
    write(os.path.join(args.out, "orvex.sym"), symbol_entries(models))
    return 0


if __name__ == "__main__":
    sys.exit(main())
