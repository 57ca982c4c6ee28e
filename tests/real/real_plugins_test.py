#!/usr/bin/env python3
"""The probe on real plug-ins: the VST 3 bundles of Debian's zam-plugins.

    real_plugins_test.py PROBE [unittest arguments]

Every expectation comes from the plug-ins' own declarations, never from the
probe: the factory as read by hand through ctypes (factory_reader.py), which
is first checked against what the same package declares in its other formats
(the LV2 metadata beside each bundle, and the package version).
"""
import functools
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
READER = os.path.join(HERE, "factory_reader.py")
GOLDEN = os.path.join(HERE, "golden")
VST3_DIR = "/usr/lib/vst3"
LV2_DIR = "/usr/lib/lv2"
PACKAGE = "zam-plugins"
PACKAGE_BUNDLES = 17  # what zam-plugins 4.1 installs; CI installs the package
MODULE_FOLDER = "Contents/x86_64-linux"
PROBE = None  # set from the command line

AUDIO_MODULE = "Audio Module Class"
CONTROLLER = "Component Controller Class"


def bundles():
    return sorted(os.path.join(VST3_DIR, name) for name in os.listdir(VST3_DIR)
                  if name.endswith(".vst3"))


def bundle_name(bundle):
    return os.path.basename(bundle)[:-len(".vst3")]


def module_file(bundle):
    return os.path.join(bundle, MODULE_FOLDER, bundle_name(bundle) + ".so")


def run_probe(argument, cwd=None):
    done = subprocess.run([PROBE, argument], cwd=cwd, capture_output=True, timeout=120)
    # In the sanitizer build a report may come after the document, with an
    # exit status that the document's own could hide.
    if re.search(rb"Sanitizer|runtime error:", done.stderr):
        raise AssertionError(f"sanitizer report probing {argument}:\n"
                             + done.stderr.decode(errors="replace"))
    return done.returncode, done.stdout, done.stderr


@functools.lru_cache(maxsize=None)
def probed(bundle):
    return run_probe(bundle)


@functools.lru_cache(maxsize=None)
def read_factory(bundle):
    """The factory as the module declares it, read without the probe, and
    what the module printed on its standard output while it was read."""
    done = subprocess.run([sys.executable, READER, module_file(bundle)],
                          capture_output=True, timeout=120)
    if done.returncode != 0:
        raise AssertionError(f"factory_reader failed on {bundle}: {done.stderr.decode()}")
    reading = json.loads(done.stdout)
    for record in [reading] + reading["classes"] + [c["basic"] for c in reading["classes"]]:
        for key, value in record.items():
            if key not in ("cid", "factory2", "count", "classes", "basic"):
                record[key] = bytes.fromhex(value).decode("utf-8")
    return reading, done.stderr


BASIC_KEYS = ["cid", "category", "name"]
EXTENDED_KEYS = BASIC_KEYS + ["sub", "vendor", "version"]


def expected_document(reading):
    """The report that the reading calls for: the factory's vendor, then per
    class its ID's 16 bytes in stored order and its text fields; all six
    when the factory offers the version-2 records, else the basic three."""
    entries = []
    for c in reading["classes"]:
        record, keys = (c, EXTENDED_KEYS) if reading["factory2"] else (c["basic"], BASIC_KEYS)
        entry = {key: record[key] for key in keys}
        entry["cid"] = entry["cid"].upper()
        entries.append(entry)
    return {"vendor": reading["vendor"], "classes": entries}


def parse_report(testcase, stdout):
    """The one JSON document on stdout, with its keys' order kept."""
    testcase.assertTrue(stdout.endswith(b"\n"), stdout)
    testcase.assertEqual(stdout.count(b"\n"), 1, f"more than one line: {stdout!r}")
    pairs = json.loads(stdout, object_pairs_hook=lambda p: p)
    return pairs, json.loads(stdout)


@functools.lru_cache(maxsize=None)
def package_files():
    done = subprocess.run(["dpkg-query", "-L", PACKAGE], capture_output=True, text=True)
    if done.returncode != 0:
        raise AssertionError(f"{PACKAGE} is not installed (setup.sh installs it)")
    return done.stdout.split("\n")


def package_bundles():
    return sorted(p for p in package_files() if re.fullmatch(re.escape(VST3_DIR) + r"/[^/]+\.vst3", p))


def package_version():
    """Upstream part of the Debian version: 4.1+ds-1 gives [4, 1]."""
    done = subprocess.run(["dpkg-query", "-W", "-f=${Version}", PACKAGE],
                          capture_output=True, text=True, check=True)
    upstream = re.match(r"(?:\d+:)?(\d+(?:\.\d+)*)", done.stdout).group(1)
    return [int(part) for part in upstream.split(".")]


def lv2_metadata(name):
    """What the package's LV2 build of the same plug-in declares: doap:name,
    the maintainer's foaf:name, and its number of audio outputs."""
    with open(os.path.join(LV2_DIR, f"{name}.lv2", f"{name}_dsp.ttl"), encoding="utf-8") as f:
        ttl = f.read()
    maintainer = re.search(r'doap:maintainer\s*\[[^\]]*foaf:name\s+"([^"]*)"', ttl)
    outputs = re.findall(r"a\s+(?:lv2:OutputPort\s*,\s*lv2:AudioPort|"
                         r"lv2:AudioPort\s*,\s*lv2:OutputPort)\b", ttl)
    return {"name": re.search(r'doap:name\s+"([^"]*)"', ttl).group(1),
            "maintainer": maintainer.group(1), "audio_outputs": len(outputs)}


def setUpModule():
    found = bundles()
    if len(found) < PACKAGE_BUNDLES:
        raise AssertionError(f"found {len(found)} VST 3 bundles in {VST3_DIR}, expected at least "
                             f"{PACKAGE_BUNDLES}: is {PACKAGE} installed? (setup.sh installs it)")
    if not os.access(PROBE, os.X_OK):
        raise AssertionError(f"no probe at {PROBE}")


class DeclaredData(unittest.TestCase):
    """The hand reading of each factory is checked against the package's other
    declarations before the probe is compared with it."""

    def test_package_installs_every_bundle_it_lists(self):
        listed = package_bundles()
        self.assertGreaterEqual(len(listed), PACKAGE_BUNDLES, listed)
        self.assertLessEqual(set(listed), set(bundles()))

    def test_factory_reading_agrees_with_lv2_metadata_and_package_version(self):
        version = package_version()
        for bundle in package_bundles():
            with self.subTest(bundle=bundle):
                reading, _ = read_factory(bundle)
                lv2 = lv2_metadata(bundle_name(bundle))
                # The factory's vendor is the LV2 maintainer.
                self.assertEqual(reading["vendor"], lv2["maintainer"])
                # A DPF plug-in is one processor and one edit controller, both
                # under the plug-in's name; both readings of a class agree.
                self.assertTrue(reading["factory2"])
                self.assertEqual(reading["count"], 2)
                self.assertEqual(sorted(c["category"] for c in reading["classes"]),
                                 [AUDIO_MODULE, CONTROLLER])
                for c in reading["classes"]:
                    self.assertEqual(c["name"], lv2["name"])
                    self.assertEqual(c["basic"], {k: c[k] for k in ("cid", "category", "name")})
                    self.assertEqual(c["vendor"], lv2["maintainer"])
                    # "4.1.0" is upstream 4.1 of the Debian package.
                    parts = [int(p) for p in c["version"].split(".")]
                    self.assertEqual(parts, version + [0] * (len(parts) - len(version)))
                    # The channel layout that closes the sub-categories is the
                    # LV2 build's number of audio outputs.
                    layout = {1: "Mono", 2: "Stereo"}[lv2["audio_outputs"]]
                    self.assertRegex(c["sub"], rf"^Fx\|[A-Za-z]+\|{layout}$")


class Reports(unittest.TestCase):

    def test_every_bundle_reports_what_its_factory_declares(self):
        for bundle in bundles():
            with self.subTest(bundle=bundle):
                status, stdout, stderr = probed(bundle)
                self.assertEqual(status, 0, stderr.decode(errors="replace"))
                pairs, document = parse_report(self, stdout)
                reading = read_factory(bundle)[0]
                self.assertEqual([key for key, _ in pairs], ["vendor", "classes"])
                for entry in dict(pairs)["classes"]:
                    self.assertEqual([key for key, _ in entry],
                                     EXTENDED_KEYS if reading["factory2"] else BASIC_KEYS)
                self.assertEqual(document, expected_document(reading))

    def test_class_ids_are_distinct_across_all_bundles(self):
        # A stale record or a misread ID field would repeat an ID.
        ids = [c["cid"] for b in bundles() for c in json.loads(probed(b)[1])["classes"]]
        self.assertEqual(len(ids), len(set(ids)))
        self.assertNotIn("0" * 32, ids)

    def test_golden_report_byte_for_byte(self):
        # Written by hand from ZamComp's declarations (vendor, names: LV2
        # metadata; version: the package's; IDs, sub-categories: the hand
        # reading of its factory), not copied from the probe.
        with open(os.path.join(GOLDEN, "ZamComp.json"), "rb") as f:
            golden = f.read()
        status, stdout, _ = probed(os.path.join(VST3_DIR, "ZamComp.vst3"))
        self.assertEqual(status, 0)
        self.assertEqual(stdout, golden)

    def test_module_output_goes_to_stderr(self):
        # Some plug-ins print on descriptor 1 while their factory is made;
        # that must reach stderr and leave stdout to the report alone.
        chatty = [(b, read_factory(b)[1]) for b in bundles() if read_factory(b)[1].strip()]
        self.assertTrue(chatty, "no plug-in printed anything: this test shows nothing")
        for bundle, printed in chatty:
            with self.subTest(bundle=bundle):
                status, stdout, stderr = probed(bundle)
                self.assertEqual(status, 0)
                parse_report(self, stdout)
                for line in printed.splitlines():
                    self.assertIn(line, stderr)
                    self.assertNotIn(line, stdout)


class Paths(unittest.TestCase):
    """Spellings of a path that name the same module give the same document."""

    def assertSameReport(self, argument, bundle, cwd=None):
        status, stdout, stderr = run_probe(argument, cwd)
        self.assertEqual(status, 0, stderr.decode(errors="replace"))
        self.assertEqual(stdout, probed(bundle)[1])

    def test_module_file_and_trailing_separator_match_the_bundle(self):
        for bundle in bundles():
            for argument in (module_file(bundle), bundle + "/"):
                with self.subTest(argument=argument):
                    self.assertSameReport(argument, bundle)

    def test_relative_and_repeated_separator_spellings(self):
        bundle = os.path.join(VST3_DIR, "ZamComp.vst3")
        inside = os.path.join(bundle, MODULE_FOLDER)
        cases = [  # (argument, working directory)
            ("ZamComp.vst3", VST3_DIR),  # a bare folder name: the bundle is the whole path
            ("./ZamComp.vst3/", VST3_DIR),
            (bundle + "//", None),
            ("../../../ZamComp.vst3", inside),
            ("ZamComp.so", inside),  # a bare file name is the file here, not a library search
            (os.path.join(MODULE_FOLDER, "ZamComp.so"), bundle),
        ]
        for argument, cwd in cases:
            with self.subTest(argument=argument, cwd=cwd):
                self.assertSameReport(argument, bundle, cwd)

    def test_copied_bundle_is_found_by_its_own_name(self):
        source = os.path.join(VST3_DIR, "ZamComp.vst3")
        with tempfile.TemporaryDirectory() as tmp:
            folder = os.path.join(tmp, "a folder with spaces")
            copy = os.path.join(folder, "ZamComp.vst3")
            shutil.copytree(source, copy)
            self.assertSameReport(copy, source)

            # Renamed, the bundle names a module file that is not there.
            renamed = os.path.join(folder, "Renamed.vst3")
            os.rename(copy, renamed)
            status, stdout, _ = run_probe(renamed)
            self.assertEqual(status, 1)
            document = json.loads(stdout)
            self.assertEqual((document["error"], document["code"]), ("load", 2))  # ENOENT
            self.assertIn("Renamed.so", document["message"])


class NotAModule(unittest.TestCase):

    def test_real_libraries_without_a_factory(self):
        # The package's LV2 and LADSPA builds are real shared libraries that
        # load fine but export no GetPluginFactory.
        libraries = [os.path.join(LV2_DIR, "ZamComp.lv2", "ZamComp_dsp.so"),
                     "/usr/lib/ladspa/ZamComp-ladspa.so"]
        for library in libraries:
            with self.subTest(library=library):
                self.assertIn(library, package_files())
                status, stdout, stderr = run_probe(library)
                self.assertEqual((status, stdout), (1, b'{"error":"nofactory"}\n'),
                                 stderr.decode(errors="replace"))


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit("usage: real_plugins_test.py PROBE [unittest arguments]")
    PROBE = os.path.abspath(sys.argv.pop(1))
    unittest.main()
