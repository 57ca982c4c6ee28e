#!/usr/bin/env python3
"""End-to-end test of the install rules: `cmake --install` into a folder of
its own, and the installed census, run from another working folder, finds
its installed probe and scans the example plug-in.

    install_test.py --cmake CMAKE --build BUILD --example BUNDLE \
        --platform windows|linux [--runner wine] [unittest arguments]
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

ARGS = None


class Install(unittest.TestCase):
    def setUp(self):
        self.windows = ARGS.platform == 'windows'
        self.runner = [ARGS.runner] if ARGS.runner else []
        self.exe = '.exe' if self.windows else ''
        self.tmp = tempfile.mkdtemp(prefix='vstcensus-install-')
        self.addCleanup(shutil.rmtree, self.tmp, True)

    def native(self, path):
        return 'Z:' + path.replace('/', '\\') if self.windows else path

    def install(self, prefix):
        run = subprocess.run([ARGS.cmake, '--install', ARGS.build, '--prefix', prefix],
                             stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
        self.assertEqual(run.returncode, 0, run)

    def layout(self, prefix):
        """Where the census, the probe and the docs are put."""
        if self.windows:
            return {'census': os.path.join(prefix, 'vstcensus.exe'),
                    'probe': os.path.join(prefix, 'vstcensus-probe.exe'), 'doc': prefix}
        return {'census': os.path.join(prefix, 'bin', 'vstcensus'),
                'probe': os.path.join(prefix, 'libexec', 'vstcensus', 'vstcensus-probe'),
                'doc': os.path.join(prefix, 'share', 'doc', 'vstcensus')}

    def scan_example(self, census, cwd):
        env = dict(os.environ, WINEDEBUG='-all', LANG='C.UTF-8')
        env.pop('VSTCENSUS_PROBE', None)
        run = subprocess.run(self.runner + [census, '--no-cache', '--json',
                                            self.native(os.path.abspath(ARGS.example))],
                             stdin=subprocess.DEVNULL, capture_output=True, cwd=cwd, env=env,
                             timeout=120)
        self.assertEqual(run.returncode, 0, run)
        module = json.loads(run.stdout)['modules'][0]
        self.assertEqual((module['status'], module['document']['vendor']),
                         ('ok', 'vstcensus example'), run)

    def test_the_installed_census_finds_its_probe_from_anywhere(self):
        elsewhere = os.path.join(self.tmp, 'elsewhere')
        os.makedirs(elsewhere)
        # An odd prefix: spaces and a name that is not ASCII.
        prefix = os.path.join(self.tmp, 'pre fix', 'vstcensus ünïcode')
        self.install(prefix)
        places = self.layout(prefix)
        for name in ['census', 'probe']:
            self.assertTrue(os.path.isfile(places[name]), places[name])
        for doc in ['README.md', 'LICENSE', os.path.join('docs', 'census.md'),
                    os.path.join('docs', 'schema', 'census-json.schema.json')]:
            self.assertTrue(os.path.isfile(os.path.join(places['doc'], doc)), doc)
        self.scan_example(places['census'], elsewhere)
        # No other program: no test program, fixture module or benchmark.
        programs = sorted(
            os.path.join(folder, name) for folder, _, names in os.walk(prefix) for name in names
            if (name.lower().endswith(('.exe', '.dll', '.so', '.vst3')) if self.windows else
                os.access(os.path.join(folder, name), os.X_OK) or name.endswith('.so')))
        self.assertEqual(programs, sorted([places['census'], places['probe']]))

        # The whole install moved elsewhere still works: the census looks
        # from where it is, not where it was installed.
        moved = os.path.join(self.tmp, 'moved')
        shutil.move(prefix, moved)
        self.scan_example(self.layout(moved)['census'], elsewhere)

    def test_a_link_to_the_installed_census_finds_the_probe(self):
        if self.windows:
            self.skipTest('POSIX links')
        prefix = os.path.join(self.tmp, 'opt')
        self.install(prefix)
        links = os.path.join(self.tmp, 'links')
        os.makedirs(links)
        link = os.path.join(links, 'vstcensus')
        os.symlink(self.layout(prefix)['census'], link)
        self.scan_example(link, links)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument('--cmake', required=True)
    parser.add_argument('--build', required=True)
    parser.add_argument('--example', required=True)
    parser.add_argument('--platform', required=True)
    parser.add_argument('--runner', default='')
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == '__main__':
    main()
