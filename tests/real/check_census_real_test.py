#!/usr/bin/env python3
"""vstcensus --check on the real plug-ins: Debian's zam-plugins run as a
session runs them. ZaMaximX2's impulse comes out at its claimed 480
samples; ZamVerb and ZamDelay claim no tail yet ring past 0.1 s (warn);
ZamAutoSat refuses its own state (fail); ZamTube rings too (warn); every
other check of every plug-in passes (notes: skipped, they are effects).

    check_census_real_test.py CENSUS [unittest arguments]
"""
import json
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from deep_real_test import VST3_DIR, bundles, bundle_name  # noqa: E402

CENSUS = None  # set from the command line

# What does not pass, by plug-in: {check: result}.
UNUSUAL = {
    "ZamAutoSat": {"state": "fail"},
    "ZamDelay": {"tail": "warn"},
    "ZamTube": {"tail": "warn"},
    "ZamVerb": {"tail": "warn"},
}


class CheckCensusOnRealPlugins(unittest.TestCase):
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        with tempfile.TemporaryDirectory() as tmp:
            done = subprocess.run([CENSUS, "--no-cache", "--check", "--json", "--jobs", "2",
                                   VST3_DIR],
                                  capture_output=True, timeout=1200, cwd=tmp)
        cls.status = done.returncode
        cls.stderr = done.stderr.decode(errors="replace")
        cls.results = {os.path.basename(r["path"])[:-len(".vst3")]: r
                       for r in json.loads(done.stdout)["modules"]}

    def checks(self, name):
        classes = self.results[name]["document"]["classes"]
        audio = [c for c in classes if c["category"] == "Audio Module Class"]
        return {c["check"]: c for c in audio[0]["instance"]["checks"]}

    def test_each_plugin_gives_the_results_it_earns(self):
        names = [bundle_name(b) for b in bundles()]
        self.assertGreaterEqual(len(names), 17)
        for name in names:
            with self.subTest(name):
                got = {c: r["result"] for c, r in self.checks(name).items()}
                want = {c: "pass" for c in got}
                want["notes"] = "skipped"
                want.update(UNUSUAL.get(name, {}))
                self.assertEqual(got, want)
                failed = any(r == "fail" for r in want.values())
                self.assertEqual(self.results[name]["status"], "check-failed" if failed else "ok")
        self.assertEqual(self.status, 1, self.stderr)

    def test_the_measures_are_the_plugins_own(self):
        maxim = self.checks("ZaMaximX2")["latency"]
        self.assertEqual((maxim["latencyClaimed"], maxim["latencyMeasured"]), (480, 480))
        for name in ["ZamVerb", "ZamDelay"]:
            tail = self.checks(name)["tail"]
            self.assertEqual(tail["tailClaimed"], 0, name)
            self.assertGreater(tail["tailMeasured"], 0.1, name)
        self.assertGreater(self.checks("ZamVerb")["tail"]["tailMeasured"], 0.8)
        state = self.checks("ZamAutoSat")["state"]
        self.assertIn("setState kInternalError", state["detail"])
        self.assertEqual(self.results["ZamAutoSat"]["reason"], "state")


def main():
    global CENSUS
    CENSUS = sys.argv[1]
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:], verbosity=2)


if __name__ == "__main__":
    main()
