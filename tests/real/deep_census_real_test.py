#!/usr/bin/env python3
"""vstcensus --deep on the real plug-ins: every VST 3 bundle of Debian's
zam-plugins comes up `ok`, and what the census reports of each class agrees
with the same package's LV2 descriptions (read by deep_real_test.py's own
reader, independently of the probe and the census).

    deep_census_real_test.py CENSUS [unittest arguments]
"""
import json
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from deep_real_test import VST3_DIR, bundles, bundle_name, lv2_ports  # noqa: E402

CENSUS = None  # set from the command line


class DeepCensusOnRealPlugins(unittest.TestCase):
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        with tempfile.TemporaryDirectory() as tmp:
            # A fresh scan, which leaves the user's default cache alone.
            done = subprocess.run([CENSUS, "--no-cache", "--deep", "--json", "--jobs", "2",
                                   VST3_DIR],
                                  capture_output=True, timeout=600, cwd=tmp)
        cls.status = done.returncode
        cls.stderr = done.stderr.decode(errors="replace")
        cls.results = {os.path.basename(r["path"])[:-len(".vst3")]: r
                       for r in json.loads(done.stdout)["modules"]}

    def test_every_zam_plugin_is_ok(self):
        names = [bundle_name(b) for b in bundles()]
        self.assertGreaterEqual(len(names), 17)
        self.assertEqual({n: self.results[n]["status"] for n in names}, {n: "ok" for n in names},
                         self.stderr)
        self.assertEqual(self.status, 0, self.stderr)
        for name in names:
            self.assertNotRegex(self.results[name]["stderr"], r"Sanitizer|runtime error:", name)

    def test_each_audio_class_agrees_with_the_lv2_description(self):
        compared = 0
        for bundle in bundles():
            name = bundle_name(bundle)
            with self.subTest(name):
                classes = self.results[name]["document"]["classes"]
                audio = [c for c in classes if c["category"] == "Audio Module Class"]
                self.assertEqual(len(audio), 1)
                self.assertTrue(all("instance" not in c for c in classes if c not in audio))
                instance = audio[0]["instance"]
                self.assertEqual(instance["status"], "ok", instance)
                ports = lv2_ports(name)
                for direction, buses in [("Input", "audioInputs"), ("Output", "audioOutputs")]:
                    self.assertEqual(sum(bus["channels"] for bus in instance[buses]),
                                     len([p for p in ports if p[:2] == (direction, "Audio")]))
                titles = {p["title"] for p in instance["parameters"]}
                for _, kind, title in ports:
                    if kind == "Control":
                        self.assertIn(title, titles)
                        compared += 1
        self.assertGreater(compared, 100)


if __name__ == "__main__":
    CENSUS = os.path.abspath(sys.argv[1])
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:], verbosity=2)
