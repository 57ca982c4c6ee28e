#!/usr/bin/env python3
"""Checks the release packages that package.sh makes, as a user would get
them: the Debian package passes lintian without errors, holds what it should
with the right owners and modes, would install with apt-get, and unpacked
into a throwaway root its census finds its probe and scans the example
plug-in from another folder; the Windows .zip holds both programs, the
README and the licence, and unpacked its census does the same under Wine.

    package_test.py --version V --deb FILE --zip FILE --posix-example BUNDLE \
        --windows-example BUNDLE [unittest arguments]
"""
import argparse
import gzip
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import zipfile

ARGS = None


def run(command, **options):
    return subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True,
                          timeout=300, **options)


class Scans:
    def scan_example(self, command, example, cwd):
        env = dict(os.environ, WINEDEBUG='-all', LANG='C.UTF-8')
        # Nothing points the census at a probe, nor Wine at the build's DLLs.
        for name in ['VSTCENSUS_PROBE', 'WINEPATH', 'LD_LIBRARY_PATH']:
            env.pop(name, None)
        done = run(command + ['--no-cache', '--json', example], cwd=cwd, env=env)
        self.assertEqual(done.returncode, 0, done)
        module = json.loads(done.stdout)['modules'][0]
        self.assertEqual((module['status'], module['document']['vendor']),
                         ('ok', 'vstcensus example'), done)
        said = run(command + ['--version'], env=env)
        self.assertEqual(said.stdout.decode().strip(), 'vstcensus %s (format 1)' % ARGS.version)


class Deb(unittest.TestCase, Scans):
    def setUp(self):
        self.deb = os.path.abspath(ARGS.deb)
        self.tmp = tempfile.mkdtemp(prefix='vstcensus-deb-')
        self.addCleanup(shutil.rmtree, self.tmp, True)

    def test_named_as_debian_names_it(self):
        self.assertEqual(os.path.basename(self.deb), 'vstcensus_%s_amd64.deb' % ARGS.version)

    def test_lintian_finds_no_error(self):
        done = run(['lintian', '--fail-on', 'error', self.deb])
        errors = [line for line in done.stdout.decode().splitlines() if line.startswith('E:')]
        self.assertEqual(errors, [], done.stdout.decode())
        self.assertEqual(done.returncode, 0, done)

    def test_control_fields(self):
        def field(name):
            return run(['dpkg-deb', '-f', self.deb, name]).stdout.decode().strip()
        self.assertEqual((field('Package'), field('Version'), field('Architecture')),
                         ('vstcensus', ARGS.version, 'amd64'))
        # Worked out from what the programs link, not written by hand.
        depends = [d.split()[0] for d in field('Depends').split(', ')]
        for library in ['libc6', 'libstdc++6']:
            self.assertIn(library, depends)
        self.assertIn('<', field('Maintainer'))

    def test_contents_owners_and_modes(self):
        listing = run(['dpkg-deb', '-c', self.deb]).stdout.decode().splitlines()
        entries = {}
        for line in listing:
            mode, owner, _, _, _, path = line.split(None, 5)
            entries[path] = (mode, owner)
        doc = './usr/share/doc/vstcensus/'
        for path, mode in [('./usr/bin/vstcensus', '-rwxr-xr-x'),
                           ('./usr/libexec/vstcensus/vstcensus-probe', '-rwxr-xr-x'),
                           (doc + 'copyright', '-rw-r--r--'),
                           (doc + 'changelog.gz', '-rw-r--r--'),
                           (doc + 'README.md', '-rw-r--r--'),
                           (doc + 'LICENSE', '-rw-r--r--'),
                           (doc + 'docs/census.md', '-rw-r--r--'),
                           (doc + 'docs/schema/census-json.schema.json', '-rw-r--r--'),
                           ('./usr/share/man/man1/vstcensus.1.gz', '-rw-r--r--'),
                           ('./usr/share/man/man1/vstcensus-probe.1.gz', '-rw-r--r--'),
                           ('./usr/share/bash-completion/completions/vstcensus', '-rw-r--r--'),
                           ('./usr/share/zsh/vendor-completions/_vstcensus', '-rw-r--r--')]:
            self.assertEqual(entries.get(path), (mode, 'root/root'), path)
        for path, (mode, owner) in entries.items():
            self.assertTrue(path.startswith('./usr/'), path)
            self.assertEqual(owner, 'root/root', path)
            self.assertNotIn('w', mode[5] + mode[8], path)  # no group or world writes

    def test_unpacked_it_works_from_another_folder(self):
        root = os.path.join(self.tmp, 'root')
        done = run(['dpkg', '-x', self.deb, root])
        self.assertEqual(done.returncode, 0, done)
        for program in ['usr/bin/vstcensus', 'usr/libexec/vstcensus/vstcensus-probe']:
            kind = run(['file', '-b', os.path.join(root, program)]).stdout.decode()
            self.assertNotIn('not stripped', kind, program)
        with gzip.open(os.path.join(root, 'usr/share/doc/vstcensus/changelog.gz'), 'rt') as f:
            self.assertTrue(f.readline().startswith('vstcensus (%s) ' % ARGS.version))
        with open(os.path.join(root, 'usr/share/doc/vstcensus/copyright')) as f:
            self.assertIn('Copyright (c) 2026 the vstcensus developers', f.read())
        elsewhere = os.path.join(self.tmp, 'elsewhere')
        os.makedirs(elsewhere)
        self.scan_example([os.path.join(root, 'usr/bin/vstcensus')],
                          os.path.abspath(ARGS.posix_example), elsewhere)

    def test_apt_would_install_it(self):
        done = run(['apt-get', 'install', '--simulate', '--no-install-recommends', self.deb])
        self.assertEqual(done.returncode, 0, done)
        self.assertIn('Inst vstcensus (%s' % ARGS.version, done.stdout.decode())


class Zip(unittest.TestCase, Scans):
    def setUp(self):
        self.zip = os.path.abspath(ARGS.zip)
        self.tmp = tempfile.mkdtemp(prefix='vstcensus-zip-')
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.top = 'vstcensus-%s-win64/' % ARGS.version

    def test_holds_both_programs_the_readme_and_the_licence(self):
        self.assertEqual(os.path.basename(self.zip), 'vstcensus-%s-win64.zip' % ARGS.version)
        with zipfile.ZipFile(self.zip) as archive:
            names = archive.namelist()
            self.assertTrue(all(name.startswith(self.top) for name in names), names)
            for name in ['vstcensus.exe', 'vstcensus-probe.exe', 'README.md', 'LICENSE',
                         'docs/census.md', 'docs/schema/census-json.schema.json']:
                self.assertIn(self.top + name, names)
            # Built statically: no run-time DLL beside the programs.
            self.assertEqual([n for n in names if n.lower().endswith('.dll')], [])
            self.assertIn(b'the vstcensus developers', archive.read(self.top + 'LICENSE'))

    def test_unpacked_it_works_from_another_folder(self):
        with zipfile.ZipFile(self.zip) as archive:
            archive.extractall(self.tmp)
        elsewhere = os.path.join(self.tmp, 'elsewhere')
        os.makedirs(elsewhere)
        example = 'Z:' + os.path.abspath(ARGS.windows_example).replace('/', '\\')
        self.scan_example(['wine', os.path.join(self.tmp, self.top, 'vstcensus.exe')], example,
                          elsewhere)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    for option in ['--version', '--deb', '--zip', '--posix-example', '--windows-example']:
        parser.add_argument(option, required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == '__main__':
    main()
