#!/usr/bin/env python3
"""Writes the editor's model catalogue from the one table below.

Every model the editor, the preset model and the unit know is listed here once, in the order the
unit numbers them. The script writes the model definitions (one *.models file per family) and the
symbol table orvex.sym into the output folder (default: data/ beside tools/):

- a *.models file is a JSON array of model objects: "symbolicID", "name", the model keys
  ("category", "mono", "stereo", "cablink", "devices") and "params", each parameter with
  "symbolicID", "name", "valueType" (0 integer, 1 float, 2 bool, 3 string), "default", "min",
  "max" and "unit"; floats are written as JSON reals;
- OrvexControls.json holds the control type of every "displayType" and the fixed types the editor
  relies on; TempoSyncParameters.json, per model with note sync, its rate or time parameters and
  the sync select of each; about.html is the about box (%1 the program, %2 its version);
- orvex.sym is a JSON array whose element i is model number i: {"symbol", "parameters"}. A model
  with both channel variants is two entries, "<symbol>Mono" then "<symbol>Stereo"; a model with
  one variant carries its suffix. The parameters are those without a leading "@", in definition
  order. "@global_params" is no unit model and has no entry;
- QX_ModelList.json is the model chooser's catalogue (categories, their processors, the models
  each offers with load, name and picture), QX_SplitList.json the split kinds, and the input,
  output and merge lists go beside them; every block model is offered somewhere;
- images/ holds a picture for every name those lists give (models/ the model pictures), plain
  tiles in the category colour, and orvex.qrc lists what the editor compiles in;
- the model panels (into --panels, default qml/Components/Models/): one QML file per block model,
  <category without "/">/<symbol>.qml, that binds a control of the right kind to every parameter
  the block controller makes a property of. The input, output, split and join panels and the
  impulse-response selector beside the generated panels are written by hand.
- Commands.json is the command center's list of command kinds with their parameters; a
  parameter's "displayType" is a control type of OrvexControls.json.

The models and their names are of our own invention.
"""

import argparse
import json
import os
import struct
import sys
import zlib

INT, FLOAT, BOOL, STRING = 0, 1, 2, 3

FLOOR_UNIT = 0x210001
RACK_UNIT = 0x210002


def p(symbol, kind, default, lo=None, hi=None, name=None, unit="", display=None):
    """One parameter definition; display names its control type (None: chosen by kind and unit)."""
    if kind == FLOAT:
        default, lo, hi = float(default), float(lo), float(hi)
    entry = {"symbolicID": symbol, "name": name or symbol, "valueType": kind, "default": default}
    if kind in (INT, FLOAT):
        entry["min"] = lo
        entry["max"] = hi
    entry["unit"] = unit
    display = display or default_display(symbol, kind, lo, hi, unit)
    if display != NO_DISPLAY:
        entry["displayType"] = display
    return entry


NO_DISPLAY = "-"

# Control types by parameter name, where kind and unit do not tell.
DISPLAY_BY_SYMBOL = {
    "@input": "input_type", "@output": "output_type", "@mic": "mic", "@guitarinputZ": "guitar_input_z",
    "@pellane_model": "pellane_model", "@pellane_lockctrls": "pellane_lockctrls",
    "@pellane_customtuning": "pellane_customtuning", "Interval": "pitch", "Q": "q_knob",
    "Distance": "cab_mic_distance", "PreDelay": "time_ms_reverb",
}


def default_display(symbol, kind, lo, hi, unit):
    if symbol in DISPLAY_BY_SYMBOL:
        return DISPLAY_BY_SYMBOL[symbol]
    if symbol.startswith("SyncSelect"):
        return "sync_note"
    if kind == BOOL:
        return "off_on"
    if kind == INT:
        return "integer_slider"
    if kind == FLOAT:
        by_unit = {"dB": "volume", "%": "percent", "Hz": "frequency", "ms": "time_ms_0_2000", "s": "time_second"}
        if unit in by_unit:
            return by_unit[unit]
        if (lo, hi) == (0.0, 10.0):
            return "generic_knob"
        return "blend"
    return NO_DISPLAY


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
    pellane += [p("@pellane_str%dtuning" % s, INT, 0, -12, 12, "String %d tuning" % s, "semitones",
                  "pellane_str%dtuning" % s) for s in range(1, 7)]
    pellane.append(p("@pellane_magmode", INT, 0, 0, 2, "Pickup mode", display=NO_DISPLAY))
    inputs = lambda default: [p("@input", INT, default, 0, 16, "Source"),
                              p("Gate", BOOL, False, name="Noise gate"),
                              p("Threshold", FLOAT, -48.0, -96.0, 0.0, "Gate threshold", "dB"),
                              p("Decay", FLOAT, 0.1, 0.0, 1.0, "Gate decay", "s")]
    return [
        model("flow", "@global_params", "Global",
              [p("@tempo", FLOAT, 120.0, 30.0, 240.0, "Tempo", "BPM", NO_DISPLAY)] + pellane +
              [p("@guitarinputZ", INT, 3, 0, 7, "Guitar In-Z"),
               p("@pedalstate", INT, 0, 0, 3, "Pedal state", display=NO_DISPLAY)]),
        model("flow", "QS2_AppDSPFlow1Input", "Input A", inputs(1)),
        model("flow", "QS2_AppDSPFlow2Input", "Input B", inputs(0)),
        model("flow", "QS2_AppDSPFlowOutput", "Output",
              [p("@output", INT, 1, 0, 12, "Destination"), level(),
               p("Pan", FLOAT, 0.5, 0.0, 1.0, "Pan"), p("Polarity", BOOL, False, name="Invert polarity")]),
        model("flow", "QS2_AppDSPFlowSplitY", "Split Y",
              [enabled(), p("BalanceA", FLOAT, 0.0, -1.0, 1.0, "Balance A"),
               p("BalanceB", FLOAT, 0.0, -1.0, 1.0, "Balance B")]),
        model("flow", "QS2_AppDSPFlowJoin", "Join",
              [p("ALevel", INT, 0, -60, 12, "A level", "dB"), p("BLevel", INT, 0, -60, 12, "B level", "dB"),
               p("APan", INT, 0, 0, 255, "A pan"), p("BPan", INT, 255, 0, 255, "B pan")]),
        model("flow", "QS2_AppDSPFlowSplitAB", "Split A/B",
              [enabled(), p("RouteTo", FLOAT, 0.5, 0.0, 1.0, "Route to")]),
        model("flow", "QS2_AppDSPFlowSplitXOver", "Split Crossover",
              [enabled(), p("Frequency", FLOAT, 800.0, 25.0, 8000.0, "Frequency", "Hz"),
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
              [enabled(), trails(), p("Decay", FLOAT, 0.8, 0.1, 5.0, "Decay", "s"), mix(20.0)], 6, stereo_only=True),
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
        model("utility", "QS2_ImpulseResponse1024", "1024-sample IR",
              [enabled(), p("Index", INT, 0, 0, 127, "Impulse response"), level(),
               p("LowCut", FLOAT, 20.0, 20.0, 500.0, "Low cut", "Hz")], 16),
        model("utility", "QS2_ImpulseResponse2048", "2048-sample IR",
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


def later_models():
    """Models the unit numbers after the loops: bass and mic preamps, filters and more stereo effects."""
    return [
        model("amps", "QS2_AmpDeepwell", "Deepwell Bass", amp_params(False), 1, mono=True),
        model("amps", "QS2_PreampDeepwell", "Deepwell Preamp", amp_params(False), 13, mono=True),
        model("amps", "QS2_PreampStudioMic", "Studio Mic Preamp",
              [enabled(), p("Gain", FLOAT, 20.0, 0.0, 60.0, "Gain", "dB"),
               p("LowCut", FLOAT, 80.0, 20.0, 500.0, "Low cut", "Hz"), level()], 13, mono=True),
        model("effects", "QS2_CompStudioComp", "Studio Comp",
              [enabled(), stereo(), knob("Sustain", 6.0), knob("Attack", 2.0), level()], 9, both=True),
        model("effects", "QS2_PitchOctaver", "Octaver",
              [enabled(), stereo(), p("Interval", INT, -12, -24, 24, "Interval", "semitones"), mix(50.0)], 7,
              both=True),
        model("effects", "QS2_FilterEnvelope", "Envelope Filter",
              [enabled(), stereo(), knob("Sensitivity"),
               p("Frequency", FLOAT, 800.0, 100.0, 5000.0, "Frequency", "Hz"), p("Q", FLOAT, 2.0, 0.1, 10.0, "Q")],
              8, both=True),
        model("effects", "QS2_FilterLowPass", "Low Pass Filter",
              [enabled(), p("Frequency", FLOAT, 2000.0, 100.0, 20000.0, "Frequency", "Hz"),
               p("Q", FLOAT, 0.7, 0.1, 10.0, "Q")], 8, mono=True),
        model("pedals", "QS2_WahTwinPeak", "Twin Peak Wah",
              [enabled(), stereo(), percent("Pedal", 50.0, "Position"), level()], 11, both=True),
    ]


# The control types, in the order of the editor's control definitions. Each entry: "propertyType"
# (0 real, 1 on/off, 2 integer), "displayValue" (a format, display bands or value texts),
# optionally the range ("minimumValue", "maximumValue"), "algorithm" and "step".
CONTROL_ORDER = """generic_knob cents phasing q_knob filter_q percent percent_braced percent_feedback volume
volume_eq pitch_shift eq_low_cut mod_low_cut eq_high_cut mod_high_cut bit_depth integer_slider clipping
bbd_size guitar_input_z diode off_on out_in volume_curve mic synth_preset pan frequency low_peak_high_peak
dist_version comp_mode comp_detector comp_ratio comp_attack comp_release comp_decay_10_1000
comp_decay_10_4000 comp_hold_time channel time_ms time_ms_reverb time_ms_pitch time_ms_dynamix_flanger
time_ms_env_lag time_ms_input time_ms_filter_attack time_ms_filter_decay time_ms_dist_hold_time
time_ms_dist_decay time_ms_0_8000 time_ms_10_2000 time_ms_10_5000 time_ms_20_1800 time_ms_20_300
time_ms_20_500 time_ms_0_2000 time_ms_0_4000 time_second cab_high_cut cab_low_cut cab_mic_distance
note_slider fast_slow ramp_time delay_mod_mode chorus_mode tremolo_mode wave_shape lfo_shape sweep_shape
blend dynamix_flanger_mix mod_tone dyn_type stereo_mode stereo_classic down_up mode_pass interval_voice
key_voice scale_voice condition filter_rate filter_pattern filter_range odd_even octave octave32 pitch
osc_freq mod_pitch synth_filter ef_mode control_select cv_delay sync_note input_type output_type
amp_fac_type matchstick_tone preamp_fac amp_midfreq amp_voice ir_select_type preamp_polarity
preamp_sensitivity midi_channel bank message ext_amp_select note_off note split_ab_route_to pellane_model
pellane_volume_tone pellane_lockctrls pellane_customtuning pellane_str1tuning pellane_str2tuning
pellane_str3tuning pellane_str4tuning pellane_str5tuning pellane_str6tuning sample_rate fuzz_type""".split()

NOTE_NAMES = ["C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"]
NOTE_VALUES = ["1/32", "1/16T", "1/16", "1/8T", "1/16.", "1/8", "1/4T", "1/8.", "1/4", "1/2T", "1/4.", "1/2",
               "1/1T", "1/1"]


def real(display, lo=None, hi=None, step=None, algorithm=None):
    entry = {"propertyType": 0, "displayValue": display}
    if lo is not None:
        entry["minimumValue"], entry["maximumValue"] = lo, hi
    if algorithm is not None:
        entry["algorithm"] = algorithm
    if step is not None:
        entry["step"] = step
    return entry


def texts(kind, values, lo=None, hi=None):
    entry = {"propertyType": kind}
    if values is not None:
        entry["displayValue"] = values
    if lo is not None:
        entry["minimumValue"], entry["maximumValue"] = lo, hi
    return entry


def band(lower, upper, display, multiplier=None):
    entry = {"lowerBound": lower, "upperBound": upper}
    if multiplier is not None:
        entry["multiplier"] = multiplier
    entry["displayValue"] = display
    return entry


CONTROLS = {
    "generic_knob": real("%.1f", 0, 10, algorithm=0),
    "q_knob": real("%.2f"),
    "percent": real("%.0f %", 0, 100, algorithm=0),
    "percent_braced": real("[%.0f%]", 0, 100, algorithm=0),
    "volume": real([band(-1000, 0.001, "%.1f dB"), band(0.001, 1000, "+%.1f dB")], algorithm=0),
    "eq_low_cut": real([band(0, 20, "Off"), band(20, 1000, "%.0f Hz"), band(1000, 1000.1, "%.1f kHz", 0.001)],
                       19.9, 1000),
    "eq_high_cut": real([band(1000, 20000, "%.1f kHz", 0.001), band(20000, 20100.1, "Off")], 1000, 20100),
    "integer_slider": texts(2, None),
    "guitar_input_z": texts(2, ["Auto", "1M", "3.5M", "230k", "136k", "90k", "50k", "22k"]),
    "off_on": texts(1, ["Off", "On"]),
    "mic": texts(2, ["Dynamic 57", "Dynamic 421", "Dynamic 7", "Condenser 67", "Condenser 87",
                     "Ribbon 121", "Ribbon 160", "Ribbon 4038"]),
    "pan": real([band(-101, -0.5, "%.0f L", -1), band(-0.5, 0.5, "C"), band(0.5, 101, "%.0f R")], -100, 100),
    "frequency": real([band(0, 1, "%.3f Hz"), band(1, 10, "%.2f Hz"), band(10, 20, "%.1f Hz"),
                       band(20, 1000, "%.0f Hz"), band(1000, 100001, "%.1f kHz", 0.001)]),
    "time_ms": real([band(0, 0.01, "%.1f ms", 1000), band(0.01, 1, "%.0f ms", 1000), band(1, 1000, "%.3f s")]),
    "time_ms_reverb": real("%.0f ms"),
    "time_ms_0_2000": real("%.0f ms"),
    "time_second": real("%.1f s"),
    "cab_high_cut": real([band(500, 1000, "%.0f Hz"), band(1000, 20000.1, "%.1f kHz", 0.001),
                          band(20000.1, 20100.1, "Off")], 500, 20100, 10),
    "cab_low_cut": real([band(0, 20, "Off"), band(20, 500.1, "%.0f Hz")], 19.9, 500, 1),
    "cab_mic_distance": real("%.1f\"", 1, 12, 0.5),
    "note_slider": real(["note-32nd", "note-16th-triplet", "note-16th", "note-8th-triplet", "note-16th-dotted",
                         "note-8th", "note-quarter-triplet", "note-8th-dotted", "note-quarter",
                         "note-half-triplet", "note-quarter-dotted", "note-half", "note-whole-triplet",
                         "note-whole"]),
    "blend": real("%.2f"),
    "dynamix_flanger_mix": real([band(0, 1, "Out"), band(1, 49.5, "%.0f %"), band(49.5, 50.5, "In"),
                                 band(50.5, 99.5, "%.0f %"), band(99.5, 100.01, "Delay")], 0, 100),
    "pitch": texts(2, "%d", -24, 24),
    "sync_note": texts(2, ["Off"] + NOTE_VALUES[:12]),
    # The unit's input sources by value; the input controller finds the guitar model, the digital
    # input and the returns by these words.
    "input_type": texts(2, ["None", "Guitar", "Aux", "Guitar + Aux", "Pellane", "Pellane + Guitar", "Mic",
                            "Return 1", "Return 2", "Return 3", "Return 4", "Return 1/2", "Return 3/4",
                            "S/PDIF", "USB 1/2", "USB 3/4", "USB 5/6"], 0, 16),
    # Values 1 to 12: the output controller puts its own text for 0 in front.
    "output_type": texts(2, ["Multi", "Path 2A", "Path 2B", "Path 2A+B", "XLR", "1/4\"", "Send 1", "Send 2",
                             "Send 3", "Send 4", "Send 1/2", "Send 3/4"], 0, 12),
    "ir_select_type": texts(2, None, 1, 128),
    "midi_channel": texts(2, ["Base"] + [str(n) for n in range(1, 17)], 0, 16),
    "bank": texts(2, ["Off"] + [str(n) for n in range(128)], 0, 128),
    "message": texts(2, ["Stop", "Play", "Forward", "Rewind", "Pause"], 0, 4),
    "ext_amp_select": texts(2, ["1 (Tip)", "2 (Ring)", "1 and 2"], 0, 2),
    "note_off": texts(2, ["Latching", "Momentary"], 0, 1),
    "note": texts(2, ["%s%d" % (NOTE_NAMES[n % 12], n // 12 - 1) for n in range(128)], 0, 127),
    "split_ab_route_to": real([band(-100, -0.5, "A %.0f", -1), band(-0.5, 0.5, "Even Split"),
                               band(0.5, 100.1, "B %.0f")], -100, 100, 1),
    "pellane_model": texts(2, ["Off", "Strat", "Tele", "Les Paul", "LP Custom", "SG", "335", "Jazz", "Baritone",
                               "12 String", "Acoustic", "Nylon", "Banjo"]),
    "pellane_volume_tone": real([band(-1, 0, "Don't Force"), band(0, 10.1, "%.1f")], -0.1, 10, 0.1001),
    "pellane_lockctrls": texts(1, ["Unlocked", "Locked"]),
    "pellane_customtuning": texts(1, ["Standard", "Custom"]),
}
for string in range(1, 7):
    CONTROLS["pellane_str%dtuning" % string] = texts(2, "%+d")


# The command kinds by index, in the order the file lists them (index 2 before 1). Each
# parameter: symbol, display name, default, and either a control type or a range. The names
# "MIDI CC " and "CV Out " end in a blank: they are other kinds than "MIDI CC" and "CV Out".
def command_param(symbol, name, default, display=None, lo=None, hi=None):
    entry = {"symbolicID": symbol, "displayName": name, "valueType": 1}
    if display is not None:
        entry["displayType"] = display
    entry["defaultValue"] = default
    if lo is not None:
        entry["minimumValue"], entry["maximumValue"] = lo, hi
    return entry


def midi(*params):
    return [command_param("@channel", "MIDI Channel", 0, "midi_channel")] + list(params)


def byte(symbol, name, default):
    return command_param(symbol, name, default, lo=0, hi=127)


def cv(symbol, name, default):
    return command_param(symbol, name, default, lo=0, hi=100)


COMMANDS = [
    (0, "None", []),
    (2, "CC Toggle", midi(byte("@cc", "CC #", 0), byte("@initial", "Dim Value", 0), byte("@toggle", "Lit Value", 127))),
    (1, "MIDI CC", midi(byte("@cc", "CC #", 0), byte("@value", "Value", 0))),
    (3, "MIDI CC ", midi(byte("@cc", "CC #", 0), byte("@min", "Min Value", 0), byte("@max", "Max Value", 127))),
    (4, "Bank/Prog", midi(command_param("@bank0", "Bank CC00", 0, "bank"), command_param("@bank32", "Bank CC32", 0, "bank"),
                          command_param("@program", "Program", 0, "bank"))),
    (5, "Note On", midi(command_param("@note", "Note", 48, "note"), byte("@velocity", "Velocity", 100),
                        command_param("@noteoff", "Note Off", 1, "note_off"))),
    (6, "MMC", [command_param("@message", "Message", 0, "message")]),
    (7, "Ext Amp", [command_param("@select", "Select", 0, "ext_amp_select")]),
    (8, "CV Out ", [cv("@value", "CV Value", 0)]),
    (9, "CV Out", [cv("@min", "CV Min Val", 0), cv("@max", "CV Max Val", 100)]),
    (10, "CV Toggle", [cv("@initial", "Initial Value", 0), cv("@toggle", "Toggle Value", 100)]),
]


def commands():
    for _, _, params in COMMANDS:
        for param in params:
            if "displayType" in param and param["displayType"] not in CONTROLS:
                sys.exit("gen-catalogue: the command control type %s has no definition" % param["displayType"])
    return [{"id": index, "name": name, "params": params} for index, name, params in COMMANDS]


# The command center's pictures: name to size; drawn in one grey, the assigned mark in green.
COMMAND_PICTURES = {"command-footswitch.png": (32, 32), "command-instant.png": (32, 32),
                    "command-pellaneknob.png": (32, 32), "command-treadle.png": (32, 64),
                    "command-expedal.png": (32, 64), "command-exppedal-sm.png": (24, 24),
                    "icon-command-assigned.png": (12, 12)}


def tempo_sync(models):
    """Per model with note sync: each rate or time parameter followed by the sync select it pairs with."""
    table = {}
    for _, entry in models:
        names = [param["symbolicID"] for param in entry["params"]]
        pairs = [(names[i - 1], name) for i, name in enumerate(names) if name.startswith("SyncSelect")]
        if pairs:
            table[entry["symbolicID"]] = {"TempoSync%d" % i: list(pair) for i, pair in enumerate(pairs, 1)}
    return table


def controls(models):
    used = {param["displayType"] for _, entry in models for param in entry["params"] if "displayType" in param}
    for name in used | set(CONTROLS):
        if name not in CONTROL_ORDER:
            sys.exit("gen-catalogue: unknown control type %s" % name)
        if name not in CONTROLS:
            sys.exit("gen-catalogue: the control type %s has no definition" % name)
    return {name: CONTROLS[name] for name in CONTROL_ORDER if name in CONTROLS}


ABOUT = """<html>
<body>
<h3>%1</h3>
<p>Version %2</p>
<p>Copyright &copy; Tarsel. All rights reserved.</p>
<p>This program edits the tones, setlists and impulse responses of your floor unit. It was built with
the Qt toolkit (<a href="https://www.qt.io/">www.qt.io</a>), zlib, expat, jsoncpp and msgpack, each under its
own licence; our thanks go to their authors.</p>
<p>This program is provided as is, without warranty of any kind. Names of products mentioned in it are
used for description only and may be trademarks of their owners.</p>
</body>
</html>
"""


def catalogue():
    return flow_models() + amp_and_cab_models() + effect_models() + later_models()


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


# The model chooser: its categories in display order with short name, colour and processors.
CHOOSER = [
    ("None", "None", None, ["N/A"]),
    ("Distortion", "Dist", "#f5901e", ["Mono", "Stereo"]),
    ("Dynamics", "Dyn", "#DDCC00", ["Mono", "Stereo"]),
    ("EQ", "EQ", "#DDCC00", ["Mono", "Stereo"]),
    ("Modulation", "Mod", "#0094E9", ["Mono", "Stereo"]),
    ("Delay", "Delay", "#00CC00", ["Mono", "Stereo"]),
    ("Reverb", "Verb", "#FF5C00", ["Stereo"]),
    ("Pitch/Synth", "Pitch", "#AD46E2", ["Mono", "Stereo"]),
    ("Filter", "Filt", "#AD46E2", ["Mono", "Stereo"]),
    ("Wah", "Wah", "#A844DB", ["Mono", "Stereo"]),
    ("Amp+Cab", "A+C", "#DD1111", ["Guitar", "Bass"]),
    ("Amp", "Amp", "#DD1111", ["Guitar", "Bass"]),
    ("Preamp", "Pre", "#DD1111", ["Guitar", "Bass", "Mic"]),
    ("Cab", "Cab", "#DD1111", ["Single", "Dual"]),
    ("Impulse Response", "I.R.", "#f23091", ["Mono"]),
    ("Volume/Pan", "Vol", "#38A696", ["Mono", "Stereo"]),
    ("Send/Return", "Snd/Rtn", "#38A696", ["Mono", "Stereo"]),
    ("Looper", "Loop", "#989898", ["Mono", "Stereo"]),
]

PROCESSOR_ICONS = {"N/A": "icon-none.png", "Mono": "icon-mono.png", "Stereo": "icon-stereo.png",
                   "Guitar": "icon-mono.png", "Bass": "icon-mono.png", "Mic": "icon-mic.png",
                   "Single": "icon-mono.png", "Dual": "icon-stereo.png"}

# One cab's share of a DSP; the chooser adds it for the second cab of a dual cab and the cab of an
# amp with cab.
CAB_LOAD = 7.2

# What the chooser offers of each block model: category, load in a mono processor, load in the
# stereo one (None: the mono load and 40 percent), and for amps and preamps the processor.
def offers():
    table = {
        "QS2_AmpBrassling": ("Amp", 18.5, None, "Guitar"),
        "QS2_AmpMarrowTop": ("Amp", 21.0, None, "Guitar"),
        "QS2_AmpGlasshouse": ("Amp", 16.75, None, "Guitar"),
        "QS2_AmpTallowJr": ("Amp", 14.2, None, "Guitar"),
        "QS2_AmpDeepwell": ("Amp", 19.6, None, "Bass"),
        "QS2_PreampCinder": ("Preamp", 9.4, None, "Guitar"),
        "QS2_PreampDeepwell": ("Preamp", 10.1, None, "Bass"),
        "QS2_PreampStudioMic": ("Preamp", 4.3, None, "Mic"),
        "QS2_Cab1x12Combo": ("Cab", CAB_LOAD, None, None),
        "QS2_Cab2x12Brassling": ("Cab", CAB_LOAD, None, None),
        "QS2_Cab4x10Glasshouse": ("Cab", CAB_LOAD, None, None),
        "QS2_Cab4x12Marrow": ("Cab", CAB_LOAD, None, None),
        "QS2_DistGrindle": ("Distortion", 3.6, None, None),
        "QS2_DistSparkfuzz": ("Distortion", 4.1, None, None),
        "QS2_CompSquash": ("Dynamics", 2.3, None, None),
        "QS2_CompStudioComp": ("Dynamics", 3.2, None, None),
        "QS2_EqParametric": ("EQ", 2.0, None, None),
        "QS2_ReverbHallway": ("Reverb", 22.5, 22.5, None),
        "QS2_ReverbSmallRoom": ("Reverb", 12.4, 12.4, None),
        "QS2_VolPanVol": ("Volume/Pan", 0.6, None, None),
        "QS2_VolPanPan": ("Volume/Pan", 0.8, 0.8, None),
        "QS2_PitchPitchSweep": ("Pitch/Synth", 11.0, None, None),
        "QS2_PitchOctaver": ("Pitch/Synth", 8.8, None, None),
        "QS2_FilterEnvelope": ("Filter", 3.0, None, None),
        "QS2_FilterLowPass": ("Filter", 1.7, None, None),
        "QS2_WahSweeper": ("Wah", 2.6, None, None),
        "QS2_WahTwinPeak": ("Wah", 2.9, None, None),
        "QS2_Looper": ("Looper", 5.28, 5.28, None),
        "QS2_ImpulseResponse1024": ("Impulse Response", 7.0, None, None),
        "QS2_ImpulseResponse2048": ("Impulse Response", 13.0, None, None),
    }
    for index, (symbol, _, _) in enumerate(MODULATION):
        table[symbol] = ("Modulation", round(4.0 + 0.35 * index, 2), None, None)
    for index, (symbol, _) in enumerate(DELAYS + [("QS2_DelayDualDelay", "Dual Delay")]):
        table[symbol] = ("Delay", round(5.5 + 0.5 * index, 2), None, None)
    for channels in ("Mono1", "Mono2", "Mono3", "Mono4", "Stereo1_2", "Stereo3_4"):
        pair = "Stereo" in channels
        table["QS2_Send" + channels] = ("Send/Return", 1.4, 1.86 if pair else None, None)
        table["QS2_Return" + channels] = ("Send/Return", 1.4, 1.86 if pair else None, None)
        table["QS2_FXLoop" + channels] = ("Send/Return", 2.1, 2.8 if pair else None, None)
    return table


SEND_RETURN_ORDER = ["QS2_Send", "QS2_Return", "QS2_FXLoop"]


def category_picture(name):
    return "FX_QX_Category_" + name.replace("/", "") + ".png"


def model_picture(symbol, category, processor, kind):
    rest = symbol[len("QS2_"):]
    if category in ("Amp", "Amp+Cab"):
        return ("AMP_QX_BASS_" if kind == "Bass" else "AMP_QX_GTR_") + rest[len("Amp"):] + ".png"
    if category == "Preamp":
        return "PRE_QX_" + rest[len("Preamp"):] + ".png"
    if category == "Cab":
        return "CAB_QX_" + rest[len("Cab"):] + ".png"
    if category == "Volume/Pan":
        return "VOL_QX_" + rest[len("VolPan"):] + ".png"
    if category == "Send/Return":
        return "SENDRETURN_QX_" + rest.replace("Mono", "").replace("Stereo", "").replace("_", "-") + ".png"
    if category == "Looper":
        return "LOOPER_QX_" + processor + "Looper.png"
    if category == "Impulse Response":
        return "FX_QX_IR_" + rest[len("ImpulseResponse"):] + ".png"
    return "FX_QX_" + rest + ".png"


def processors_of(category, processors, entry, kind):
    symbol = entry["symbolicID"]
    if category in ("Amp", "Preamp"):
        return [kind]
    if category == "Cab":
        return ["Single", "Dual"]
    if category == "Send/Return":
        return ["Stereo" if "Stereo" in symbol else "Mono"]
    # A model of one unnamed variant runs as a mono block.
    mono = entry.get("mono") or not entry.get("stereo")
    wanted = (["Mono"] if mono else []) + (["Stereo"] if entry.get("stereo") else [])
    return [name for name in wanted if name in processors]


def model_list(models):
    offered_by = offers()
    blocks = [entry for _, entry in models if "category" in entry]
    offered = {entry["symbolicID"] for entry in blocks}
    for symbol in offered_by:
        if symbol not in offered:
            sys.exit("gen-catalogue: the chooser offers the unknown model %s" % symbol)
    lists = {(name, processor): [] for name, _, _, processors in CHOOSER for processor in processors}
    lists[("None", "N/A")].append({"modelName": "None", "displayName": "None"})
    processors_by_category = {name: processors for name, _, _, processors in CHOOSER}
    for entry in blocks:
        symbol = entry["symbolicID"]
        if symbol not in offered_by:
            sys.exit("gen-catalogue: the model %s is not offered" % symbol)
        category, load, stereo_load, kind = offered_by[symbol]
        chosen = processors_of(category, processors_by_category[category], entry, kind)
        if not chosen:
            sys.exit("gen-catalogue: %s fits no processor of %s" % (symbol, category))
        for processor in chosen:
            if processor == "Stereo":
                value = stereo_load if stereo_load is not None else round(load * 1.4, 2)
            else:
                value = load
            item = {"modelName": symbol, "load": value, "displayName": entry["name"],
                    "displayImage": model_picture(symbol, category, processor, kind)}
            lists[(category, processor)].append(item)
            if category == "Amp":
                lists[("Amp+Cab", processor)].append(dict(item))
    for key in (("Send/Return", "Mono"), ("Send/Return", "Stereo")):
        lists[key].sort(key=lambda item: [item["modelName"].startswith(p) for p in SEND_RETURN_ORDER].index(True))
    categories = []
    for name, short, colour, processors in CHOOSER:
        category = {"displayName": name, "shortName": short, "displayImage": category_picture(name)}
        if colour is not None:
            category["displayColor"] = colour
        category["processors"] = [{"displayName": processor, "displayImage": PROCESSOR_ICONS[processor],
                                   "models": lists[(name, processor)]} for processor in processors]
        for processor in category["processors"]:
            if not processor["models"]:
                sys.exit("gen-catalogue: %s / %s offers no model" % (name, processor["displayName"]))
        categories.append(category)
    return {"categories": categories}


SPLITS = [("Split Y", "QS2_AppDSPFlowSplitY", "split_y.png"),
          ("Split A/B", "QS2_AppDSPFlowSplitAB", "split_abswitch.png"),
          ("Split Crossover", "QS2_AppDSPFlowSplitXOver", "split_crossover.png")]

# Input sources and output destinations of a path, in the unit's order.
INPUTS = [("None", "None"), ("Multi", "Multi"), ("Guitar", "Guitar"), ("Aux", "Aux"), ("Pellane", "Pellane"),
          ("Pellane Magnetics", "PellaneMagnetics"), ("Pellane Magnetics", "PellaneMagnetics"), ("Mic", "MIc"),
          ("Return 1", "Return1"), ("Return 2", "Return2"), ("Return 3", "Return3"), ("Return 4", "Return4"),
          ("Return 1/2", "Return1-2"), ("Return 3/4", "Return3-4"), ("S/PDIF", "SPDIF"), ("USB 3/4", "USB3-4"),
          ("USB 5/6", "USB5-6"), ("USB 7/8", "USB7-8")]
OUTPUTS = [("Multi", "Multi"), ("Path 2A", "Path2A"), ("Path 2B", "Path2B"), ("Path 2A+B", "Path2AB"),
           ("1/4\"", "Quarter"), ("XLR", "XLR"), ("Send 1/2", "Send1-2"), ("Send 3/4", "Send3-4"),
           ("S/PDIF", "SPDIF"), ("USB 3/4", "USB3-4"), ("USB 5/6", "USB5-6"), ("USB 7/8", "USB7-8")]


# Pictures the inspectors show beside the lists' own: the output destinations by value, the split
# and merge bodies, and the small header pictures of the sources and destinations.
INSPECTOR_PICTURES = ["OUTPUT_QX_Path.png", "OUTPUT_QX_1-4Inch.png", "OUTPUT_QX_Digital.png", "OUTPUT_QX_USB1-2.png",
                      "FX_QX_Split.png", "FX_QX_Join.png"]
IO_PICTURES = ["None.png", "Multi.png", "Guitar.png", "Aux.png", "Pellane.png", "PellaneMagnetics.png", "Mic.png",
               "Return.png", "Digital.png", "USB.png", "Path.png", "Quarter.png", "XLR.png", "Send.png"]


def side_lists():
    return {
        "QX_SplitList.json": {"splits": [{"displayName": d, "modelName": m, "image": i} for d, m, i in SPLITS]},
        "QX_InputList.json": {"inputs": [{"name": n, "image": "INPUT_QX_%s.png" % i} for n, i in INPUTS]},
        "QX_OutputList.json": {"outputs": [{"name": n, "image": "OUTPUT_QX_%s.png" % i} for n, i in OUTPUTS]},
        "QX_MergeList.json": {"splits": [{"name": "Mixer", "image": "merge_mixer.png"}]},
    }


def png(width, height, colour, pattern):
    """A two-colour tile: the colour on a darker ground in one of four patterns."""
    red, green, blue = int(colour[1:3], 16), int(colour[3:5], 16), int(colour[5:7], 16)
    palette = bytes([red // 4, green // 4, blue // 4, red, green, blue])
    rows = b""
    for y in range(height):
        row = bytearray([0])
        for x in range(width):
            edge = x < 2 or y < 2 or x >= width - 2 or y >= height - 2
            mark = [(x // 6 + y // 6) % 2 == 0, (x + y) % 10 < 4, (y // 5) % 2 == 0,
                    abs(x - width // 2) + abs(y - height // 2) < min(width, height) // 3][pattern % 4]
            row.append(1 if edge or mark else 0)
        rows += bytes(row)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 3, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"PLTE", palette) +
            chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))


def pictures(model_list_value, lists):
    """Every picture the lists name: file name under images/ to (size, colour)."""
    grey = "#989898"
    made = {}
    for category in model_list_value["categories"]:
        colour = category.get("displayColor", grey)
        made[category["displayImage"]] = ((48, 48), colour)
        for processor in category["processors"]:
            made[processor["displayImage"]] = ((24, 24), "#ffffff")
            if processor["displayName"] != "N/A":
                made["FX_QX_Processor_%s.png" % processor["displayName"]] = ((24, 24), "#ffffff")
            for item in processor["models"]:
                if "displayImage" in item:
                    made["models/" + item["displayImage"]] = ((96, 64), colour)
    for name in ("Split", "Merge"):
        made[category_picture(name)] = ((48, 48), "#ffffff")
    for item in lists["QX_SplitList.json"]["splits"] + lists["QX_MergeList.json"]["splits"]:
        made[item["image"]] = ((48, 48), "#ffffff")
    for item in lists["QX_InputList.json"]["inputs"] + lists["QX_OutputList.json"]["outputs"]:
        made["models/" + item["image"]] = ((96, 64), "#38A696")
    for name in INSPECTOR_PICTURES:
        made["models/" + name] = ((96, 64), "#38A696" if "PUT_" in name else "#c0c0c0")
    for name in IO_PICTURES:
        made["io/" + name] = ((24, 24), "#ffffff")
    # The signal flow's remove button and the mark of an input fed by the first DSP.
    made["icon-failure.png"] = ((18, 18), "#cc2222")
    made["io/io_path2ab.png"] = ((40, 12), "#00aaff")
    for name, size in COMMAND_PICTURES.items():
        made[name] = (size, "#37fdb7" if name.startswith("icon-") else "#b0b0b0")
    return made


def resource_collection(data_files, picture_names):
    """The editor's compiled-in resources: the data files under /data and the pictures under /images."""
    lines = ["<!DOCTYPE RCC>", "<RCC version=\"1.0\">", "  <qresource prefix=\"/data\">"]
    lines += ["    <file>%s</file>" % name for name in data_files]
    lines += ["  </qresource>", "  <qresource prefix=\"/\">"]
    lines += ["    <file>images/%s</file>" % name for name in sorted(picture_names)]
    lines += ["  </qresource>", "</RCC>", ""]
    return "\n".join(lines)


# The model panels. The controller makes no property of these; a parameter without a control type
# has none either.
NO_PROPERTY = {"@model", "@stereo", "@enabled", "@bypassvolume"}
PANEL_KEYS = {"Amp": "amp", "Preamp": "preamp", "Cab": "cab", "Distortion": "distortion", "Dynamics": "dynamics",
              "EQ": "eq", "Modulation": "modulation", "Delay": "delay", "Reverb": "reverb",
              "Pitch/Synth": "pitchSynth", "Filter": "filter", "Wah": "wah", "Impulse Response": "impulseResponse",
              "Volume/Pan": "volumePan", "Send/Return": "sendReturn", "Looper": "looper"}
BIDIRECTIONAL = {"PanVoice1", "PanVoice2", "PanVoice3", "PanDry", "PanRootVoice", "Blend", "DutyCycle", "Pitch",
                 "FMPitch"} | {"Tap%dPan" % n for n in range(1, 7)}
SWITCHERS = {"ModulationMode", "Mode", "RampTime", "Clipping", "FuzzType", "SynthPreset", "FilterType", "Condition",
             "Control Select", "CV Decay"}
STEREO_ONLY = {"Spread", "Scale", "PanVoice1", "PanVoice2", "PanDry", "SweepSpread"}

PANEL_HEAD = """// Made by tools/catalogue/gen-catalogue.py from its model table: change the table, not this file.
import QtQuick 2.1
import QtQuick.Controls 1.0
import QtQuick.Layouts 1.0
import ControlLayer 1.0
import KxQmlControls 1.0
import "../../../Styles"

// %(name)s: each parameter's control, bound by its symbol to the block at selectedBlockPath.
Column {
    id: modelPanel
%(switches)s
    spacing: 1
    width: availableWidth
"""

# The colours of a category's controls, read where they are used: a style made while its panel is
# still being built does not see the panel's own properties yet.
COLOURS = "root.colorScheme.modelCategoryItems.%s.controls."


def panel_folder(category):
    return category.replace("/", "", 1)


def centred(param):
    return param["valueType"] == FLOAT and abs(param["default"] - (param["min"] + param["max"]) / 2) < 1e-9


def control_kind(param, category):
    """The control of a parameter: (QML type, style or None)."""
    symbol = param["symbolicID"]
    kind = CONTROLS[param["displayType"]]["propertyType"]
    if category == "Impulse Response" and symbol == "Index":
        return "IRSelectionSlider", None
    if kind == 1:
        return "KxCheckBox", "OrvexTitledOnOffCheckBoxButtonStyle"
    if kind == 2:
        if symbol in SWITCHERS:
            return "KxSwitcher", "DefaultOrvexSwitcherStyle"
        return "KxDiscreteSlider", "OrvexDiscreteSliderStyle"
    if symbol in BIDIRECTIONAL or (category == "Volume/Pan" and symbol == "Pedal" and centred(param)):
        return "KxSlider", "OrvexEQBidirectionalSliderStyle"
    return "KxSlider", "OrvexEQSliderStyle"


STYLE_BODIES = {
    "OrvexEQSliderStyle": "grooveColor: C.sliderGrooveColor; grooveFilledColor: "
                          "C.sliderGrooveFilledColor; handleColor: C.sliderHandleColor",
    "OrvexDiscreteSliderStyle": "grooveColor: C.sliderGrooveColor; grooveFilledColor: "
                                "C.sliderGrooveFilledColor; handleColor: C.sliderHandleColor",
    "OrvexTitledOnOffCheckBoxButtonStyle": "onColor: C.sliderHandleColor",
    "DefaultOrvexSwitcherStyle": "foregroundColor: C.sliderHandleColor; uncheckedLabelColor: "
                                 "C.sliderLabelsColor",
}
STYLE_BODIES["OrvexEQBidirectionalSliderStyle"] = STYLE_BODIES["OrvexEQSliderStyle"]


def qml_text(text):
    return json.dumps(text, ensure_ascii=False)


def control_item(param, category, enabled=None, switch=None):
    symbol = param["symbolicID"]
    kind, style = control_kind(param, category)
    lines = ["    %s {" % kind, "        objectName: %s" % qml_text(symbol),
             "        anchors.left: parent.left", "        anchors.right: parent.right", "        height: 45"]
    if switch is not None:
        lines.append("        prop: modelPanel.%s" % switch)
    else:
        lines.append("        prop: ControlLayer.getProperty(selectedBlockPath + %s)" % qml_text("/" + symbol))
    if kind == "KxCheckBox":
        lines.append("        text: prop ? prop.displayName : \"\"")
    if enabled is not None:
        lines.append("        enabled: prop !== null && %s" % enabled)
    if symbol in STEREO_ONLY:
        lines.append("        visible: stereo")
    if style is not None:
        colours = COLOURS % PANEL_KEYS[category]
        lines.append("        style: %s { %s }" % (style, STYLE_BODIES[style].replace("C.", colours)))
    lines.append("    }")
    return "\n".join(lines)


def panel_text(entry, category, sync_pairs):
    """The panel of one model; sync_pairs maps a switch to its (rate, sync select) pair."""
    params = [param for param in entry["params"]
              if param["symbolicID"] not in NO_PROPERTY and "displayType" in param]
    names = {param["symbolicID"]: param for param in params}
    # Only the pairs whose switch, rate and sync select all exist; their switch is looked up once.
    pairs = {switch: pair for switch, pair in sorted(sync_pairs.items())
             if switch in names and pair[0] in names and pair[1] in names}
    paired = {name for switch, pair in pairs.items() for name in (switch,) + tuple(pair)}
    switches = "".join("    readonly property QtObject %s: ControlLayer.getProperty(selectedBlockPath + %s)\n"
                       % (lower_first(switch), qml_text("/" + switch)) for switch in pairs)
    items = []
    for param in params:
        symbol = param["symbolicID"]
        if symbol in paired:
            for switch, (rate, select) in pairs.items():
                if symbol == rate:
                    state = "modelPanel.%s !== null && modelPanel.%s.state" % (lower_first(switch), lower_first(switch))
                    items.append(control_item(names[switch], category, switch=lower_first(switch)))
                    items.append(control_item(names[select], category, enabled=state))
                    items.append(control_item(param, category, enabled="!(%s)" % state))
            continue
        if symbol != "@trails":
            items.append(control_item(param, category))
    if "@trails" in names:
        items.append(control_item(names["@trails"], category))
    head = PANEL_HEAD % {"name": entry["name"], "key": PANEL_KEYS[category], "switches": switches}
    return head + "\n" + "\n".join(items) + "\n}\n"


def lower_first(name):
    return name[0].lower() + name[1:]


def panels(models):
    """File name under the panels folder (category folder/symbol.qml) to its text."""
    offered_by = offers()
    sync = tempo_sync(models)
    made = {}
    for _, entry in models:
        if "category" not in entry:
            continue
        symbol = entry["symbolicID"]
        category = offered_by[symbol][0]
        made["%s/%s.qml" % (panel_folder(category), symbol)] = panel_text(entry, category, sync.get(symbol, {}))
    return made


def write(path, value):
    # One model per line group: stable, diffable and still plain JSON.
    text = json.dumps(value, indent=1, ensure_ascii=False) + "\n"
    with open(path, "w", encoding="utf-8", newline="\n") as out:
        out.write(text)


def main():
    default_out = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))), "data")
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", default=default_out, help="output folder (default: data/)")
    parser.add_argument("--panels", default=os.path.join(os.path.dirname(default_out), "qml", "Components", "Models"),
                        help="folder of the model panels (default: qml/Components/Models/)")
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
    write(os.path.join(args.out, "OrvexControls.json"), controls(models))
    write(os.path.join(args.out, "TempoSyncParameters.json"), tempo_sync(models))
    write(os.path.join(args.out, "Commands.json"), commands())
    with open(os.path.join(args.out, "about.html"), "w", encoding="utf-8", newline="\n") as out:
        out.write(ABOUT)
    chooser = model_list(models)
    write(os.path.join(args.out, "QX_ModelList.json"), chooser)
    lists = side_lists()
    for name, value in lists.items():
        write(os.path.join(args.out, name), value)
    made = pictures(chooser, lists)
    os.makedirs(os.path.join(args.out, "images", "models"), exist_ok=True)
    os.makedirs(os.path.join(args.out, "images", "io"), exist_ok=True)
    for name, (size, colour) in sorted(made.items()):
        with open(os.path.join(args.out, "images", name), "wb") as out:
            out.write(png(size[0], size[1], colour, zlib.crc32(name.encode("utf-8"))))
    data_files = ["OrvexControls.json", "TempoSyncParameters.json", "about.html", "QX_ModelList.json"] + list(lists)
    data_files.append("Commands.json")
    with open(os.path.join(args.out, "orvex.qrc"), "w", encoding="utf-8", newline="\n") as out:
        out.write(resource_collection(data_files, made))
    for name, text in sorted(panels(models).items()):
        os.makedirs(os.path.dirname(os.path.join(args.panels, name)), exist_ok=True)
        with open(os.path.join(args.panels, name), "w", encoding="utf-8", newline="\n") as out:
            out.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
