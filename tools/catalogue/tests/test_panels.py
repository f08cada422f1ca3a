#!/usr/bin/env python3
"""The model panels the catalogue writes: control kinds, order, tempo sync and stereo-only rows."""

import importlib.util
import os
import re
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
LOADER = importlib.util.spec_from_file_location("gen_catalogue", os.path.join(HERE, "..", "gen-catalogue.py"))
gen = importlib.util.module_from_spec(LOADER)
LOADER.loader.exec_module(gen)
p, FLOAT, INT, BOOL = gen.p, gen.FLOAT, gen.INT, gen.BOOL


def items(text):
    """(QML type, symbol, the item's lines) per control, in panel order."""
    found = re.findall(r"\n    (\w+) \{\n        objectName: (\"[^\"]*\")\n(.*?)\n    \}", text, re.S)
    return [(kind, symbol.strip('"'), body) for kind, symbol, body in found]


class ControlKinds(unittest.TestCase):
    def test_each_parameter_gets_the_control_of_its_kind(self):
        cases = [
            (p("Drive", FLOAT, 5.0, 0.0, 10.0), "Amp", ("KxSlider", "OrvexEQSliderStyle")),
            (p("PanDry", FLOAT, 0.0, -1.0, 1.0), "Pitch/Synth", ("KxSlider", "OrvexEQBidirectionalSliderStyle")),
            (p("Tap3Pan", FLOAT, 0.0, -1.0, 1.0), "Delay", ("KxSlider", "OrvexEQBidirectionalSliderStyle")),
            # A pedal is centred only where its default sits in the middle of its range.
            (p("Pedal", FLOAT, 0.5, 0.0, 1.0), "Volume/Pan", ("KxSlider", "OrvexEQBidirectionalSliderStyle")),
            (p("Pedal", FLOAT, 100.0, 0.0, 100.0, unit="%"), "Volume/Pan", ("KxSlider", "OrvexEQSliderStyle")),
            (p("Pedal", FLOAT, 0.5, 0.0, 1.0), "Wah", ("KxSlider", "OrvexEQSliderStyle")),
            (p("@trails", BOOL, False), "Delay", ("KxCheckBox", "OrvexTitledOnOffCheckBoxButtonStyle")),
            (p("Mode", INT, 0, 0, 2), "Looper", ("KxSwitcher", "DefaultOrvexSwitcherStyle")),
            (p("Control Select", INT, 0, 0, 2), "Filter", ("KxSwitcher", "DefaultOrvexSwitcherStyle")),
            (p("@mic", INT, 0, 0, 7), "Cab", ("KxDiscreteSlider", "OrvexDiscreteSliderStyle")),
            (p("SyncSelect1", INT, 0, 0, 12), "Modulation", ("KxDiscreteSlider", "OrvexDiscreteSliderStyle")),
            (p("Index", INT, 0, 0, 127), "Impulse Response", ("IRSelectionSlider", None)),
            (p("Index", INT, 0, 0, 127), "Looper", ("KxDiscreteSlider", "OrvexDiscreteSliderStyle")),
        ]
        for param, category, expected in cases:
            with self.subTest(symbol=param["symbolicID"], category=category):
                self.assertEqual(gen.control_kind(param, category), expected)


class PanelText(unittest.TestCase):
    def model(self, params):
        return {"symbolicID": "QS2_Test", "name": "Test", "params": params}

    def test_sync_switch_first_then_division_then_rate_and_trails_last(self):
        params = [gen.enabled(), gen.stereo(), gen.trails(), p("Speed", FLOAT, 2.0, 0.1, 10.0, unit="Hz"),
                  p("TempoSync1", BOOL, False), p("SyncSelect1", INT, 0, 0, 12), p("Spread", FLOAT, 0.5, 0.0, 1.0),
                  p("Hidden", INT, 0, 0, 3, display=gen.NO_DISPLAY), gen.mix()]
        text = gen.panel_text(self.model(params), "Modulation", {"TempoSync1": ["Speed", "SyncSelect1"]})
        found = items(text)
        self.assertEqual([symbol for _, symbol, _ in found], ["TempoSync1", "SyncSelect1", "Speed", "Spread", "Mix", "@trails"])
        body = {symbol: lines for _, symbol, lines in found}
        # The switch is looked up once and steers both of its pair.
        self.assertEqual(text.count('getProperty(selectedBlockPath + "/TempoSync1")'), 1)
        self.assertIn("prop: modelPanel.tempoSync1", body["TempoSync1"])
        self.assertIn("enabled: prop !== null && modelPanel.tempoSync1 !== null && modelPanel.tempoSync1.state",
                      body["SyncSelect1"])
        self.assertIn("enabled: prop !== null && !(modelPanel.tempoSync1 !== null && modelPanel.tempoSync1.state)",
                      body["Speed"])
        self.assertIn("visible: stereo", body["Spread"])
        for symbol in ("Speed", "Mix", "@trails", "SyncSelect1"):
            self.assertNotIn("visible:", body[symbol])
        self.assertIn("modelCategoryItems.modulation.controls.", text)
        self.assertIn('text: prop ? prop.displayName : ""', body["@trails"])

    def test_a_division_without_its_switch_stays_a_plain_row(self):
        params = [p("Time", FLOAT, 500.0, 20.0, 2000.0, unit="ms"), p("SyncSelect1", INT, 0, 0, 12)]
        text = gen.panel_text(self.model(params), "Delay", {"TempoSync1": ["Time", "SyncSelect1"]})
        found = items(text)
        self.assertEqual([symbol for _, symbol, _ in found], ["Time", "SyncSelect1"])
        self.assertNotIn("enabled:", text)
        self.assertNotIn("TempoSync1", text)

    def test_symbols_with_blanks_and_at_signs_bind_as_written(self):
        params = [p("BBD Size", INT, 0, 0, 3), p("@pellane_model", INT, 0, 0, 12), p("A \"Level\"", FLOAT, 0.0, -1.0, 1.0)]
        text = gen.panel_text(self.model(params), "Modulation", {})
        self.assertIn('getProperty(selectedBlockPath + "/BBD Size")', text)
        self.assertIn('getProperty(selectedBlockPath + "/@pellane_model")', text)
        self.assertIn('getProperty(selectedBlockPath + "/A \\"Level\\"")', text)


class Catalogue(unittest.TestCase):
    def test_every_block_model_has_its_panel_under_its_category_folder(self):
        models = gen.catalogue()
        made = gen.panels(models)
        offered = gen.offers()
        blocks = [entry for _, entry in models if "category" in entry]
        self.assertEqual(len(made), len(blocks))
        for entry in blocks:
            symbol = entry["symbolicID"]
            name = "%s/%s.qml" % (offered[symbol][0].replace("/", "", 1), symbol)
            with self.subTest(model=symbol):
                self.assertIn(name, made)
                self.assertNotIn("/", name.split("/", 1)[0])
                bound = [symbol for _, symbol, _ in items(made[name])]
                wanted = [param["symbolicID"] for param in entry["params"]
                          if "displayType" in param and param["symbolicID"] not in gen.NO_PROPERTY]
                self.assertEqual(sorted(bound), sorted(wanted))
        self.assertIn("Impulse Response/QS2_ImpulseResponse1024.qml", made)
        self.assertIn("VolumePan/QS2_VolPanPan.qml", made)


if __name__ == "__main__":
    sys.exit(unittest.main(verbosity=1))
