#!/usr/bin/env python3
"""The deep scan on real plug-ins: every VST 3 bundle of Debian's
zam-plugins, created and run by the probe, checked against what the same
package's LV2 builds declare (/usr/lib/lv2/<name>.lv2/<name>_dsp.ttl).

    deep_real_test.py PROBE [unittest arguments]

The LV2 description is read here by hand, independently of the probe: its
audio ports (side-chain inputs included) and its control ports with their
names and directions.
"""
import functools
import json
import os
import re
import subprocess
import sys
import unittest

VST3_DIR = "/usr/lib/vst3"
LV2_DIR = "/usr/lib/lv2"
PROBE = None  # set from the command line


def bundles():
    return sorted(os.path.join(VST3_DIR, name) for name in os.listdir(VST3_DIR)
                  if name.endswith(".vst3"))


def bundle_name(bundle):
    return os.path.basename(bundle)[:-len(".vst3")]


def port_blocks(ttl):
    """The text of every bracketed block that declares a port, nested blocks
    (scale points) left inside their port's."""
    blocks, starts = [], []
    for at, char in enumerate(ttl):
        if char == "[":
            starts.append(at)
        elif char == "]" and starts:
            block = ttl[starts.pop() + 1:at]
            if re.match(r"\s*a\s+lv2:\w+Port\s*,\s*lv2:\w+Port", block):
                blocks.append(block)
    return blocks


def lv2_ports(name):
    """[(direction, kind, name)] of the LV2 build: direction 'Input' or
    'Output', kind 'Audio', 'Control', 'Atom' or 'CV'."""
    with open(os.path.join(LV2_DIR, f"{name}.lv2", f"{name}_dsp.ttl"), encoding="utf-8") as f:
        ttl = f.read()
    ports = []
    for block in port_blocks(ttl):
        types = re.match(r"\s*a\s+([^;]+);", block).group(1)
        direction = re.search(r"lv2:(Input|Output)Port", types).group(1)
        kind = re.search(r"lv2:(Audio|Control|Atom|CV)Port", types).group(1)
        ports.append((direction, kind, re.search(r'lv2:name\s+"([^"]*)"', block).group(1)))
    return ports


def lv2_ranges(name):
    """{port name: (minimum, maximum, default)} of the LV2 build's input
    controls that declare all three (scale points' values left out)."""
    with open(os.path.join(LV2_DIR, f"{name}.lv2", f"{name}_dsp.ttl"), encoding="utf-8") as f:
        ttl = f.read()
    ranges = {}
    for block in port_blocks(ttl):
        if not re.match(r"\s*a\s+lv2:InputPort\s*,\s*lv2:ControlPort", block):
            continue
        own = re.sub(r"\[[^\[\]]*\]", "", block)  # without nested blocks
        found = [re.search(r"lv2:%s\s+(-?[0-9.eE+-]+)" % key, own)
                 for key in ("minimum", "maximum", "default")]
        if all(found):
            title = re.search(r'lv2:name\s+"([^"]*)"', own).group(1)
            ranges[title] = tuple(float(m.group(1)) for m in found)
    return ranges


@functools.lru_cache(maxsize=None)
def deep_probe(bundle):
    env = dict(os.environ, VSTCENSUS_DEEP="1")
    env.pop("VSTCENSUS_STEP_CHANNEL", None)
    done = subprocess.run([PROBE, bundle], capture_output=True, timeout=120, env=env)
    if re.search(rb"Sanitizer|runtime error:", done.stderr):
        raise AssertionError(f"sanitizer report probing {bundle}:\n"
                             + done.stderr.decode(errors="replace"))
    return done.returncode, done.stdout.decode("utf-8").splitlines()


class DeepOnRealPlugins(unittest.TestCase):
    maxDiff = None

    def test_there_are_plugins_to_check(self):
        self.assertGreaterEqual(len(bundles()), 17)

    def test_every_plugin_comes_up_and_closes_the_deep_part(self):
        for bundle in bundles():
            with self.subTest(bundle_name(bundle)):
                status, lines = deep_probe(bundle)
                self.assertEqual(status, 0, lines)
                report = json.loads(lines[0])
                audio = [i for i, c in enumerate(report["classes"])
                         if c["category"] == "Audio Module Class"]
                self.assertEqual(len(audio), 1)
                self.assertEqual(json.loads(lines[-1]), {"deepEnd": 1})
                record = json.loads(lines[1])
                self.assertEqual((record["class"], record["instance"]), (audio[0], "ok"), record)
                self.assertEqual(record["controller"]["kind"], "separate")
                self.assertTrue(record["controller"]["created"])
                self.assertTrue(record["controller"]["connected"])
                self.assertIn("stateBytes", record)
                # The facts come before the teardown, which has a line of its own.
                self.assertEqual(json.loads(lines[2]), {"class": audio[0], "teardown": "ok"})

    def test_buses_and_parameters_agree_with_the_lv2_description(self):
        compared = 0
        for bundle in bundles():
            name = bundle_name(bundle)
            with self.subTest(name):
                _, lines = deep_probe(bundle)
                record = json.loads(lines[1])
                ports = lv2_ports(name)
                for direction, buses in [("Input", "audioInputs"), ("Output", "audioOutputs")]:
                    audio_ports = [p for p in ports if p[:2] == (direction, "Audio")]
                    self.assertGreater(len(audio_ports), 0)
                    self.assertEqual(sum(bus["channels"] for bus in record[buses]),
                                     len(audio_ports), (direction, record[buses]))
                # Every control port is a parameter of the same name; the
                # VST 3 build may have more (program, buffer size, ...).
                parameters = {p["title"]: p for p in record["parameters"]}
                self.assertEqual(record["parameterCount"], len(record["parameters"]))
                # (ZamAutoSat has none: its LV2 build offers no control.)
                controls = [p for p in ports if p[1] == "Control"]
                compared += len(controls)
                for direction, _, title in controls:
                    self.assertIn(title, parameters)
                    read_only = "readOnly" in parameters[title]["flags"]
                    self.assertEqual(read_only, direction == "Output", (title, direction))
        # Not passed for want of anything to compare.
        self.assertGreater(compared, 100)

    def test_plain_ranges_and_defaults_agree_with_the_lv2_description(self):
        """normalizedParamToPlain at 0, 1 and the default gives the LV2
        build's minimum, maximum and default (to float precision)."""
        compared = 0
        for bundle in bundles():
            name = bundle_name(bundle)
            with self.subTest(name):
                _, lines = deep_probe(bundle)
                record = json.loads(lines[1])
                parameters = {p["title"]: p for p in record["parameters"]}
                for title, (low, high, default) in lv2_ranges(name).items():
                    parameter = parameters[title]
                    got = (parameter["min"], parameter["max"], parameter["defaultPlain"])
                    for value, wanted in zip(got, (low, high, default)):
                        self.assertAlmostEqual(value, wanted, delta=1e-4 * max(1, abs(wanted)),
                                               msg=(title, got, (low, high, default)))
                    self.assertIn("defaultText", parameter)
                    compared += 1
                # What a host's list shows of each: an effect with an editor
                # that has a size and needs no window to say it.
                self.assertEqual(record["role"], "effect")
                view = record["editorView"]
                self.assertEqual((view["platformType"], view["supported"]),
                                 ("X11EmbedWindowID", True))
                self.assertGreater(view["width"] * view["height"], 0)
        self.assertGreater(compared, 100)


if __name__ == "__main__":
    PROBE = os.path.abspath(sys.argv[1])
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:], verbosity=2)
