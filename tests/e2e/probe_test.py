#!/usr/bin/env python3
"""End-to-end tests: the built probe program run on the fake plug-in modules.

Each run checks the exact bytes on standard output, standard error, the exit
status and the fixture's call log (one line per call the module received,
see tests/fixtures/fake_plugin.cpp).

    probe_test.py --probe PROBE --fixtures DIR --example BUNDLE \
        --platform windows|linux [--runner wine] [unittest arguments]
"""
import argparse
import json
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import unittest
from xml.etree import ElementTree

import wine_start

PLATFORM = None  # set by main()

# ---------------------------------------------------------------------------
# Expected documents, without their line end.

FAKE_VENDOR = rb'"Fake \"Vendor\" \\ Co\u0001\u001f\u0009' + b'\x7f\xc3\xa9\xff"'
FAKE_CLASS0 = (rb'"cid":"0123456789ABCDEFFEDCBA9876543210","category":"Audio Module Class",'
               rb'"name":"Fake Synth"')
FAKE_CLASS0_EXT = rb',"sub":"Instrument|Synth","vendor":"Fake Vendor","version":"1.2.3"'
FAKE_CLASS1 = (rb'"cid":"DEADBEEF0BADF00D123456789ABCDEF0",'
               rb'"category":"Component Controller Class","name":"Line\u000aBreak"')
FAKE_CLASS1_EXT = rb',"sub":"Fx/EQ","vendor":"","version":"0.0.1 \"beta\""'

V2_DOCUMENT = (b'{"vendor":' + FAKE_VENDOR + b',"classes":[{' + FAKE_CLASS0 + FAKE_CLASS0_EXT +
               b'},{' + FAKE_CLASS1 + FAKE_CLASS1_EXT + b'}]}')
BASIC_DOCUMENT = (b'{"vendor":' + FAKE_VENDOR + b',"classes":[{' + FAKE_CLASS0 + b'},{' +
                  FAKE_CLASS1 + b'}]}')

EXAMPLE_DOCUMENT = (
    b'{"vendor":"vstcensus example","classes":['
    b'{"cid":"5A6E1C439B2F4D108E7A3B65C1D0F247","category":"Audio Module Class",'
    b'"name":"Example Gain","sub":"Fx|Dynamics","vendor":"vstcensus example","version":"1.0.0"},'
    b'{"cid":"3C8F0E2147D6A9B4B51E66D02F9A7C88","category":"Component Controller Class",'
    b'"name":"Example Gain Controller","sub":"","vendor":"vstcensus example","version":"1.0.0"}]}')


def full_text(letter, capacity):
    return b'"' + letter * capacity + b'"'


FULL_BASIC_ENTRY = (b'{"cid":"' + b'F' * 32 + b'","category":' + full_text(b'C', 32) +
                    b',"name":' + full_text(b'N', 64))
FULL_VENDOR_START = b'{"vendor":' + full_text(b'V', 64) + b',"classes":['
EMPTY_BASIC_ENTRY = b'{"cid":"' + b'0' * 32 + b'","category":"","name":""}'
EMPTY_EXTENDED_ENTRY = (b'{"cid":"' + b'0' * 32 +
                        b'","category":"","name":"","sub":"","vendor":"","version":""}')

# ---------------------------------------------------------------------------
# The two platforms.


class Platform:
    def __init__(self, args):
        self.name = args.platform
        self.probe = os.path.abspath(args.probe)
        self.fixtures = os.path.abspath(args.fixtures)
        self.example = os.path.abspath(args.example)
        self.runner = [args.runner] if args.runner else []
        self.windows = self.name == 'windows'
        self.newline = b'\r\n' if self.windows else b'\n'
        self.module_suffix = '.dll' if self.windows else '.so'
        self.init_call = 'InitDll' if self.windows else 'ModuleEntry own-handle'
        self.exit_call = 'ExitDll' if self.windows else 'ModuleExit'
        self.bundle_folder = 'x86_64-win' if self.windows else 'x86_64-linux'

    def native(self, path):
        """The path as the probe should be given it: Wine maps / to drive Z:."""
        if not self.windows:
            return path
        if os.path.isabs(path):
            return 'Z:' + path.replace('/', '\\')
        return path.replace('/', '\\')

    def fixture(self, variant):
        return os.path.join(self.fixtures, 'fake_%s%s' % (variant, self.module_suffix))

    def bundle_module(self, bundle):
        """Where the bundle rule puts the module of the bundle folder `bundle`."""
        name = os.path.basename(bundle)
        if not self.windows:
            name = name[:-len('.vst3')] + '.so' if name.endswith('.vst3') else name + '.so'
        return os.path.join(bundle, 'Contents', self.bundle_folder, name)

    def make_bundle(self, parent, bundle_name, variant='v2'):
        bundle = os.path.join(parent, bundle_name)
        module = self.bundle_module(bundle)
        os.makedirs(os.path.dirname(module))
        shutil.copyfile(self.fixture(variant), module)
        return bundle

    def calls_before_factory(self, init=True):
        return ['attach'] + ([self.init_call] if init else []) + ['GetPluginFactory']


def read_file(path):
    if not os.path.exists(path):
        return b''
    with open(path, 'rb') as f:
        return f.read()


class Run:
    def __init__(self, status, stdout, stderr, log):
        self.status = status
        self.stdout = stdout
        self.stderr = stderr
        self.log = log

    def __repr__(self):
        return 'status=%r\nstdout=%r\nstderr=%r\nlog=%r' % (
            self.status, self.stdout, self.stderr[:2000], self.log)


class ProbeTestCase(unittest.TestCase):
    maxDiff = None

    def setUp(self):
        self.platform = PLATFORM
        self.tmp = tempfile.mkdtemp(prefix='vstcensus-e2e-')
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.runs = 0

    def run_probe(self, *args, **kwargs):
        """Runs the probe with `args`, its output in a file (or a pipe); once
        more where Wine itself could not start it, said in the test's output."""
        run = self.run_probe_once(*args, **kwargs)
        if self.platform.runner and wine_start.dropped_by_wine(run.status, run.stdout, run.stderr):
            print('\nWine could not start the probe; tried once more:\n%r' % run, file=sys.stderr)
            run = self.run_probe_once(*args, **kwargs)
        return run

    def run_probe_once(self, *args, cwd=None, stdout_to_file=True, wrapper=(), extra_env=None,
                       pass_fds=()):
        self.runs += 1
        log_path = os.path.join(self.tmp, 'calls-%d.log' % self.runs)
        out_path = os.path.join(self.tmp, 'stdout-%d' % self.runs)
        err_path = os.path.join(self.tmp, 'stderr-%d' % self.runs)
        env = dict(os.environ)
        env.update(WINEDEBUG=wine_start.WINE_DEBUG, LANG='C.UTF-8',
                   FAKE_PLUGIN_LOG=self.platform.native(log_path))
        env.pop('FAKE_PLUGIN_STDOUT', None)
        env.pop('VSTCENSUS_STEP_CHANNEL', None)
        env.pop('VSTCENSUS_DEEP', None)
        for name, value in (extra_env or {}).items():
            if value is None:
                env.pop(name, None)
            else:
                env[name] = value
        if stdout_to_file:
            env['FAKE_PLUGIN_STDOUT'] = self.platform.native(out_path)
        command = list(wrapper) + self.platform.runner + [self.platform.probe] + list(args)
        # Files, and a pipe that is drained once the probe has ended: a
        # wineserver started by the run inherits the descriptors and holds
        # them open after the probe has gone.
        with open(out_path, 'wb') as out, open(err_path, 'wb') as err:
            if stdout_to_file:
                status = subprocess.run(command, cwd=cwd or self.tmp, env=env, timeout=300,
                                        stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                        pass_fds=pass_fds).returncode
            else:
                status = self.run_into_pipe(command, cwd or self.tmp, env, out, err)
        return Run(status, read_file(out_path), read_file(err_path),
                   read_file(log_path).decode('utf-8').splitlines())

    @staticmethod
    def run_into_pipe(command, cwd, env, out, err):
        """Runs `command` with standard output to a pipe, copied to `out`."""
        reader, writer = os.pipe()
        try:
            with subprocess.Popen(command, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                                  stdout=writer, stderr=err) as process:
                os.close(writer)
                writer = None
                try:
                    status = process.wait(timeout=300)
                except subprocess.TimeoutExpired:
                    process.kill()
                    raise
            os.set_blocking(reader, False)
            while True:
                try:
                    chunk = os.read(reader, 65536)
                except BlockingIOError:
                    break
                if not chunk:
                    break
                out.write(chunk)
            return status
        finally:
            os.close(reader)
            if writer is not None:
                os.close(writer)

    def line(self, document):
        return document + self.platform.newline

    def assertReport(self, run, document, class_calls, released, init=True):
        """A written report: the document, status 0, silence on standard error,
        and the module's calls in order. The objects in `released` are released
        in that order, each only once the whole document was in the output
        file, and nothing comes after them: the module is never unloaded."""
        self.assertEqual(run.stdout, self.line(document), run)
        self.assertEqual(run.status, 0, run)
        self.assertEqual(run.stderr, b'', run)
        size = len(run.stdout)
        releases = ['%s.release stdout=%d' % (name, size) for name in released]
        expected = (self.platform.calls_before_factory(init) +
                    ['factory.getFactoryInfo', 'factory.queryInterface IPluginFactory2',
                     'factory.countClasses'] + class_calls + releases)
        self.assertEqual(run.log, expected, run)

    def assertErrorDocument(self, run, document, calls):
        """An error document and status 1. The process ends as abruptly as
        after a report: the module is never unloaded ("detach") and no exit
        entry is called."""
        self.assertEqual(run.stdout, self.line(document), run)
        self.assertEqual(run.status, 1, run)
        self.assertEqual(run.stderr, b'', run)
        self.assertEqual(run.log, calls, run)


V2_CLASS_CALLS = ['factory2.getClassInfo2 0', 'factory2.getClassInfo2 1']
BASIC_CLASS_CALLS = ['factory.getClassInfo 0', 'factory.getClassInfo 1']


class Reports(ProbeTestCase):
    """Whole reports: the exact document and the exact order of calls."""

    def test_version2_factory(self):
        run = self.run_probe(self.platform.native(self.platform.fixture('v2')))
        self.assertReport(run, V2_DOCUMENT, V2_CLASS_CALLS, ['factory2', 'factory'])

    def test_version2_factory_to_a_pipe(self):
        run = self.run_probe(self.platform.native(self.platform.fixture('v2')),
                             stdout_to_file=False)
        self.assertEqual(run.stdout, self.line(V2_DOCUMENT), run)
        self.assertEqual(run.status, 0, run)
        self.assertEqual(run.log[-2:], ['factory2.release', 'factory.release'], run)

    def test_basic_factory_without_init_entry(self):
        run = self.run_probe(self.platform.native(self.platform.fixture('basic')))
        self.assertReport(run, BASIC_DOCUMENT, BASIC_CLASS_CALLS, ['factory'], init=False)

    def test_example_bundle(self):
        run = self.run_probe(self.platform.native(self.platform.example))
        self.assertReport(run, EXAMPLE_DOCUMENT, V2_CLASS_CALLS, ['factory2', 'factory'])

    def test_arguments_after_the_first_are_ignored(self):
        v2 = self.platform.native(self.platform.fixture('v2'))
        basic = self.platform.native(self.platform.fixture('basic'))
        run = self.run_probe(v2, basic, '--help', '')
        self.assertReport(run, V2_DOCUMENT, V2_CLASS_CALLS, ['factory2', 'factory'])


class Interrogation(ProbeTestCase):
    """Odd factories: what each one's document and calls must be."""

    def test_odd_factories(self):
        full_extended_entry = (FULL_BASIC_ENTRY + b',"sub":' + full_text(b'S', 128) +
                               b',"vendor":' + full_text(b'V', 64) + b',"version":' +
                               full_text(b'R', 64) + b'}')
        cases = [
            # variant, document, class calls, releases
            ('qi_ok_null', BASIC_DOCUMENT, BASIC_CLASS_CALLS, ['factory']),
            # The stray object stored by the failed query is never used or released.
            ('qi_fail_stores', BASIC_DOCUMENT, BASIC_CLASS_CALLS, ['factory']),
            ('count_zero', b'{"vendor":' + FAKE_VENDOR + b',"classes":[]}', [],
             ['factory2', 'factory']),
            ('count_negative', b'{"vendor":' + FAKE_VENDOR + b',"classes":[]}', [], ['factory']),
            # Every text field filled to capacity with no zero byte, and the
            # bytes around the fields non-zero: exactly the capacity shows.
            ('full_capacity', FULL_VENDOR_START + full_extended_entry + b']}',
             ['factory2.getClassInfo2 0'], ['factory2', 'factory']),
            ('full_capacity_basic', FULL_VENDOR_START + FULL_BASIC_ENTRY + b'}]}',
             ['factory.getClassInfo 0'], ['factory']),
            # Records left as the probe zero-filled them.
            ('empty_records',
             b'{"vendor":"","classes":[' + EMPTY_EXTENDED_ENTRY + b',' + EMPTY_EXTENDED_ENTRY +
             b']}', V2_CLASS_CALLS, ['factory2', 'factory']),
            ('empty_records_basic',
             b'{"vendor":"","classes":[' + EMPTY_BASIC_ENTRY + b',' + EMPTY_BASIC_ENTRY + b']}',
             BASIC_CLASS_CALLS, ['factory']),
        ]
        for variant, document, class_calls, releases in cases:
            with self.subTest(variant=variant):
                run = self.run_probe(self.platform.native(self.platform.fixture(variant)))
                self.assertReport(run, document, class_calls, releases)


    def test_unicode_records_in_the_full_report_only(self):
        """The module's 8-bit records cut a long name inside a character and
        give another in Latin-1; its Unicode records have both whole. The
        probe by hand writes the 8-bit ones as they are; asked for the full
        report, it prefers the Unicode ones, and says which record each
        class came from (the third refuses its Unicode record)."""
        module = self.platform.native(
            os.path.join(self.platform.fixtures, 'unicode_plugin' + self.platform.module_suffix))
        long_name = 'ÄÖÜäöüß' * 4 + 'ÄÖÜäöx'
        cases = [
            # environment, names as bytes, the members each class has beyond the plain ones
            ({}, [long_name.encode()[:63], b'Z\xe4hler', b'Plain 8-bit'], [None] * 3),
            ({'VSTCENSUS_FULL_RECORDS': '0'}, [long_name.encode()[:63], b'Z\xe4hler',
                                              b'Plain 8-bit'], [None] * 3),
            ({'VSTCENSUS_FULL_RECORDS': '1'},
             [long_name.encode(), 'Zähler \U0001F39B'.encode(), b'Plain 8-bit'],
             ['unicode', 'unicode', 'extended']),
        ]
        for env, names, records in cases:
            with self.subTest(env=env):
                run = self.run_probe(module, extra_env=env)
                self.assertEqual(run.status, 0, run)
                # The module's bytes, as they are: the 8-bit names need not be UTF-8.
                for name in names:
                    self.assertIn(b'"name":"' + name + b'"', run.stdout, run)
                document = json.loads(run.stdout.decode('utf-8', 'replace'))
                self.assertEqual([c.get('record') for c in document['classes']], records)
                if records[0] is None:
                    self.assertEqual(list(document), ['vendor', 'classes'])
                    continue
                self.assertEqual((document['url'], document['email'], document['flags']),
                                 ('https://unicode.example/"plugins"', 'help@unicode.example', 16))
                first = document['classes'][0]
                self.assertEqual((first['vendor'], first['version'], first['sdkVersion']),
                                 ('Ünicode Wörks', '1.0.0 β', 'VST 3.7.9'))
                self.assertEqual([c['subCategories'] for c in document['classes']],
                                 [['Fx', 'Dynamics'], ['Instrument', 'Synth'], []])
                self.assertEqual({(c['classFlags'], c['cardinality'])
                                  for c in document['classes']}, {(1, 0x7FFFFFFF)})


class ErrorDocuments(ProbeTestCase):
    """Every way a scan can fail, with its document, status and calls."""

    def test_no_argument(self):
        run = self.run_probe()
        self.assertEqual(run.stdout, self.line(b'{"error":"usage"}'), run)
        self.assertEqual(run.status, 2, run)
        self.assertEqual(run.stderr, b'', run)

    def test_module_without_factory_entry_is_not_initialised(self):
        run = self.run_probe(self.platform.native(self.platform.fixture('nofactory')))
        self.assertErrorDocument(run, b'{"error":"nofactory"}', ['attach'])

    def test_null_factory_after_init(self):
        run = self.run_probe(self.platform.native(self.platform.fixture('null_factory')))
        self.assertErrorDocument(run, b'{"error":"factory"}',
                                 self.platform.calls_before_factory())

    def load_error(self, run, code, message_pattern=None):
        """The load document: Windows gives the code alone, Linux adds the
        loader's message, which must match `message_pattern` in full."""
        self.assertEqual(run.status, 1, run)
        self.assertEqual(run.stderr, b'', run)
        self.assertEqual(run.log, [], run)
        prefix = b'{"error":"load","code":%d' % code
        if self.platform.windows:
            self.assertEqual(run.stdout, self.line(prefix + b'}'), run)
            return
        match = re.fullmatch(re.escape(prefix) + rb',"message":"(.*)"\}\n', run.stdout, re.S)
        self.assertTrue(match, run)
        self.assertRegex(match.group(1).decode('utf-8'), '^%s$' % message_pattern)

    def test_missing_file(self):
        path = os.path.join(self.tmp, 'missing.vst3')
        run = self.run_probe(self.platform.native(path))
        self.load_error(run, 126 if self.platform.windows else 2,
                        re.escape(path) + ': cannot open shared object file: '
                        'No such file or directory')

    def test_empty_path_names_no_file(self):
        # Not the current folder, and not the probe itself.
        run = self.run_probe('')
        self.load_error(run, 126 if self.platform.windows else 2, 'No such file or directory')

    def test_file_that_is_not_a_module(self):
        path = os.path.join(self.tmp, 'notes.vst3')
        with open(path, 'w') as f:
            f.write('This is a text file, long enough to hold any header a loader reads.\n' * 4)
        run = self.run_probe(self.platform.native(path))
        self.load_error(run, 193 if self.platform.windows else 0,
                        re.escape(path) + ': invalid ELF header')

    def test_unreadable_file(self):
        if PLATFORM.windows:
            self.skipTest('Linux only: Windows gives no separate code for an unreadable file')
        path = os.path.join(self.tmp, 'locked.so')
        shutil.copyfile(self.platform.fixture('v2'), path)
        os.chmod(path, 0)
        wrapper = ()
        if os.geteuid() == 0:
            # Root reads any file; the case needs an ordinary user.
            setpriv = shutil.which('setpriv')
            if not setpriv:
                self.skipTest('running as root and setpriv is missing, so no user lacks access')
            os.chmod(self.tmp, 0o755)
            wrapper = (setpriv, '--reuid=65534', '--regid=65534', '--clear-groups')
        run = self.run_probe(path, wrapper=wrapper)
        self.load_error(run, 13, re.escape(path) + ': cannot open shared object file: '
                        'Permission denied')

    def test_unresolved_symbol(self):
        if PLATFORM.windows:
            self.skipTest('Linux only: the Windows linker has no unresolved imports')
        path = os.path.join(self.platform.fixtures, 'unresolved_symbol.so')
        run = self.run_probe(path)
        self.load_error(run, 0, re.escape(path) +
                        ': undefined symbol: vstcensus_fixture_missing_function')


class Paths(ProbeTestCase):
    """How the argument names the module: bundles, relative names, odd characters."""

    def test_bundle_and_file_paths(self):
        parent = os.path.join(self.tmp, 'bundles')
        os.makedirs(parent)
        bundle = self.platform.make_bundle(parent, 'Fake.vst3')
        native = self.platform.native(bundle)
        fixture_name = os.path.basename(self.platform.fixture('v2'))
        cases = [
            # description, argument, working directory
            ('absolute bundle path', native, None),
            ('trailing separator', native + ('\\' if self.platform.windows else '/'), None),
            ('two trailing separators', native + ('\\\\' if self.platform.windows else '//'),
             None),
            ('bare bundle name', 'Fake.vst3', parent),
            ('relative bundle path', self.platform.native('bundles/Fake.vst3'), self.tmp),
            # A bare file name is the file in the working directory, not one
            # found along a library search path.
            ('bare module file name', fixture_name, self.platform.fixtures),
        ]
        if self.platform.windows:
            cases += [
                ('forward slashes', 'Z:' + bundle, None),
                ('relative path with forward slashes', 'bundles/Fake.vst3', self.tmp),
                ('mixed separators', native.rsplit('\\', 1)[0] + '/Fake.vst3', None),
                ('forward slash at the end', native + '/', None),
            ]
        for description, argument, cwd in cases:
            with self.subTest(description, argument=argument):
                run = self.run_probe(argument, cwd=cwd)
                self.assertEqual(run.stdout, self.line(V2_DOCUMENT), run)
                self.assertEqual(run.status, 0, run)

    def test_bundle_without_its_module(self):
        bundle = os.path.join(self.tmp, 'Hollow.vst3')
        os.makedirs(os.path.join(bundle, 'Contents', self.platform.bundle_folder))
        run = self.run_probe(self.platform.native(bundle))
        self.assertEqual(run.status, 1, run)
        if self.platform.windows:
            self.assertEqual(run.stdout, self.line(b'{"error":"load","code":126}'), run)
        else:
            # The loader's message names the file the bundle rule chose.
            module = self.platform.bundle_module(bundle).encode()
            self.assertEqual(run.stdout, self.line(
                b'{"error":"load","code":2,"message":"' + module +
                b': cannot open shared object file: No such file or directory"}'), run)

    def test_module_libraries_are_found_beside_the_module(self):
        if not self.platform.windows:
            self.skipTest('Windows only: a Linux module names its own folder (an $ORIGIN run path)')
        bundle = self.platform.make_bundle(self.tmp, 'Needy.vst3', 'needs_dependency')
        run = self.run_probe(self.platform.native(bundle))
        self.assertEqual(run.stdout, self.line(b'{"error":"load","code":126}'), run)

        dependency = os.path.join(self.platform.fixtures, 'fake_dependency.dll')
        module_folder = os.path.dirname(self.platform.bundle_module(bundle))
        shutil.copyfile(dependency, os.path.join(module_folder, 'fake_dependency.dll'))
        run = self.run_probe(self.platform.native(bundle))
        self.assertEqual(run.stdout, self.line(V2_DOCUMENT), run)
        self.assertEqual(run.status, 0, run)
        self.assertEqual(run.log[0], 'attach with fake_dependency', run)

    def test_spaces_and_non_ascii_characters(self):
        parent = os.path.join(self.tmp, 'dir with spaces \u00fc\u00df')
        os.makedirs(parent)
        bundle = self.platform.make_bundle(parent, '\u00dcn\u00efc\u00f8d\u00e9 plug \u2713.vst3')
        for argument in [bundle, self.platform.bundle_module(bundle)]:
            with self.subTest(argument=argument):
                run = self.run_probe(self.platform.native(argument))
                self.assertEqual(run.stdout, self.line(V2_DOCUMENT), run)
                self.assertEqual(run.status, 0, run)

    def test_star_is_taken_literally(self):
        if self.platform.windows:
            # No file name holds a '*'; expanded, the argument would match the decoy.
            shutil.copyfile(self.platform.fixture('v2'), os.path.join(self.tmp, 'Decoy.dll'))
            run = self.run_probe(self.platform.native(os.path.join(self.tmp, 'Dec*.dll')))
            self.assertEqual(run.status, 1, run)
            self.assertRegex(run.stdout, rb'^\{"error":"load","code":[0-9]+\}\r\n$')
            self.assertEqual(run.log, [], run)
        else:
            self.platform.make_bundle(self.tmp, 'Decoy.vst3', 'basic')
            bundle = self.platform.make_bundle(self.tmp, 'Star*.vst3')
            run = self.run_probe(bundle)
            self.assertEqual(run.stdout, self.line(V2_DOCUMENT), run)
            self.assertEqual(run.status, 0, run)


class Isolation(ProbeTestCase):
    """Modules that write to standard output or crash. (That a module is never
    unloaded after a report shows in every report's call log.)"""

    def test_noisy_module_cannot_reach_the_document(self):
        run = self.run_probe(self.platform.native(self.platform.fixture('noisy')))
        self.assertEqual(run.stdout, self.line(V2_DOCUMENT), run)
        self.assertEqual(run.status, 0, run)
        # What the module wrote, raw or through the C run time's buffered
        # stdout, went to standard error, none of it lost at the abrupt end.
        expected = [call.split(' stdout=')[0] for call in run.log]
        expected = [call.split(' ')[0] if call.startswith('ModuleEntry') else call
                    for call in expected]
        for channel in (b'noisy raw: ', b'noisy printf: '):
            # The run time's text mode on Windows ends its lines with CRLF.
            chatter = [line[len(channel):].decode().rstrip('\r')
                       for line in run.stderr.split(b'\n') if line.startswith(channel)]
            self.assertEqual(chatter, expected, (channel, run))
        self.assertEqual(run.log[-1], 'factory.release stdout=%d' % len(run.stdout), run)

    def test_crash_mid_walk_leaves_no_partial_document(self):
        # A sanitizer build would turn the fault into its own report and status 1.
        asan = 'handle_segv=0:' + os.environ.get('ASAN_OPTIONS', '')
        run = self.run_probe(self.platform.native(self.platform.fixture('crash')),
                             extra_env={'ASAN_OPTIONS': asan})
        self.assertEqual(run.stdout, b'', run)
        # The fault's own status, every time: SIGSEGV on Linux; on Windows the
        # access violation's code, whose low byte is what Wine's exit status
        # keeps. No debugger dump or error dialog comes in between.
        self.assertEqual(run.status, 0xC0000005 & 0xFF if self.platform.windows
                         else -signal.SIGSEGV, run)
        self.assertEqual(run.stderr, b'', run)
        self.assertEqual(run.log[-2:], V2_CLASS_CALLS, run)

    def test_step_channel_variable_alone_changes_nothing(self):
        """Run by hand, the probe writes the same bytes and calls the module
        alike whether the variable is unset, empty or names no usable
        channel: nothing open, a standard stream, not a number."""
        module = self.platform.native(self.platform.fixture('v2'))
        plain = self.run_probe(module, extra_env={'VSTCENSUS_STEP_CHANNEL': None})
        self.assertReport(plain, V2_DOCUMENT, V2_CLASS_CALLS, ['factory2', 'factory'])
        for value in ['', '0', '1', '2', '4', '77', '-4', '4x', ' 4', 'junk',
                      '99999999999999999999999']:
            run = self.run_probe(module, extra_env={'VSTCENSUS_STEP_CHANNEL': value})
            self.assertEqual((run.stdout, run.stderr, run.status, run.log),
                             (plain.stdout, plain.stderr, plain.status, plain.log), value)

    def test_step_channel_holds_the_last_step(self):
        """Given shared memory of the step area's size (128 bytes), the probe
        leaves its last step there; a wrong size is no channel."""
        if self.platform.windows:
            self.skipTest('a handle cannot be handed to a Windows program from here')
        for size, expected in [(128, b'release'), (127, b''), (64, b''), (4096, b'')]:
            area = os.memfd_create('steps')
            os.ftruncate(area, size)
            channel = os.dup2(area, 9)  # the same number whatever this process has open
            try:
                run = self.run_probe(self.platform.native(self.platform.fixture('v2')),
                                     extra_env={'VSTCENSUS_STEP_CHANNEL': str(channel)},
                                     pass_fds=(channel,))
            finally:
                os.close(channel)
            self.assertReport(run, V2_DOCUMENT, V2_CLASS_CALLS, ['factory2', 'factory'])
            content = os.pread(area, size, 0)
            os.close(area)
            if expected:
                slot = 4 + content[0] * 62
                self.assertEqual(content[slot:content.index(b'\0', slot)], expected, size)
            else:
                self.assertEqual(content, bytes(size), size)


HOST_CHECK_DOCUMENT = b'{"vendor":"host check","classes":[]}'


def program_manifest(path):
    """The manifest a Windows program carries (resource type 24, ID 1), or
    None: read from the PE file's resource tree."""
    with open(path, 'rb') as f:
        image = f.read()
    u16 = lambda at: struct.unpack_from('<H', image, at)[0]
    u32 = lambda at: struct.unpack_from('<I', image, at)[0]
    pe = u32(0x3C)
    sections, optional_size = u16(pe + 6), u16(pe + 20)
    optional = pe + 24
    if u16(optional) != 0x20B:
        return None  # not a 64-bit program
    resources_rva = u32(optional + 112 + 2 * 8)  # data directory 2
    if resources_rva == 0:
        return None  # no resources at all

    def offset(rva):
        for i in range(sections):
            header = optional + optional_size + 40 * i
            start, size, raw = u32(header + 12), u32(header + 16), u32(header + 20)
            if start <= rva < start + size:
                return raw + rva - start
        raise ValueError('RVA %#x in no section' % rva)

    root = offset(resources_rva)

    def entry(directory, wanted):
        """The entry `wanted` of a resource directory (None: the first)."""
        count = u16(directory + 12) + u16(directory + 14)
        for i in range(count):
            name, target = u32(directory + 16 + 8 * i), u32(directory + 20 + 8 * i)
            if wanted is None or name == wanted:
                return root + (target & 0x7FFFFFFF)
        return None

    level = root
    for wanted in (24, 1, None):  # type, name, language
        level = entry(level, wanted)
        if level is None:
            return None
    data_rva, size = u32(level), u32(level + 4)
    return image[offset(data_rva):offset(data_rva) + size]


class WindowsHost(ProbeTestCase):
    """The process a module meets in the probe is the one a Windows host gives
    it, and what real Windows modules do to it cannot turn a crash into a
    hang (tests/fixtures/windows_host.cpp)."""

    def setUp(self):
        super().setUp()
        if not self.platform.windows:
            self.skipTest('Windows modules')

    def host_fixture(self, variant):
        return os.path.join(self.platform.fixtures, 'host_%s.dll' % variant)

    def test_init_runs_in_a_com_apartment_with_dialogs_off(self):
        run = self.run_probe(self.platform.native(self.host_fixture('environment')))
        self.assertEqual(run.stdout, self.line(HOST_CHECK_DOCUMENT), run)
        # Critical-error, crash and missing-file dialogs all off.
        self.assertEqual(run.log, ['apartment sta', 'errormode 0x8003'], run)

    def test_library_loaded_late_is_found_beside_the_module(self):
        bundle = os.path.join(self.tmp, 'Late.vst3')
        module_folder = os.path.join(bundle, 'Contents', 'x86_64-win')
        os.makedirs(module_folder)
        shutil.copyfile(self.host_fixture('late_library'), os.path.join(module_folder, 'Late.vst3'))
        shutil.copyfile(os.path.join(self.platform.fixtures, 'fake_dependency.dll'),
                        os.path.join(module_folder, 'fake_dependency.dll'))
        run = self.run_probe(self.platform.native(bundle))
        self.assertEqual(run.stdout, self.line(HOST_CHECK_DOCUMENT), run)
        self.assertEqual(run.log, ['late load ok'], run)

    def test_crashes_end_as_crashes_with_their_code(self):
        # The exit status keeps the low byte of the code under Wine.
        cases = [
            # variant, code: a module's own filter that passes the fault on,
            # after it reset the error mode, must not get it
            ('own_filter', 0xC0000005),
            ('fail_fast', 0xC0000409),
            ('abort', 3),
        ]
        for variant, code in cases:
            with self.subTest(variant=variant):
                run = self.run_probe(self.platform.native(self.host_fixture(variant)))
                self.assertEqual(run.stdout, b'', run)
                self.assertEqual(run.status, code & 0xFF, run)
                self.assertEqual(run.stderr, b'', run)  # no debugger came in between
                self.assertNotIn('module filter', run.log, run)

    def test_output_through_the_shared_ucrt_goes_to_stderr(self):
        """An MSVC /MD module prints through ucrtbase, which took the
        process's standard output when it started, before the probe kept it
        for the documents; to a file and to a pipe alike."""
        for to_file in (True, False):
            with self.subTest(stdout_to_file=to_file):
                run = self.run_probe(self.platform.native(self.host_fixture('ucrt_stdout')),
                                     stdout_to_file=to_file)
                self.assertEqual(run.stdout, self.line(HOST_CHECK_DOCUMENT), run)
                self.assertEqual(run.status, 0, run)
                self.assertEqual(run.log, ['fputs 0 fflush 0 write 10'], run)
                self.assertIn(b'ucrt stdout', run.stderr, run)
                self.assertIn(b'ucrt fd 1', run.stderr, run)

    def test_a_child_inheriting_every_handle_cannot_reach_the_documents(self):
        shutil.copyfile(self.host_fixture('inherit'), os.path.join(self.tmp, 'inherit.dll'))
        shutil.copyfile(os.path.join(self.platform.fixtures, 'handle_writer.exe'),
                        os.path.join(self.tmp, 'handle_writer.exe'))
        for to_file in (True, False):
            with self.subTest(stdout_to_file=to_file):
                run = self.run_probe(self.platform.native(os.path.join(self.tmp, 'inherit.dll')),
                                     stdout_to_file=to_file)
                self.assertEqual(run.stdout, self.line(HOST_CHECK_DOCUMENT), run)
                self.assertEqual(run.status, 0, run)
                # It did write: to the standard error it was handed, at least.
                self.assertEqual(run.log, ['writer wrote'], run)
                self.assertIn(b'handle writer was here', run.stderr, run)

    def test_both_programs_carry_the_manifest(self):
        namespaces = {
            'asm': 'urn:schemas-microsoft-com:asm.v1',
            'compat': 'urn:schemas-microsoft-com:compatibility.v1',
            'asm3': 'urn:schemas-microsoft-com:asm.v3',
            'ws2016': 'http://schemas.microsoft.com/SMI/2016/WindowsSettings',
        }
        census = os.path.join(os.path.dirname(self.platform.probe), 'vstcensus.exe')
        for program in (self.platform.probe, census):
            with self.subTest(program=os.path.basename(program)):
                manifest = program_manifest(program)
                self.assertIsNotNone(manifest, 'no manifest resource')
                root = ElementTree.fromstring(manifest)
                supported = {e.get('Id') for e in root.iterfind(
                    'compat:compatibility/compat:application/compat:supportedOS', namespaces)}
                self.assertIn('{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}', supported)  # 10 and 11
                self.assertIn('{1f676c76-80e1-4239-95bb-83d0f6d0da78}', supported)  # 8.1
                controls = [(e.get('name'), e.get('version')) for e in root.iterfind(
                    'asm:dependency/asm:dependentAssembly/asm:assemblyIdentity', namespaces)]
                self.assertEqual(controls, [('Microsoft.Windows.Common-Controls', '6.0.0.0')])
                long_paths = root.find('asm3:application/asm3:windowsSettings/ws2016:longPathAware',
                                       namespaces)
                self.assertEqual(long_paths.text if long_paths is not None else None, 'true')

    def test_module_file_named_exactly(self):
        """A name without an extension gains none; a name ending in a dot, and
        a path past 260 characters, are taken as written."""
        deep = os.path.join(self.tmp, *(['folder with a long name %02d' % i for i in range(12)]))
        cases = [
            ('no extension', self.tmp, 'Plugin'),
            ('ending in a dot', self.tmp, 'Plugin.vst3.'),
            ('past 260 characters', deep, 'Plugin.vst3'),
        ]
        for description, folder, name in cases:
            with self.subTest(description):
                os.makedirs(folder, exist_ok=True)
                module = os.path.join(folder, name)
                shutil.copyfile(self.platform.fixture('v2'), module)
                if name == 'Plugin':
                    # What the loader would take instead, were ".dll" appended.
                    shutil.copyfile(self.platform.fixture('basic'), module + '.dll')
                run = self.run_probe(self.platform.native(module))
                self.assertEqual(run.stdout, self.line(V2_DOCUMENT), run)
                self.assertEqual(run.status, 0, run)


def main():
    global PLATFORM
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('--probe', required=True)
    parser.add_argument('--fixtures', required=True)
    parser.add_argument('--example', required=True)
    parser.add_argument('--platform', choices=['windows', 'linux'], required=True)
    parser.add_argument('--runner', default='')
    args, rest = parser.parse_known_args()
    PLATFORM = Platform(args)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == '__main__':
    main()
