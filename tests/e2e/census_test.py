#!/usr/bin/env python3
"""End-to-end tests: the built vstcensus program on a folder of fake plug-in
modules (see tests/fixtures/fake_plugin.cpp), and natively on the real
plug-ins installed in /usr/lib/vst3.

    census_test.py --census CENSUS --fixtures DIR --example BUNDLE --child CHILD \
        --platform windows|linux [--runner wine] [unittest arguments]
"""
import argparse
import json
import os
import random
import re
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time
import unicodedata
import unittest

import wine_start

PLATFORM = None  # set by main()
SANITIZED = False  # the programs run under AddressSanitizer


def probe_time_limit(argv):
    """Seconds for each probe: the hanging module's cost per full scan, and
    what a module that does not hang must finish within however busy the
    machine is. A native probe of a fixture ends in milliseconds when the
    machine is quiet, but with the machine's two cores shared by twenty
    processes it took over a second, and a Wine process start alone took
    over 3 s."""
    given = argv.index('--platform') + 1 if '--platform' in argv else len(argv)
    if argv[given:given + 1] == ['windows'] or '--platform=windows' in argv:
        return '10'
    return '6' if '--sanitized' in argv else '4'


# Read from the command line when the module is imported, as every script
# here imports it before main() parses the arguments.
TIME_LIMIT = probe_time_limit(sys.argv)

# What a scan of the fixture folder gives, by module name. The link to the
# bundle and the folder inside the bundle are not modules of their own.
EXPECTED = {
    'Example.vst3': 'ok',
    'good.vst3': 'ok',
    'basic.vst3': 'ok',
    'nullfactory.vst3': 'factory',
    'nofactory.vst3': 'nofactory',
    'crash.vst3': 'crashed',
    'hang.vst3': 'timeout',
    'notamodule.vst3': 'load',
    'noisy.vst3': 'ok',
}


class Platform:
    def __init__(self, args):
        self.name = args.platform
        self.census = os.path.abspath(args.census)
        self.fixtures = os.path.abspath(args.fixtures)
        self.example = os.path.abspath(args.example)
        self.child = os.path.abspath(args.child)
        self.runner = [args.runner] if args.runner else []
        self.windows = self.name == 'windows'
        self.module_suffix = '.dll' if self.windows else '.so'

    def native(self, path):
        """The path as the census should be given it: Wine maps / to drive Z:."""
        if not self.windows or not os.path.isabs(path):
            return path
        return 'Z:' + path.replace('/', '\\')

    def fixture(self, variant):
        return os.path.join(self.fixtures, 'fake_%s%s' % (variant, self.module_suffix))

    def shell_quoted(self, name):
        """A name as the census writes it in a command to paste: in double
        quotes for cmd.exe and PowerShell, else in single quotes."""
        if self.windows:
            return '"%s"' % name
        return "'%s'" % name.replace("'", "'\\''")


def load_json(path):
    with open(path) as f:
        return json.load(f)


def cache_entries(path):
    """The rows of a cache database as {size, modified, kind, result}, the
    result with its document, as a host reads them (read-only)."""
    import sqlite3
    import urllib.parse
    db = sqlite3.connect('file:%s?mode=ro' % urllib.parse.quote(os.path.abspath(path)), uri=True)
    try:
        rows = db.execute('SELECT size, modified, kind, result, document FROM modules'
                          ' ORDER BY key').fetchall()
    finally:
        db.close()
    entries = []
    for size, modified, kind, result, document in rows:
        result = json.loads(result)
        result['document'] = document
        entries.append({'size': size, 'modified': modified, 'kind': kind, 'result': result})
    return entries


def processes_mentioning(text):
    """The command lines of the running processes that contain `text`."""
    found = []
    for pid in filter(str.isdigit, os.listdir('/proc')):
        try:
            with open('/proc/%s/cmdline' % pid, 'rb') as f:
                command = f.read().replace(b'\0', b' ').decode('utf-8', 'replace')
        except OSError:
            continue  # ended meanwhile
        if text in command:
            found.append(command)
    return found


def wait_for_processes(case, texts, seconds=60):
    """Until a process mentioning each of `texts` runs: the order a test
    needs, seen rather than guessed from a pause. The bound is only there to
    fail a census that never starts them."""
    deadline = time.monotonic() + seconds
    while not all(processes_mentioning(text) for text in texts):
        case.assertLess(time.monotonic(), deadline, 'never started: %r' % texts)
        time.sleep(0.02)


def start_first(path, others):
    """Pads the module at `path` with zeros past the size of each of `others`:
    with more than one job the census starts the largest files first, and a
    loader reads no further than the file's headers say."""
    largest = max(os.path.getsize(other) for other in others)
    with open(path, 'ab') as module:
        module.write(b'\0' * max(0, largest + 4096 - os.path.getsize(path)))


def wait_for_calls(case, prefix, count, seconds=60):
    """Until the fixture modules have logged `count` calls starting with
    `prefix` (from now on: the log is read as it goes): a module's own word
    that it got there, rather than a pause."""
    deadline = time.monotonic() + seconds
    seen = []
    while sum(call.startswith(prefix) for call in seen) < count:
        case.assertLess(time.monotonic(), deadline, ('never logged', prefix, count, seen))
        seen += case.calls_logged()
        time.sleep(0.02)
    return seen


def kill_processes_mentioning(text):
    """Ends what a killed census left running (its probes are in groups of
    their own and outlive it)."""
    for pid in filter(str.isdigit, os.listdir('/proc')):
        try:
            with open('/proc/%s/cmdline' % pid, 'rb') as f:
                if text.encode() in f.read():
                    os.kill(int(pid), signal.SIGKILL)
        except OSError:
            pass  # ended meanwhile


def deep_folder(top, depth=300):
    """An open descriptor of a folder `depth` folders below `top` (14 bytes
    a name: 4,500 bytes at 300, past PATH_MAX), made and reached one folder
    at a time, since no path reaches it."""
    folder = os.open(top, os.O_RDONLY)
    for _ in range(depth):
        os.mkdir('d' * 14, dir_fd=folder)
        inner = os.open('d' * 14, os.O_RDONLY, dir_fd=folder)
        os.close(folder)
        folder = inner
    return folder


def dropped_by_wine(run):
    return wine_start.dropped_by_wine(run.status, run.stdout, run.stderr)


def base_name(path):
    return re.split(r'[\\/]', path)[-1]


# The table's width where standard output is no terminal, as in these tests.
TABLE_WIDTH = 80


def columns(text):
    """The columns a terminal gives the text: wide and full-width
    characters two, combining marks none."""
    return sum(0 if unicodedata.combining(c) else
               2 if unicodedata.east_asian_width(c) in 'WF' else 1 for c in text)


def too_wide(text, width=TABLE_WIDTH):
    """The lines of a table wider than `width` that are more than one word
    past their indent and their label ("why: "): none where the table fits,
    since a single word is never cut."""
    wide = []
    for line in text.splitlines():
        if columns(line) <= width:
            continue
        # A command to paste, in backquotes, is one word: it is never broken,
        # and a name in it may hold backquotes of its own.
        words = re.findall(r'`.*`\S*|\S+', line)
        if words and words[0].endswith(':'):
            words = words[1:]
        if len(words) > 1:
            wide.append(line)
    return wide


def table_rows(text):
    """A table's module rows, as its lines: indented by two under a folder's
    heading ("/usr/lib/vst3:"), the column headings left out. The table ends
    at the first line of no indent that is no heading."""
    rows, in_group = [], False
    for line in text.splitlines():
        if not line.startswith(' '):
            in_group = line.endswith(':')
        elif in_group and not line.startswith('   ') and line.split()[:1] != ['MODULE']:
            rows.append(line)
    return rows


def sentence(text):
    """Lines wrapped at the width joined again: one sentence, as written."""
    return ' '.join(text.split())


class Run:
    def __init__(self, status, stdout, stderr):
        self.status = status
        self.stdout = stdout
        self.stderr = stderr

    def json(self):
        try:
            return json.loads(self.stdout)
        except ValueError as error:
            # The run itself says why its output is no document.
            raise AssertionError('%s\n%r' % (error, self)) from None

    def lines(self):
        """The result lines of --jsonl output, each {"type":"module",...}."""
        lines = self.all_lines()
        assert all(line.get('type') == 'module' for line in lines), self
        return lines

    def json_lines(self):
        """Every line of --jsonl output parsed; a run whose output is short
        or damaged fails with its status and standard error, which say why."""
        try:
            parsed = [json.loads(line) for line in self.stdout.splitlines()]
        except ValueError as error:
            raise AssertionError('%s\n%r' % (error, self)) from None
        if len(parsed) < 2:
            raise AssertionError('no start and end line\n%r' % self)
        return parsed

    def all_lines(self):
        """The lines of --jsonl output between the start line and the end
        line, which are always there."""
        start, *lines, end = self.json_lines()
        assert start.get('type') == 'start', self
        assert end.get('type') == 'end', self
        return lines

    def start_line(self):
        return self.json_lines()[0]

    def end_line(self):
        return self.json_lines()[-1]

    def __repr__(self):
        return 'status=%r\nstdout=%r\nstderr=%r' % (self.status, self.stdout[:3000],
                                                     self.stderr[:3000])


class CensusTestCase(unittest.TestCase):
    maxDiff = None

    def setUp(self):
        self.platform = PLATFORM
        self.tmp = tempfile.mkdtemp(prefix='vstcensus-census-')
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.log = os.path.join(self.tmp, 'calls.log')
        self.log_read = 0
        self.cache_home = os.path.join(self.tmp, 'cache-home')
        self.default_cache = os.path.join(self.cache_home, 'vstcensus', 'cache')

    def environment(self, **extra):
        """The census's environment: its default cache in this test's own
        folder (never the user's), which a test reads as self.default_cache."""
        env = dict(os.environ)
        env.pop('VSTCENSUS_PROBE', None)  # the probe beside the census under test
        env.update(WINEDEBUG=wine_start.WINE_DEBUG, LANG='C.UTF-8',
                   FAKE_PLUGIN_LOG=self.platform.native(self.log),
                   XDG_CACHE_HOME=self.cache_home,
                   VSTCENSUS_CACHE_HOME=self.platform.native(self.cache_home))
        env.update(extra)
        return env

    # The tests written before the census had a default cache mean a run
    # without one, and get --no-cache unless they name a cache or a cache
    # command themselves; a test of the default cache says so here.
    uses_default_cache = False

    def command(self, *args):
        chosen = {'--cache', '--no-cache', '--rescan', '--blocked', '--unblock'}
        if not self.uses_default_cache and not chosen & set(args):
            args = ('--no-cache',) + args
        return self.platform.runner + [self.platform.census] + list(args)

    def run_census(self, *args, env=None, cwd=None, wrapper=(), timeout=300, stdin=None):
        run = self.run_census_once(*args, env=env, cwd=cwd, wrapper=wrapper, timeout=timeout,
                                   stdin=stdin)
        if self.platform.runner and dropped_by_wine(run):
            # Wine itself, not the census, failed to run the program (seen
            # now and then when many Wine programs start at once): tried
            # once more, and said, so that a run that needed it is known.
            print('\nWine dropped the census at its start; tried once more:\n%r' % run,
                  file=sys.stderr)
            run = self.run_census_once(*args, env=env, cwd=cwd, wrapper=wrapper, timeout=timeout,
                                       stdin=stdin)
        return run

    def run_census_once(self, *args, env=None, cwd=None, wrapper=(), timeout=300, stdin=None):
        # Files, not pipes: a wineserver started by the run inherits the
        # descriptors and holds them open after the census has gone.
        out_path = os.path.join(self.tmp, 'stdout')
        err_path = os.path.join(self.tmp, 'stderr')
        in_path = os.path.join(self.tmp, 'stdin')
        with open(in_path, 'wb') as given:
            given.write(stdin or b'')
        with open(out_path, 'wb') as out, open(err_path, 'wb') as err, \
                open(in_path, 'rb') as given:
            status = subprocess.run(list(wrapper) + self.command(*args),
                                    stdin=subprocess.DEVNULL if stdin is None else given,
                                    stdout=out, stderr=err,
                                    env=env or self.environment(), cwd=cwd,
                                    timeout=timeout).returncode
        with open(out_path, 'rb') as out, open(err_path, 'rb') as err:
            return Run(status, out.read().decode('utf-8', 'surrogateescape'),
                       err.read().decode('utf-8', 'replace'))

    def table_modules(self, fixture, variants):
        """A folder with a copy of each module of a fixture built from a
        table (tests/fixtures: FIXTURE_VARIANT), named VARIANT.vst3."""
        plugins = os.path.join(self.tmp, 'plugins')
        os.makedirs(plugins, exist_ok=True)
        for variant in variants:
            shutil.copyfile(os.path.join(self.platform.fixtures,
                                         '%s_%s%s' % (fixture, variant, self.platform.module_suffix)),
                            os.path.join(plugins, variant + '.vst3'))
        return plugins

    def calls_logged(self):
        """The module calls logged since the last look. The log is read on
        from where the last look ended, never removed: modules still running
        append to it, and a line written between a read and a removal would
        be lost. A line still being written waits for the next look."""
        if not os.path.exists(self.log):
            return []
        with open(self.log, 'rb') as f:
            f.seek(self.log_read)
            text = f.read()
        whole = text[:text.rfind(b'\n') + 1]
        self.log_read += len(whole)
        return whole.decode('utf-8', 'replace').splitlines()

    def make_plugins(self, hanging=True):
        """The fixture folder: good modules, failing ones, a bundle, a plain
        module file, a file that is no module, a link to the bundle, and files
        that are not named like modules. Without `hanging`, no module hangs:
        an uncached scan then costs no time limit."""
        plugins = os.path.join(self.tmp, 'plugins')
        os.makedirs(os.path.join(plugins, 'sub', 'deeper'))
        modules = [('good.vst3', 'v2'), ('basic.vst3', 'basic'),
                   ('nullfactory.vst3', 'null_factory'), ('nofactory.vst3', 'nofactory'),
                   ('crash.vst3', 'crash'), ('sub/deeper/noisy.vst3', 'noisy')]
        if hanging:
            modules.append(('hang.vst3', 'hang'))
        for name, variant in modules:
            shutil.copyfile(self.platform.fixture(variant), os.path.join(plugins, name))
        shutil.copytree(self.platform.example, os.path.join(plugins, 'Example.vst3'))
        os.symlink(os.path.join(plugins, 'Example.vst3'), os.path.join(plugins, 'Link.vst3'))
        os.symlink(plugins, os.path.join(plugins, 'sub', 'loop'))
        with open(os.path.join(plugins, 'notamodule.vst3'), 'w') as f:
            f.write('not a module\n')
        with open(os.path.join(plugins, 'readme.txt'), 'w') as f:
            f.write('not even named like one\n')
        return plugins

    def statuses(self, results):
        return {base_name(r['path']): r['status'] for r in results}

    def as_nobody(self):
        """Runs as an ordinary user, for whom a locked folder is locked."""
        if os.geteuid() != 0:
            return ()
        setpriv = shutil.which('setpriv')
        if not setpriv:
            self.skipTest('running as root and setpriv is missing')
        os.chmod(self.tmp, 0o755)
        wrapper = (setpriv, '--reuid=65534', '--regid=65534', '--clear-groups')
        # A checkout in a private folder (mktemp -d makes one) holds a build
        # that user cannot run.
        if subprocess.run(list(wrapper) + ['test', '-x', self.platform.census]).returncode != 0:
            self.skipTest('the build is in a folder that the user nobody cannot reach')
        return wrapper

    def scan(self, plugins, *options):
        return self.run_census('--timeout', TIME_LIMIT, '--json', *options,
                               self.platform.native(plugins))


class Scan(CensusTestCase):
    def test_each_module_once_with_its_status(self):
        plugins = self.make_plugins()
        started = time.monotonic()
        run = self.scan(plugins, '--jobs', '3')
        self.assertLess(time.monotonic() - started, 120, 'the hanging module held the scan up')
        self.assertEqual(run.status, 1, run)
        results = run.json()['modules']
        self.assertEqual(self.statuses(results), EXPECTED, run)
        self.assertEqual(len(results), len(EXPECTED), run)

        by_name = {base_name(r['path']): r for r in results}
        example = by_name['Example.vst3']
        self.assertEqual(example['document']['vendor'], 'vstcensus example')
        self.assertEqual([c['name'] for c in example['document']['classes']],
                         ['Example Gain', 'Example Gain Controller'])
        self.assertEqual(example['exit'], 0)
        self.assertFalse(example['cached'])
        self.assertEqual(by_name['nullfactory.vst3']['document'], {'error': 'factory'})
        self.assertEqual(by_name['nullfactory.vst3']['exit'], 1)
        self.assertIsNone(by_name['hang.vst3']['document'])
        self.assertGreaterEqual(by_name['hang.vst3']['seconds'], float(TIME_LIMIT) * 0.9)
        crash = by_name['crash.vst3']
        if self.platform.windows:
            self.assertEqual(crash['exit'], 0xC0000005, crash)
        else:
            self.assertEqual(crash['signal'], signal.SIGSEGV, crash)
        # What the module printed reached the probe's standard error, not its
        # document.
        self.assertIn('noisy raw: GetPluginFactory', by_name['noisy.vst3']['stderr'])
        self.assertEqual(len(by_name['noisy.vst3']['document']['classes']), 2)

    def test_all_good_modules_exit_0(self):
        plugins = os.path.join(self.tmp, 'good')
        os.makedirs(plugins)
        shutil.copytree(self.platform.example, os.path.join(plugins, 'Example.vst3'))
        shutil.copyfile(self.platform.fixture('basic'), os.path.join(plugins, 'b.vst3'))
        run = self.scan(plugins)
        self.assertEqual(run.status, 0, run)
        self.assertEqual(self.statuses(run.json()['modules']),
                         {'Example.vst3': 'ok', 'b.vst3': 'ok'})

    def test_paths_named_one_by_one(self):
        """A module file of any name, a bundle, and the same module twice."""
        plugins = self.make_plugins()
        plain = self.platform.fixture('v2')
        bundle = os.path.join(plugins, 'Example.vst3')
        run = self.run_census('--json', *[self.platform.native(p) for p in
                                          [plain, bundle, os.path.join(plugins, 'Link.vst3'),
                                           plain]])
        self.assertEqual(run.status, 0, run)
        results = run.json()['modules']
        self.assertEqual([base_name(r['path']) for r in results],
                         [os.path.basename(plain), 'Example.vst3'], run)

    def test_a_crash_or_hang_costs_only_its_probe(self):
        plugins = os.path.join(self.tmp, 'plugins')
        os.makedirs(plugins)
        for i in range(3):
            shutil.copyfile(self.platform.fixture('hang'), os.path.join(plugins, 'h%d.vst3' % i))
            shutil.copyfile(self.platform.fixture('crash'), os.path.join(plugins, 'c%d.vst3' % i))
            shutil.copyfile(self.platform.fixture('v2'), os.path.join(plugins, 'g%d.vst3' % i))
        run = self.run_census('--timeout', TIME_LIMIT, '--jobs', '2', '--json',
                              self.platform.native(plugins))
        self.assertEqual(run.status, 1, run)
        counts = {}
        for result in run.json()['modules']:
            counts[result['status']] = counts.get(result['status'], 0) + 1
        self.assertEqual(counts, {'timeout': 3, 'crashed': 3, 'ok': 3}, run)


class Output(CensusTestCase):
    def test_jsonl_lines_each_parse(self):
        plugins = self.make_plugins()
        run = self.run_census('--timeout', TIME_LIMIT, '--jsonl', self.platform.native(plugins))
        self.assertEqual(run.status, 1, run)
        lines, closing = run.lines(), run.end_line()
        self.assertEqual(self.statuses(lines), EXPECTED, run)
        self.assertEqual(len(lines), len(EXPECTED), run)
        self.assertEqual(run.start_line()['found'], len(EXPECTED), run)
        for line in lines:
            failed = {'reason', 'detail', 'step'} if line['status'] != 'ok' else set()
            self.assertEqual(set(line) - {'exit', 'signal', 'stderrCut', 'conflicts',
                                          'fileBytes', 'change', 'next'},
                             {'type', 'path', 'status', 'seconds', 'limit', 'measured',
                              'document', 'stderr', 'cached', 'file', 'size', 'modified'} |
                             failed, line)
            self.assertEqual(line['limit'], float(TIME_LIMIT))
            self.assertRegex(line['measured'], r'^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$')
        # The lines come as the modules finish, in whatever order a loaded
        # machine gives, so only the end line, written once every module is
        # in, holds the conflicts. Copies of one fixture declare the same
        # classes.
        declared = {base_name(p) for group in closing['conflicts'] for p in group['modules']}
        self.assertEqual(declared, {'noisy.vst3', 'good.vst3', 'basic.vst3'}, run)

    def test_table(self):
        plugins = os.path.join(self.tmp, 'plugins')
        os.makedirs(plugins)
        shutil.copytree(self.platform.example, os.path.join(plugins, 'Example.vst3'))
        shutil.copyfile(self.platform.fixture('null_factory'), os.path.join(plugins, 'n.vst3'))
        run = self.run_census(self.platform.native(plugins))
        self.assertEqual(run.status, 1, run)
        rows = run.stdout.splitlines()
        # Under the folder searched, each module by its name there: the
        # plug-in it holds (its controller class is no plug-in of its own),
        # its type, version and vendor.
        self.assertEqual(rows[0], self.platform.native(plugins) + ':', run)
        self.assertEqual(rows[1].split(),
                         ['MODULE', 'PLUG-IN', 'TYPE', 'VERSION', 'VENDOR', 'STATUS'], run)
        self.assertEqual(rows[2].split(),
                         ['Example.vst3', 'Example', 'Gain', 'effect', '1.0.0', 'vstcensus',
                          'example', 'ok'], run)
        self.assertEqual(rows[3].split(), ['n.vst3', '-', '-', '-', '-', 'factory'], run)
        self.assertTrue(rows[4].startswith('    why: The plug-in refused to start: its '
                                           'GetPluginFactory gave no factory'), run)
        self.assertEqual(rows[-2], '2 modules: 1 factory, 1 ok', run)
        self.assertEqual(too_wide(run.stdout), [], run)
        self.assertEqual(run.stderr, '', 'no progress line when stderr is no terminal')

    def test_nothing_found(self):
        run = self.run_census('--json', self.platform.native(self.tmp))
        self.assertEqual(run.status, 0, run)
        self.assertEqual(run.json()['modules'], [])


class Findings(CensusTestCase):
    """What is said beyond the status: class IDs declared twice, a factory
    with no classes, and why a module failed, kept with its cached result."""

    def test_one_class_id_in_two_modules_is_a_conflict_but_a_link_is_not(self):
        plugins = os.path.join(self.tmp, 'plugins')
        os.makedirs(os.path.join(plugins, 'old'))
        shutil.copyfile(self.platform.fixture('v2'), os.path.join(plugins, 'new.vst3'))
        shutil.copyfile(self.platform.fixture('v2'), os.path.join(plugins, 'old', 'old.vst3'))
        shutil.copytree(self.platform.example, os.path.join(plugins, 'Example.vst3'))
        os.symlink(os.path.join(plugins, 'Example.vst3'), os.path.join(plugins, 'Alias.vst3'))
        os.symlink(os.path.join(plugins, 'new.vst3'), os.path.join(plugins, 'same.vst3'))
        target = self.platform.native(plugins)
        ids = {'0123456789ABCDEFFEDCBA9876543210', 'DEADBEEF0BADF00D123456789ABCDEF0'}

        run = self.run_census('--json', target)
        self.assertEqual(run.status, 0, run)
        modules = {base_name(m['path']): m for m in run.json()['modules']}
        self.assertEqual(set(modules), {'new.vst3', 'old.vst3', 'Example.vst3'}, run)
        self.assertNotIn('conflicts', modules['Example.vst3'], run)
        # Each module points to the ID's entry, which names the modules once.
        for name in ['new.vst3', 'old.vst3']:
            self.assertEqual(sorted(modules[name]['conflicts'], key=lambda c: c['cid']),
                             [{'cid': i, 'declarations': 1} for i in sorted(ids)], run)
        entries = run.json()['conflicts']
        self.assertEqual(sorted(c['cid'] for c in entries), sorted(ids), run)
        for conflict in entries:
            self.assertEqual(sorted(base_name(p) for p in conflict['modules']),
                             ['new.vst3', 'old.vst3'], run)
            self.assertEqual(conflict['declarations'], 2, run)

        lines = self.run_census('--jsonl', target)
        self.assertEqual(lines.end_line()['conflicts'], entries, lines)

        # Two installs of one plug-in, in words: its processor's and its
        # controller's IDs both, in one sentence.
        table = self.run_census(target).stdout
        rows = table.splitlines()
        # Both under the one folder searched: named by their paths.
        self.assertIn(sentence(
            'Fake Synth 1.2.3 in %s and 1.2.3 in %s declare the same plug-in; a host loads only '
            'one of them.' % (self.platform.native(os.path.join(plugins, 'new.vst3')),
                              self.platform.native(os.path.join(plugins, 'old', 'old.vst3')))),
            sentence(table), table)
        self.assertEqual(sentence(table).count('declare the same'), 1, table)
        self.assertEqual(rows[-2], '3 modules: 3 ok', rows)
        self.assertTrue(rows[-1].startswith('searched: '), rows)

    def test_a_factory_with_no_classes_is_ok_with_a_note(self):
        plugins = os.path.join(self.tmp, 'plugins')
        os.makedirs(plugins)
        shutil.copyfile(self.platform.fixture('count_zero'), os.path.join(plugins, 'empty.vst3'))
        run = self.run_census('--json', self.platform.native(plugins))
        self.assertEqual(run.status, 0, run)
        [module] = run.json()['modules']
        self.assertEqual(module['status'], 'ok', run)
        self.assertEqual(module['document']['classes'], [], run)
        self.assertEqual(len(module['notes']), 1, run)
        self.assertIn('no classes', module['notes'][0], run)
        self.assertNotIn('reason', module, run)
        rows = self.run_census(self.platform.native(plugins)).stdout.splitlines()
        self.assertTrue(rows[3].startswith('    note: ') and 'no classes' in rows[3], rows)

    def test_why_stays_with_a_blocked_module(self):
        plugins = os.path.join(self.tmp, 'plugins')
        os.makedirs(plugins)
        shutil.copyfile(self.platform.fixture('crash'), os.path.join(plugins, 'crash.vst3'))
        shutil.copyfile(self.platform.fixture('hang'), os.path.join(plugins, 'hang.vst3'))
        cache = self.platform.native(os.path.join(self.tmp, 'cache.json'))
        first = self.scan(plugins, '--cache', cache)
        second = self.scan(plugins, '--cache', cache)
        before = {base_name(m['path']): m for m in first.json()['modules']}
        after = {base_name(m['path']): m for m in second.json()['modules']}
        self.assertEqual(before['crash.vst3']['reason'], 'crashed', first)
        self.assertEqual(before['hang.vst3']['reason'], 'timeout', first)
        self.assertIn('time limit of %s s' % TIME_LIMIT, before['hang.vst3']['detail'], first)
        for name in ('crash.vst3', 'hang.vst3'):
            self.assertTrue(after[name]['cached'], second)
            for member in ('reason', 'detail', 'step'):
                self.assertEqual(after[name].get(member), before[name].get(member), second)
        rows = self.run_census('--timeout', TIME_LIMIT, '--cache', cache,
                               self.platform.native(plugins)).stdout
        self.assertIn(sentence('why: ' + before['crash.vst3']['detail']), sentence(rows))
        self.assertIn('timeout (cached)', rows)
        # What to do follows why, each command whole on a line after what
        # it does; JSON says the same in a sentence.
        self.assertIn('to try it again: `vstcensus --cache %s --unblock %s`' % (
            self.platform.shell_quoted(cache), self.platform.shell_quoted(
                self.platform.native(os.path.join(plugins, 'crash.vst3')))),
            after['crash.vst3']['next'])
        self.assertIn('`vstcensus --cache %s --unblock %s`' % (
            self.platform.shell_quoted(cache), self.platform.shell_quoted(
                self.platform.native(os.path.join(plugins, 'crash.vst3')))), rows)
        self.assertEqual(too_wide(rows), [], rows)


class Cache(CensusTestCase):
    def setUp(self):
        super().setUp()
        # Only the tests of blocking and time-outs need the hanging module,
        # which costs every uncached scan its time limit.
        self.plugins = self.make_plugins(hanging=False)
        self.expected = {n: s for n, s in EXPECTED.items() if n != 'hang.vst3'}
        self.cache = os.path.join(self.tmp, 'cache.json')

    def add_hanging_module(self):
        shutil.copyfile(self.platform.fixture('hang'), os.path.join(self.plugins, 'hang.vst3'))
        self.expected = EXPECTED

    def cached_scan(self, *options):
        return self.scan(self.plugins, '--cache', self.platform.native(self.cache), *options)

    def cached(self, run):
        return {base_name(r['path']): r['cached'] for r in run.json()['modules']}

    def touch(self, name):
        path = os.path.join(self.plugins, name)
        later = os.stat(path).st_mtime + 10
        os.utime(path, (later, later))

    def test_second_run_probes_nothing(self):
        first = self.cached_scan()
        self.assertEqual(first.status, 1, first)
        self.assertNotEqual(self.calls_logged(), [])
        self.assertEqual(sorted(e['result']['path'] for e in cache_entries(self.cache)),
                         sorted(r['path'] for r in first.json()['modules']))

        second = self.cached_scan()
        self.assertEqual(second.status, 1, second)
        self.assertEqual(self.calls_logged(), [], 'a module was probed again')
        self.assertEqual(set(self.cached(second).values()), {True})
        # Only the crash and the hang are the block list's; every result
        # keeps when it was measured.
        self.assertEqual({base_name(r['path']) for r in second.json()['modules']
                          if r.get('blocked')},
                         {name for name, status in self.statuses(second.json()['modules']).items()
                          if status in ('crashed', 'timeout')} | {'crash.vst3'}, second)
        self.assertFalse(any('blocked' in r for r in first.json()['modules']), first)
        # The first run met each module new, the second the same.
        self.assertEqual({r['change'] for r in first.json()['modules']}, {'new'})
        self.assertEqual({r['change'] for r in second.json()['modules']}, {'same'})
        # What to do next is the run's: a crash is skipped from now on, then
        # has been skipped.
        strip = lambda run: [dict(r, cached=None, blocked=None, change=None, next=None)
                             for r in run.json()['modules']]
        self.assertEqual(strip(second), strip(first))

    def test_touching_one_module_probes_only_it(self):
        self.cached_scan()
        self.touch('good.vst3')
        self.touch(os.path.join('Example.vst3', 'Contents', 'x86_64-win' if self.platform.windows
                                else 'x86_64-linux',
                                'Example.vst3' if self.platform.windows else 'Example.so'))
        run = self.cached_scan()
        flags = self.cached(run)
        self.assertEqual({name for name, cached in flags.items() if not cached},
                         {'good.vst3', 'Example.vst3'}, run)
        self.assertEqual(self.statuses(run.json()['modules']), self.expected)

    def test_blocked_until_updated_or_rescanned(self):
        self.add_hanging_module()
        self.cached_scan()
        self.calls_logged()
        blocked = self.cached_scan()
        self.assertTrue(self.cached(blocked)['crash.vst3'], blocked)
        self.assertTrue(self.cached(blocked)['hang.vst3'], blocked)
        self.assertEqual(self.calls_logged(), [], 'a blocked module was loaded again')

        # An update may mend a module: it is probed again.
        for name in ['crash.vst3', 'hang.vst3']:
            shutil.copyfile(self.platform.fixture('v2'), os.path.join(self.plugins, name))
            self.touch(name)
        updated = self.cached_scan()
        self.assertEqual({n for n, cached in self.cached(updated).items() if not cached},
                         {'crash.vst3', 'hang.vst3'}, updated)
        statuses = self.statuses(updated.json()['modules'])
        self.assertEqual((statuses['crash.vst3'], statuses['hang.vst3']), ('ok', 'ok'))

        rescanned = self.cached_scan('--rescan')
        self.assertEqual(set(self.cached(rescanned).values()), {False})
        again = self.cached_scan()
        self.assertEqual(set(self.cached(again).values()), {True})

    def test_a_time_out_is_tried_again_under_a_longer_limit_only(self):
        self.add_hanging_module()
        # A first run with a tiny limit times every module out.
        short = self.run_census('--timeout', '0.001', '--json', '--cache',
                                self.platform.native(self.cache),
                                self.platform.native(self.plugins))
        timed_out = {n for n, status in self.statuses(short.json()['modules']).items()
                     if status == 'timeout'}
        self.assertIn('hang.vst3', timed_out, short)
        self.assertGreater(len(timed_out), 1, short)
        for result in short.json()['modules']:
            self.assertEqual(result['limit'], 0.001)
        again = self.run_census('--timeout', '0.001', '--json', '--cache',
                                self.platform.native(self.cache),
                                self.platform.native(self.plugins))
        # Under the same limit a time-out stays blocked, unless the probe was
        # stopped before it reached the module (no step): the machine's doing.
        in_module = {base_name(r['path']) for r in short.json()['modules']
                     if r['status'] != 'timeout' or 'step' in r}
        flags = self.cached(again)
        self.assertEqual({n for n in flags if flags[n]}, in_module, again)

        longer = self.cached_scan()
        flags = self.cached(longer)
        timed_out = {n for n, status in self.statuses(again.json()['modules']).items()
                     if status == 'timeout'}
        self.assertEqual({n for n in flags if not flags[n]}, timed_out, longer)
        self.assertEqual(self.statuses(longer.json()['modules']), self.expected, longer)
        by_name = {base_name(r['path']): r for r in longer.json()['modules']}
        self.assertEqual(by_name['hang.vst3']['limit'], float(TIME_LIMIT))

    def test_a_module_stopped_while_loading_is_tried_again_alone(self):
        """An antivirus scan can hold a large module's load past the limit when
        many load at once: a probe stopped while loading is tried once more,
        alone, at the end of the run, and only then counts."""
        plugins = os.path.join(self.tmp, 'slow_load')
        os.makedirs(plugins)
        shutil.copyfile(self.platform.fixture('slow'), os.path.join(plugins, 'slow.vst3'))
        marker = os.path.join(self.tmp, 'scanned once')
        cases = [
            # what, the load's setting, the status, loads seen
            ('slow the first time only', {'FAKE_SLOW_LOAD_ONCE': self.platform.native(marker)},
             'factory', 2),
            ('slow every time', {}, 'timeout', 2),
        ]
        for what, extra, status, loads in cases:
            with self.subTest(what):
                if os.path.exists(self.cache):
                    os.remove(self.cache)
                env = self.environment(FAKE_SLOW_MS='0', FAKE_SLOW_LOAD_MS='8000', **extra)
                run = self.run_census('--timeout', '2', '--json', '--cache',
                                      self.platform.native(self.cache),
                                      self.platform.native(plugins), env=env)
                [result] = run.json()['modules']
                self.assertEqual(result['status'], status, run)
                self.assertEqual(self.calls_logged(), ['load'] * loads, run)
                if status == 'timeout':
                    self.assertEqual(result['step'], 'load', run)
                    self.assertIn('A second try, alone', result['detail'], run)
                    # Tried twice, it counts: the next run takes it from the cache.
                    again = self.run_census('--timeout', '2', '--json', '--cache',
                                            self.platform.native(self.cache),
                                            self.platform.native(plugins), env=env)
                    self.assertEqual(self.cached(again), {'slow.vst3': True}, again)
                    self.assertEqual(self.calls_logged(), [], again)

    def test_an_old_cache_of_an_earlier_format_is_kept_beside_and_a_full_scan(self):
        old = ('{"vstcensusCache":1,"probe":"0.1.0","modules":[\n'
               '{"size":1,"modified":1,"result":{"path":"%s","status":"crashed",'
               '"exit":5,"seconds":1,"document":null,"stderr":""}}]}\n'
               % json.dumps(self.platform.native(self.plugins))[1:-1])
        with open(self.cache, 'w') as f:
            f.write(old)
        run = self.cached_scan()
        self.assertIn('0 results taken into the new cache', run.stderr, run)
        self.assertEqual(set(self.cached(run).values()), {False})
        self.assertEqual(len(cache_entries(self.cache)), len(self.expected))
        with open(self.cache + '.json-imported') as f:
            self.assertEqual(f.read(), old)

    def test_a_cache_that_cannot_be_written_fails_the_run(self):
        cache = os.path.join(self.tmp, 'missing-folder', 'cache.json')
        run = self.scan(self.plugins, '--cache', self.platform.native(cache))
        self.assertEqual(run.status, 1, run)
        self.assertEqual(run.stderr.count('cannot keep the results'), 1, run)
        self.assertEqual(self.statuses(run.json()['modules']), self.expected)
        good = os.path.join(self.tmp, 'good')
        os.makedirs(good)
        shutil.copyfile(self.platform.fixture('v2'), os.path.join(good, 'g.vst3'))
        run = self.scan(good, '--cache', self.platform.native(cache))
        self.assertEqual(run.status, 1, run)
        self.assertIn('cannot keep the results', run.stderr, run)
        self.assertEqual(self.scan(good).status, 0)

    def test_a_damaged_database_is_moved_aside_and_a_new_one_started(self):
        """SQLite finds the damage, or the header counts more pages than the
        file holds: the file is renamed, never rewritten, and the scan is a
        full one into a new cache."""
        self.cached_scan()
        with open(self.cache, 'rb') as f:
            good = f.read()
        page = int.from_bytes(good[16:18], 'big')
        self.assertGreater(len(good), 2 * page)
        def flipped(at, count):
            return good[:at] + bytes(b ^ 0xA5 for b in good[at:at + count]) + good[at + count:]
        cases = [
            ('cut short', good[:len(good) // 2]),
            ('cut inside the header', good[:60]),
            ('the first page flipped', flipped(100, 16)),
            ('the second page flipped', flipped(page, 12)),
        ]
        for what, damage in cases:
            with self.subTest(what):
                for name in os.listdir(self.tmp):
                    if name.startswith('cache.json'):
                        os.remove(os.path.join(self.tmp, name))
                with open(self.cache, 'wb') as f:
                    f.write(damage)
                # A listing only reads: it moves nothing (SQLite's reader may
                # leave its -wal and -shm files beside it).
                self.run_census('--cache', self.platform.native(self.cache), '--blocked')
                self.assertEqual(sorted(n for n in os.listdir(self.tmp)
                                        if n.startswith('cache.json') and
                                        not n.endswith(('-wal', '-shm'))), ['cache.json'])
                for name in ['cache.json-wal', 'cache.json-shm']:
                    if os.path.exists(os.path.join(self.tmp, name)):
                        os.remove(os.path.join(self.tmp, name))
                with open(self.cache, 'rb') as f:
                    self.assertEqual(f.read(), damage, 'the listing changed the file')
                run = self.cached_scan()
                self.assertEqual(run.status, 1, run)
                aside = self.cache + '.damaged'
                self.assertIn('is damaged', run.stderr, run)
                self.assertIn(self.platform.native(aside), run.stderr, run)
                self.assertEqual(set(self.cached(run).values()), {False})
                self.assertEqual(self.statuses(run.json()['modules']), self.expected)
                with open(aside, 'rb') as f:
                    self.assertEqual(f.read(), damage, 'the damaged file was changed')
                self.assertEqual(sorted(n for n in os.listdir(self.tmp)
                                        if n.startswith('cache.json')),
                                 ['cache.json', 'cache.json.damaged'], run)
                self.assertEqual(len(cache_entries(self.cache)), len(self.expected))
                again = self.cached_scan()
                self.assertEqual((again.stderr, set(self.cached(again).values())), ('', {True}))

    def test_modification_time_is_nanoseconds_since_1970_on_every_platform(self):
        # Whole 100 ns, which Windows file times can hold.
        nanoseconds = 1600000000123456700
        os.utime(os.path.join(self.plugins, 'good.vst3'), ns=(nanoseconds, nanoseconds))
        self.cached_scan()
        stamps = {base_name(e['result']['path']): e['modified']
                  for e in cache_entries(self.cache)}
        self.assertEqual(stamps['good.vst3'], nanoseconds)

    def test_an_old_cache_and_its_journal_are_imported_once_and_kept_beside(self):
        """As an earlier version left them: the cache and a journal of a run
        that was killed. The journal's results win over the cache's."""
        self.cached_scan()
        self.calls_logged()
        entries = cache_entries(self.cache)
        for entry in entries:
            del entry['kind']
        os.remove(self.cache)
        old = json.dumps({'vstcensusCache': 4, 'probe': '0.1.0', 'modules': entries})
        crash = next(e for e in entries if base_name(e['result']['path']) == 'crash.vst3')
        crash = dict(crash, result=dict(crash['result'], stderr='from the journal'))
        journal = (json.dumps({'vstcensusJournal': 4, 'probe': '0.1.0'}) + '\n{"damaged":\n' +
                   json.dumps(crash) + '\n' + json.dumps(crash)[:40])
        with open(self.cache, 'w') as f:
            f.write(old)
        with open(self.cache + '.journal', 'w') as f:
            f.write(journal)
        run = self.cached_scan()
        self.assertRegex(run.stderr, 'damaged lines passed over in .*journal: 1\\r?\\n', run)
        self.assertIn('%d results taken into the new cache' % len(entries), run.stderr, run)
        by_name = {base_name(r['path']): r for r in run.json()['modules']}
        self.assertEqual(by_name['crash.vst3']['stderr'], 'from the journal', run)
        self.assertEqual(set(self.cached(run).values()), {True}, run)
        self.assertEqual(self.calls_logged(), [], 'a module was probed again')
        with open(self.cache + '.json-imported') as f:
            self.assertEqual(f.read(), old)
        with open(self.cache + '.journal.json-imported') as f:
            self.assertEqual(f.read(), journal)
        self.assertFalse(os.path.exists(self.cache + '.journal'))
        # Once: the next run says nothing and probes nothing.
        again = self.cached_scan()
        self.assertEqual((again.stderr, set(self.cached(again).values())), ('', {True}), again)

    def test_a_folder_fifo_or_device_in_the_caches_place_is_refused(self):
        """A FIFO would block the read, /dev/zero never end it."""
        makers = [('folder', os.mkdir)]
        if not self.platform.windows:
            makers += [('fifo', os.mkfifo), ('device', lambda path: os.symlink('/dev/zero', path))]
        for name, make in makers:
            with self.subTest(name):
                if os.path.isdir(self.cache) and not os.path.islink(self.cache):
                    os.rmdir(self.cache)
                elif os.path.lexists(self.cache):
                    os.remove(self.cache)
                make(self.cache)
                run = self.run_census('--timeout', TIME_LIMIT, '--json', '--cache',
                                      self.platform.native(self.cache),
                                      self.platform.native(self.plugins), timeout=60)
                self.assertEqual((run.status, run.stdout), (2, ''), run)
                self.assertIn('cannot use the cache', run.stderr, run)
                self.assertEqual(self.calls_logged(), [], 'a module was probed')
                self.assertEqual(sorted(n for n in os.listdir(self.tmp)
                                        if n.startswith('cache.json')), ['cache.json'])
                blocked = self.run_census('--cache', self.platform.native(self.cache),
                                          '--blocked', timeout=60)
                self.assertEqual(blocked.status, 2, blocked)

    def test_a_result_of_another_probe_is_not_trusted(self):
        """--probe naming a program that prints a report as the probe would:
        its results are kept as that program's, and the probe's next run
        probes every module again."""
        fake = os.path.join(self.tmp, 'fake-probe')
        real = os.path.join(os.path.dirname(self.platform.census),
                            'vstcensus-probe' + ('.exe' if self.platform.windows else ''))
        shutil.copyfile(real, fake)
        os.chmod(fake, 0o755)
        os.utime(fake, (1, 1))  # another program: the same bytes, another file
        first = self.cached_scan('--probe', self.platform.native(fake))
        self.assertEqual(self.statuses(first.json()['modules']), self.expected, first)
        self.calls_logged()
        again = self.cached_scan('--probe', self.platform.native(fake))
        self.assertEqual(set(self.cached(again).values()), {True}, again)
        ours = self.cached_scan()
        self.assertEqual(set(self.cached(ours).values()), {False}, ours)
        self.assertNotEqual(self.calls_logged(), [], 'no module was probed again')

    def test_a_read_only_cache_with_nothing_to_keep_is_no_failure(self):
        """Every module cached: nothing to write, so no failure; a module
        to probe is scanned, and the run says once that it kept nothing."""
        if self.platform.windows:
            self.skipTest('POSIX permissions')
        good = os.path.join(self.tmp, 'good')
        os.makedirs(good)
        shutil.copyfile(self.platform.fixture('v2'), os.path.join(good, 'g.vst3'))
        folder = os.path.join(self.tmp, 'locked')
        os.makedirs(folder)
        cache = os.path.join(folder, 'cache.json')
        self.assertEqual(self.scan(good, '--cache', cache).status, 0)
        wrapper = self.as_nobody()
        os.chmod(folder, 0o555)
        self.addCleanup(os.chmod, folder, 0o755)
        run = self.run_census('--timeout', TIME_LIMIT, '--json', '--cache', cache, good,
                              wrapper=wrapper)
        self.assertEqual((run.status, run.stderr), (0, ''), run)
        self.assertEqual(set(self.cached(run).values()), {True})
        shutil.copyfile(self.platform.fixture('basic'), os.path.join(good, 'new.vst3'))
        run = self.run_census('--timeout', TIME_LIMIT, '--json', '--cache', cache, good,
                              wrapper=wrapper)
        self.assertEqual(run.status, 1, run)
        self.assertEqual(run.stderr.count('cannot keep the results'), 1, run)
        self.assertEqual(self.statuses(run.json()['modules']), {'g.vst3': 'ok', 'new.vst3': 'ok'})
        # The block list needs no write access.
        listed = self.run_census('--cache', cache, '--blocked', wrapper=wrapper)
        self.assertEqual((listed.status, listed.stderr), (0, ''), listed)
        self.assertIn('no blocked modules', listed.stdout, listed)
        self.assertEqual(sorted(os.listdir(folder)), ['cache.json'])

    def test_no_temporary_file_is_left(self):
        self.cached_scan()
        self.cached_scan('--rescan')
        self.assertEqual(sorted(name for name in os.listdir(self.tmp)
                                if name.startswith('cache')), ['cache.json'])


class Windows(CensusTestCase):
    """What real Windows machines do to the census, as far as Wine shows it."""

    def setUp(self):
        super().setUp()
        if not self.platform.windows:
            self.skipTest('Windows only')
        self.cache = os.path.join(self.tmp, 'cache.json')

    def hold(self, path):
        """Starts a program that holds `path` open sharing nothing, as an
        antivirus scanner does for a moment; closing its input ends the hold."""
        holder = subprocess.Popen(
            self.platform.runner + [self.platform.child, 'hold:' + self.platform.native(path)],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=self.environment())
        self.addCleanup(holder.kill)
        self.assertEqual(holder.stdout.readline().strip(), b'held')
        return holder

    def start_census(self, *args):
        out = open(os.path.join(self.tmp, 'stdout'), 'wb')
        err = open(os.path.join(self.tmp, 'stderr'), 'wb')
        self.addCleanup(out.close)
        self.addCleanup(err.close)
        return subprocess.Popen(self.command(*args), stdin=subprocess.DEVNULL, stdout=out,
                                stderr=err, env=self.environment())

    def stderr_so_far(self):
        with open(os.path.join(self.tmp, 'stderr'), 'rb') as err:
            return err.read().decode('utf-8', 'replace')

    def finish(self, census):
        status = census.wait(timeout=300)
        with open(os.path.join(self.tmp, 'stdout'), 'rb') as out, \
                open(os.path.join(self.tmp, 'stderr'), 'rb') as err:
            return Run(status, out.read().decode('utf-8'), err.read().decode('utf-8', 'replace'))

    def host_module(self, variant, name):
        folder = os.path.join(self.tmp, 'plugins')
        os.makedirs(folder, exist_ok=True)
        shutil.copyfile(os.path.join(self.platform.fixtures, 'host_%s.dll' % variant),
                        os.path.join(folder, name))
        return folder

    def test_what_a_probe_started_ends_with_it(self):
        plugins = self.host_module('daemon', 'daemon.vst3')
        module = self.platform.native(os.path.join(plugins, 'daemon.vst3'))
        census = self.start_census('--json', '--timeout', '20', self.platform.native(plugins))
        # The module started a detached process (the probe again, on this
        # module), out of the job if it could, and saw it run.
        deadline = time.monotonic() + 60
        calls = []
        while 'daemon started' not in calls:
            self.assertLess(time.monotonic(), deadline, ('the daemon never ran', calls))
            calls += self.calls_logged()
            time.sleep(0.05)
        self.assertIn('daemon alive', calls)
        # Its command line names the module, as the process list shows it.
        [command] = [call for call in calls if call.startswith('daemon command ')]
        self.assertIn(module.lower(), command.lower())
        module = command.split('"')[3]  # as it was written
        run = self.finish(census)
        self.assertEqual(self.statuses(run.json()['modules']), {'daemon.vst3': 'ok'}, run)
        # The job's end reaches it; one that got away runs (and logs) on until
        # the bound fails the test.
        deadline = time.monotonic() + 30
        while processes_mentioning(module):
            self.assertLess(time.monotonic(), deadline, 'the daemon outlived the census')
            time.sleep(0.1)
        self.calls_logged()  # what it logged before it ended
        self.assertEqual(processes_mentioning(module), [])
        self.assertNotIn('daemon alive', self.calls_logged(), 'the daemon outlived the census')

    def test_folders_named_exactly_and_at_any_length(self):
        plugins = os.path.join(self.tmp, 'plugins')
        deep = os.path.join(plugins, *(['folder with a long name %02d' % i for i in range(12)]))
        for folder in [os.path.join(plugins, 'Vendor. '), deep]:
            os.makedirs(folder)
            shutil.copyfile(self.platform.fixture('v2'), os.path.join(folder, 'Plugin.vst3'))
        run = self.scan(plugins)
        found = sorted(r['path'] for r in run.json()['modules'] if r['status'] == 'ok')
        self.assertEqual(found, sorted(self.platform.native(os.path.join(folder, 'Plugin.vst3'))
                                       for folder in [os.path.join(plugins, 'Vendor. '), deep]),
                         run)

    def test_a_cache_deeper_than_260_characters(self):
        """The database and the files SQLite keeps beside it reach a name
        past the ordinary form's 260 characters."""
        plugins = self.make_plugins()
        deep = os.path.join(self.tmp, *(['cache folder with a long name %02d' % i
                                         for i in range(10)]))
        os.makedirs(deep)
        cache = os.path.join(deep, 'cache.json')
        self.assertGreater(len(self.platform.native(cache)), 300)
        first = self.scan(plugins, '--cache', self.platform.native(cache))
        self.assertEqual(self.statuses(first.json()['modules']), EXPECTED, first)
        self.assertEqual(len(cache_entries(cache)), len(EXPECTED))
        second = self.scan(plugins, '--cache', self.platform.native(cache))
        self.assertEqual({r['cached'] for r in second.json()['modules']}, {True}, second)
        self.assertEqual(os.listdir(deep), ['cache.json'], 'files were left beside it')

    def test_killing_the_census_ends_its_probes(self):
        plugins = os.path.join(self.tmp, 'plugins')
        os.makedirs(plugins)
        for i in range(2):
            shutil.copyfile(self.platform.fixture('hang'), os.path.join(plugins, 'h%d.vst3' % i))
        census = self.start_census('--jobs', '2', '--timeout', '100',
                                   self.platform.native(plugins))
        native = self.platform.native(plugins)
        # Each probe is created suspended and put in its job before it runs,
        # so one whose module has logged its entry point is in the job. (A kill
        # in between would leave one behind: see docs/census.md.)
        wait_for_calls(self, 'InitDll', 2)
        census.kill()  # as kill -9: no handler of the census runs
        census.wait(timeout=60)
        deadline = time.monotonic() + 10  # the job's end reaches its processes
        while processes_mentioning(native + '\\h') and time.monotonic() < deadline:
            time.sleep(0.2)
        self.assertEqual(processes_mentioning(native + '\\h'), [])

    def test_a_probe_waiting_on_a_window_says_so(self):
        plugins = self.host_module('dialog', 'dialog.vst3')
        run = self.run_census('--json', '--timeout', TIME_LIMIT, self.platform.native(plugins))
        [result] = run.json()['modules']
        self.assertEqual(result['status'], 'timeout', run)
        calls = self.calls_logged()
        if calls and calls[0].startswith('no window'):
            self.skipTest('this Wine opens no windows: with no display, test.sh gives it the '
                          'null graphics driver')
        self.assertEqual(calls, ['window open'])
        self.assertIn('waiting for a person: "Activate Host Check \u2713"', result['stderr'], run)

    def test_cache_held_for_a_moment_is_waited_for(self):
        plugins = self.make_plugins()
        self.scan(plugins, '--cache', self.platform.native(self.cache))
        holder = self.hold(self.cache)
        # Waited for as long as --wait says, so however long the release
        # takes on a loaded machine, it comes within the wait.
        census = self.start_census('--timeout', TIME_LIMIT, '--json', '--wait', '300', '--cache',
                                   self.platform.native(self.cache), self.platform.native(plugins))
        deadline = time.monotonic() + 60
        while 'waiting up to 300 s for the cache' not in self.stderr_so_far():
            self.assertIsNone(census.poll(), ('it did not wait', self.stderr_so_far()))
            self.assertLess(time.monotonic(), deadline, 'it never said it waits')
            time.sleep(0.02)
        holder.stdin.close()
        holder.wait(timeout=60)
        run = self.finish(census)
        self.assertNotIn('cannot use the cache', run.stderr, run)
        self.assertEqual({r['cached'] for r in run.json()['modules']}, {True}, run)

    def test_cache_that_cannot_be_read_is_not_replaced(self):
        plugins = self.make_plugins()
        self.scan(plugins, '--cache', self.platform.native(self.cache))
        with open(self.cache, 'rb') as f:
            kept = f.read()
        # Another root, whose scan lasts past the hold.
        slow = os.path.join(self.tmp, 'slow')
        os.makedirs(slow)
        shutil.copyfile(self.platform.fixture('hang'), os.path.join(slow, 'hang.vst3'))
        holder = self.hold(self.cache)
        census = self.start_census('--timeout', '10', '--json', '--wait', '1', '--cache',
                                   self.platform.native(self.cache), self.platform.native(slow))
        # Held past the census's tries to open it: refused, nothing scanned.
        run = self.finish(census)
        holder.stdin.close()
        holder.wait(timeout=60)
        self.assertIn('cannot use the cache', run.stderr, run)
        self.assertEqual((run.status, run.stdout), (2, ''), run)
        with open(self.cache, 'rb') as f:
            self.assertEqual(f.read(), kept, ('the cache was replaced', run))

class Naming(CensusTestCase):
    """Every module found and named once, whatever its path looks like."""

    def forms(self, *args, **kwargs):
        """The same scan in the three output forms: table, --json, --jsonl."""
        table = self.run_census(*args, **kwargs)
        document = self.run_census('--json', *args, **kwargs)
        lines = self.run_census('--jsonl', *args, **kwargs)
        return table, document, lines

    def case_link_alias(self, mods):
        shutil.copytree(self.platform.example, os.path.join(mods, 'Example.vst3'))
        os.makedirs(os.path.join(mods, 'deep'))
        os.symlink(os.path.join(mods, 'Example.vst3'), os.path.join(mods, 'deep', 'alias.vst3'))
        return [('Example.vst3', 'ok', '')], [], ()

    def case_names_that_are_not_utf8(self, mods):
        if self.platform.windows:
            self.skipTest('Windows names are UTF-16')
        for name in [b'x\xff.vst3', b'x\xfe.vst3', 'x\ufffd.vst3'.encode()]:
            shutil.copyfile(self.platform.fixture('v2'), os.path.join(os.fsencode(mods), name))
        return [('x\ufffd.vst3', 'ok', '78ff2e76737433'), ('x\ufffd.vst3', 'ok', '78fe2e76737433'),
                ('x\ufffd.vst3', 'ok', '')], [], ()

    def case_long_path(self, mods):
        if self.platform.windows:
            self.skipTest('Linux path lengths')
        shutil.copyfile(self.platform.fixture('v2'), os.path.join(mods, 'near.vst3'))
        folder = deep_folder(mods)
        with open(os.open('deep.vst3', os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=folder), 'wb') as f:
            with open(self.platform.fixture('v2'), 'rb') as module:
                f.write(module.read())
        os.close(folder)
        return [('near.vst3', 'ok', ''), ('deep.vst3', 'ok', '')], [], ()

    def case_unreadable_folder(self, mods):
        if self.platform.windows:
            self.skipTest('POSIX permissions')
        wrapper = self.as_nobody()
        shutil.copyfile(self.platform.fixture('v2'), os.path.join(mods, 'open.vst3'))
        os.makedirs(os.path.join(mods, 'locked'))
        shutil.copyfile(self.platform.fixture('v2'), os.path.join(mods, 'locked', 'in.vst3'))
        os.chmod(os.path.join(mods, 'locked'), 0)
        self.addCleanup(os.chmod, os.path.join(mods, 'locked'), 0o755)
        os.chmod(mods, 0o755)
        return [('open.vst3', 'ok', '')], ['cannot read the folder'], wrapper

    def case_dangling_link(self, mods):
        if self.platform.windows:
            self.skipTest('Wine leaves links to nothing out of folder listings')
        shutil.copyfile(self.platform.fixture('v2'), os.path.join(mods, 'fine.vst3'))
        os.symlink(os.path.join(mods, 'gone.vst3'), os.path.join(mods, 'dangling.vst3'))
        return [('fine.vst3', 'ok', '')], ['dangling.vst3'], ()

    def test_discovery_cases_in_every_output_form(self):
        for case in ['link_alias', 'names_that_are_not_utf8', 'long_path',
                     'unreadable_folder', 'dangling_link']:
            with self.subTest(case=case):
                mods = os.path.join(self.tmp, case)
                os.makedirs(mods)
                expected, warnings, wrapper = getattr(self, 'case_' + case)(mods)
                table, document, lines = self.forms(self.platform.native(mods), wrapper=wrapper)
                status = 3 if warnings else 0  # a place not searched: incomplete
                for run in (table, document, lines):
                    self.assertEqual(run.status, status, run)
                    for warning in warnings:
                        self.assertIn(warning, run.stderr, run)
                    if not warnings:
                        self.assertEqual(run.stderr, '', run)
                for results in (document.json()['modules'], lines.lines()):
                    found = sorted((base_name(r['path']), r['status'],
                                    r.get('pathBytes', '')[-14:]) for r in results)
                    self.assertEqual(found, sorted(expected), results)
                    for r in results:  # the exact name, where given, is the path's
                        if 'pathBytes' in r:
                            self.assertEqual(os.fsencode(r['path'])[:len(os.fsencode(mods))],
                                             os.fsencode(mods))
                rows = table_rows(table.stdout)
                self.assertEqual(too_wide(table.stdout), [], table)
                self.assertEqual(sorted(base_name(row.split()[0]) for row in rows),
                                 sorted(name for name, _, _ in expected), table)
                self.assertEqual(rows and {row.split()[-1] for row in rows},
                                 {status for _, status, _ in expected}, table)

    def test_spellings_of_one_path_share_one_entry(self):
        """A crash under one spelling stays blocked under every other."""
        work = os.path.join(self.tmp, 'work')
        os.makedirs(os.path.join(work, 'rel'))
        shutil.copyfile(self.platform.fixture('crash'), os.path.join(work, 'rel', 'c.vst3'))
        cache = os.path.join(self.tmp, 'c.json')
        first = self.run_census('--json', '--cache', self.platform.native(cache), 'rel', cwd=work)
        self.assertEqual(self.statuses(first.json()['modules']), {'c.vst3': 'crashed'}, first)
        self.calls_logged()
        spellings = [self.platform.native(os.path.join(work, 'rel')), './rel', 'rel/',
                     'rel//', './/rel/.', '../work/rel', os.path.join(work, 'rel', '..', 'rel')]
        if self.platform.windows:
            spellings += [os.path.join(work, 'rel'), 'z:' + os.path.join(work, 'REL')
                          .replace('/', '\\').upper()]
        for spelling in spellings:
            with self.subTest(spelling=spelling):
                run = self.run_census('--json', '--cache', self.platform.native(cache),
                                      spelling, cwd=work)
                results = run.json()['modules']
                self.assertEqual([(r['status'], r['cached']) for r in results],
                                 [('crashed', True)], run)
                self.assertEqual(self.calls_logged(), [], 'the crashing module was loaded again')
                self.assertEqual(len(cache_entries(cache)), 1)
        # One spelling, shown: absolute, normalized.
        self.assertEqual(first.json()['modules'][0]['path'],
                         self.platform.native(os.path.join(work, 'rel', 'c.vst3')))

    def test_names_that_are_not_utf8_hit_the_cache(self):
        if self.platform.windows:
            self.skipTest('Windows names are UTF-16')
        mods = os.path.join(self.tmp, 'mods')
        os.makedirs(mods)
        shutil.copyfile(self.platform.fixture('crash'), os.path.join(os.fsencode(mods), b'x\xff.vst3'))
        shutil.copyfile(self.platform.fixture('v2'), os.path.join(os.fsencode(mods), b'x\xfe.vst3'))
        shutil.copyfile(self.platform.fixture('v2'), os.path.join(mods, 'x\ufffd.vst3'))
        cache = os.path.join(self.tmp, 'c.json')
        first = self.run_census('--json', '--cache', cache, mods)
        self.assertEqual(sorted(r['status'] for r in first.json()['modules']),
                         ['crashed', 'ok', 'ok'], first)
        self.calls_logged()
        second = self.run_census('--json', '--cache', cache, mods)
        self.assertEqual(self.calls_logged(), [], 'a module was probed again')
        strip = lambda run: sorted((r['path'], r.get('pathBytes', ''), r['status'])
                                   for r in run.json()['modules'])
        self.assertEqual(strip(second), strip(first))
        self.assertEqual({r['cached'] for r in second.json()['modules']}, {True})


class Usage(CensusTestCase):
    def test_bad_command_lines(self):
        """One line each, naming the option, what was given and what it takes."""
        missing = os.path.join(self.tmp, 'missing')
        for args, said in [
            (['--bogus'], ['--bogus', 'unknown']),
            (['--jsn'], ['unknown option --jsn; did you mean --json?']),
            (['--jsonl', '--cach=x'], ['unknown option --cach=x; did you mean --cache?']),
            (['--unblok', 'x'], ['did you mean --unblock?']),
            (['--jobs', '0'], ['--jobs', '"0"', '1 to 1024']),
            (['-j', 'abc'], ['--jobs', '"abc"', '1 to 1024']),
            (['--jobs', '5000'], ['--jobs', '"5000"', '1 to 1024']),
            (['--jobs', '4x'], ['--jobs', '"4x"']),
            (['--timeout', '0'], ['--timeout', '"0"', '0.001 to 1000000']),
            (['--timeout', '-1'], ['--timeout', '"-1"', '0.001 to 1000000']),
            (['--timeout', '1e9'], ['--timeout', '"1e9"', '0.001 to 1000000']),
            (['-t', 'inf'], ['--timeout', '"inf"']),
            # As typed, never a number of 309 digits or "0.000000".
            (['--timeout', '1e308'], ['--timeout', '"1e308"']),
            (['--timeout', '1e-9'], ['--timeout', '"1e-9"']),
            (['--timeout', '0x10'], ['--timeout', '"0x10"']),
            (['--timeout', ''], ['--timeout']),
            (['--json', '--jsonl'], ['--json', '--jsonl']),
            (['--rescan', '--no-cache'], ['--rescan', '--no-cache', 'together']),
            (['--cache', 'c', '--no-cache'], ['--cache', '--no-cache', 'together']),
            (['--blocked', '--unblock', 'x'], ['--blocked', '--unblock', 'together']),
            (['--blocked', '--jsonl'], ['--blocked', '--jsonl', 'together']),
            (['--unblock', '--rescan', 'x'], ['--unblock', '--rescan', 'together']),
            (['--blocked', 'x'], ['--blocked', 'no PATH']),
            (['--unblock'], ['--unblock', 'PATH']),
            (['--memory-limit', '0'], ['--memory-limit', '"0"', '512M']),
            (['--memory-limit', '2X'], ['--memory-limit', '"2X"', '512M']),
            (['--memory-limit', '1.5G'], ['--memory-limit', '"1.5G"']),
            (['--cache'], ['--cache', 'needs a value']),
            (['--probe', ''], ['--probe', '""', "probe's PATH"]),
            (['--probe'], ['--probe', 'needs a value']),
            (['--json=maybe'], ['--json', 'maybe', 'true or false']),
            # An unset shell variable: never the current folder.
            ([''], ['""', 'no path']),
            (['--jsonl', ''], ['""', 'no path']),
            ([self.platform.native(self.tmp), ''], ['""', 'no path']),
            (['--unblock', ''], ['""', 'no path']),
            (['--from', ''], ['--from', '""', "list's FILE"]),
            (['-0'], ['-0', '--from']),
            (['--from', '-', '--cancel-on-eof'], ['--from -', '--cancel-on-eof', 'standard input']),
            (['--blocked', '--from', 'x'], ['--blocked', '--from']),
            (['--from', self.platform.native(missing)], ['--from', 'cannot read', 'missing']),
        ]:
            with self.subTest(args=args):
                run = self.run_census(*args)
                self.assertEqual(run.status, 2, run)
                self.assertEqual(run.stdout, '', run)
                self.assertEqual(len(run.stderr.splitlines()), 1, run)
                for words in said:
                    self.assertIn(words, run.stderr, run)
                self.assertNotRegex(run.stderr, 'UINT|TEXT|FLOAT|At Most', run)

    def test_values_given_twice_or_as_words(self):
        plugins = os.path.join(self.tmp, 'plugins')
        os.makedirs(plugins)
        shutil.copyfile(self.platform.fixture('v2'), os.path.join(plugins, 'a.vst3'))
        plugins = self.platform.native(plugins)
        # The last of a repeated option counts.
        run = self.run_census('-t', '1', '--timeout', '5', '--json', plugins)
        self.assertEqual(run.json()['modules'][0]['limit'], 5, run)
        for flag, form in [('--json=false', 'table'), ('--json=true', 'json'),
                           ('--jsonl=false', 'table'), ('--jsonl=1', 'jsonl')]:
            with self.subTest(flag=flag):
                run = self.run_census(flag, plugins)
                self.assertEqual(run.status, 0, run)
                first = run.stdout.splitlines()[0]
                shown = ('table' if first == plugins + ':' else
                         'json' if '"modules"' in first else 'jsonl')
                self.assertEqual(shown, form, run)

    def test_each_program_says_its_version_and_format(self):
        census = self.run_census('--version')
        self.assertEqual(census.status, 0, census)
        match = re.fullmatch(r'vstcensus (\d+\.\d+\.\d+) \(format (\d+)\)\r?\n', census.stdout)
        self.assertIsNotNone(match, census)
        self.assertEqual(self.run_census('-V').stdout, census.stdout)
        # The format is the machine format's, as the documents carry it.
        empty = os.path.join(self.tmp, 'empty')
        os.makedirs(empty)
        document = self.run_census('--json', self.platform.native(empty)).json()
        self.assertEqual(int(match.group(2)), document['format'])
        probe = os.path.join(os.path.dirname(self.platform.census),
                             'vstcensus-probe' + ('.exe' if self.platform.windows else ''))
        said = subprocess.run(self.platform.runner + [probe, '--version'],
                              stdin=subprocess.DEVNULL, capture_output=True,
                              env=self.environment(), timeout=60)
        self.assertEqual(said.returncode, 0, said)
        self.assertRegex(said.stdout.decode(),
                         r'^vstcensus-probe %s \(format \d+\)\r?\n$' % re.escape(match.group(1)))

    def test_help(self):
        run = self.run_census('--help')
        self.assertEqual(run.status, 0, run)
        for option in ['--jobs N', '--timeout SECONDS', '--json', '--jsonl', '--cache FILE',
                       '--no-cache', '--blocked', '--unblock', '(default: %s)' %
                       self.platform.native(self.default_cache),
                       '--rescan', '--memory-limit SIZE', 'default: 30', 'default: the number',
                       'default: no limit', 'Exit status', '4 the probe cannot be run',
                       '--probe PROBE', 'VSTCENSUS_PROBE', '../libexec/vstcensus/',
                       'The table: under each folder searched, a row per module',
                       'Examples: vstcensus scan the standard VST 3 folders']:
            self.assertIn(option, sentence(run.stdout))  # wrapped in the width
        self.assertNotRegex(run.stdout, 'UINT|TEXT|FLOAT')
        self.assertEqual(too_wide(run.stdout), [], run)


class Interrupt(CensusTestCase):
    def test_termination_stops_children_and_keeps_what_finished(self):
        if self.platform.windows:
            self.skipTest('POSIX signals')
        # SIGHUP: the terminal closed, or the ssh session dropped.
        for number in [signal.SIGTERM, signal.SIGHUP]:
            with self.subTest(signal=number.name):
                self.interrupt_with(number, os.path.join(self.tmp, number.name))

    def interrupt_with(self, number, folder):
        plugins = os.path.join(folder, 'plugins')
        os.makedirs(plugins)
        shutil.copyfile(self.platform.fixture('v2'), os.path.join(plugins, 'a.vst3'))
        for i in range(4):
            shutil.copyfile(self.platform.fixture('hang'), os.path.join(plugins, 'h%d.vst3' % i))
        start_first(os.path.join(plugins, 'a.vst3'), [self.platform.fixture('hang')])
        cache = os.path.join(folder, 'cache.json')
        self.calls_logged()  # an earlier case's
        process = subprocess.Popen(
            self.command('--jobs', '2', '--timeout', '100', '--jsonl', '--cache',
                         self.platform.native(cache), self.platform.native(plugins)),
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            env=self.environment(), start_new_session=True)
        start = json.loads(process.stdout.readline())
        self.assertEqual((start['type'], start['found']), ('start', 5))
        first = json.loads(process.stdout.readline())  # the good module, then two hangs
        self.assertEqual(first['status'], 'ok')
        # Both hanging probes are in their modules (the good one's entry too).
        wait_for_calls(self, 'ModuleEntry', 3)
        # Its process group, as a terminal's Ctrl-C would reach it; the probes
        # are in groups of their own and must be stopped by the census.
        os.killpg(process.pid, number)
        stdout, stderr = process.communicate(timeout=60)
        self.assertEqual(process.returncode, 3, stderr)
        self.assertIn(b'interrupted', stderr)
        # Nothing more finished: only the line that says the scan was cut short.
        end = json.loads(stdout)
        self.assertEqual((end['type'], end['complete'], end['interrupted'], end['left'],
                          end['counts']['ok']), ('end', False, True, 4, 1), end)
        entries = cache_entries(cache)
        self.assertEqual([base_name(e['result']['path']) for e in entries], ['a.vst3'])
        # No probe is left running.
        self.assertEqual(processes_mentioning(plugins), [])


    def test_a_closed_output_stops_the_scan_and_keeps_the_cache(self):
        """`vstcensus --jsonl | head -1`: nothing reads the rest, so nothing
        more is probed, and the status says the output was not all written."""
        plugins = os.path.join(self.tmp, 'plugins')
        os.makedirs(plugins)
        count = 40
        for i in range(count):
            shutil.copyfile(self.platform.fixture('v2'), os.path.join(plugins, 'g%02d.vst3' % i))
        cache = os.path.join(self.tmp, 'cache.json')
        with open(os.path.join(self.tmp, 'stderr'), 'w+b') as err:
            process = subprocess.Popen(
                self.command('--jobs', '1', '--timeout', TIME_LIMIT, '--jsonl', '--cache',
                             self.platform.native(cache), self.platform.native(plugins)),
                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=err,
                env=self.environment())
            process.stdout.readline()  # the start line
            first = json.loads(process.stdout.readline())
            process.stdout.close()
            process.wait(timeout=120)
            err.seek(0)
            stderr = err.read().decode('utf-8', 'replace')
        self.assertEqual(first['status'], 'ok')
        self.assertEqual(process.returncode, 3, stderr)
        self.assertIn('cannot write the results', stderr)
        self.assertEqual(stderr.count('cannot write'), 1, stderr)
        kept = cache_entries(cache)
        self.assertGreaterEqual(len(kept), 1, stderr)
        self.assertLess(len(kept), count, 'the scan went on after its output was closed')


class TargetedRescan(CensusTestCase):
    """A host rescans the modules it was told changed: one may be gone."""

    def test_a_path_that_is_gone_is_a_result_and_the_rest_are_scanned(self):
        plugins = os.path.join(self.tmp, 'odd folder')
        os.makedirs(plugins)
        good = os.path.join(plugins, 'A good one.vst3')
        # A line end in its name, which only -0 can list (Windows has no such names).
        other = os.path.join(plugins, 'b line.vst3' if self.platform.windows else 'b\nline.vst3')
        shutil.copyfile(self.platform.fixture('v2'), good)
        shutil.copyfile(self.platform.fixture('basic'), other)
        gone = os.path.join(plugins, 'Gone.vst3')
        native = self.platform.native
        listed = [native(good), native(gone)]
        cases = [
            ('command line', [native(good), native(gone), native(other)], None, 3),
            ('a list file', ['--from', native(os.path.join(self.tmp, 'list'))],
             '\r\n'.join(listed) + '\r\n', 2),
            ('standard input', ['--from', '-'], '\n'.join(listed), 2),
            ('NUL-separated', ['-0', '--from', '-'],
             '\0'.join(listed + [native(other)]) + '\0', 3),
            ('list and command line', ['--from', '-', native(other)], native(gone) + '\n', 2),
        ]
        for name, args, text, results in cases:
            with self.subTest(name):
                given = None
                if text is not None and '-' in args:
                    given = text.encode()
                elif text is not None:
                    with open(os.path.join(self.tmp, 'list'), 'w', newline='') as f:
                        f.write(text)
                run = self.run_census('--timeout', TIME_LIMIT, '--jsonl', *args, stdin=given)
                self.assertEqual(run.status, 1, run)
                lines = run.lines()
                self.assertEqual(len(lines), results, run)
                missing = [r for r in lines if r['status'] == 'missing']
                self.assertEqual(len(missing), 1, run)
                self.assertEqual(missing[0]['path'], native(gone))
                self.assertEqual((missing[0]['reason'], missing[0]['cached']), ('missing', False))
                self.assertNotIn('exit', missing[0])
                self.assertEqual({r['status'] for r in lines if r is not missing[0]}, {'ok'}, run)
                end = run.end_line()
                self.assertEqual((end['counts']['missing'], end['counts']['ok'], end['complete']),
                                 (1, results - 1, True), run)
                self.assertEqual(end['leftPaths'], [])
                self.assertIn('no such file or folder', run.stderr)

    def test_an_empty_list_scans_nothing_not_the_standard_folders(self):
        for given in [b'', b'\n\n']:
            with self.subTest(given=given):
                run = self.run_census('--jsonl', '--from', '-', stdin=given)
                self.assertEqual(run.status, 0, run)
                self.assertEqual((run.start_line()['roots'], run.lines()), ([], []), run)

    def test_a_missing_path_is_never_cached(self):
        gone = self.platform.native(os.path.join(self.tmp, 'gone.vst3'))
        cache = self.platform.native(os.path.join(self.tmp, 'cache.json'))
        for _ in range(2):
            run = self.run_census('--json', '--cache', cache, gone)
            self.assertEqual(run.status, 1, run)
            self.assertEqual([(r['status'], r['cached']) for r in run.json()['modules']],
                             [('missing', False)], run)
        run = self.run_census('--cache', cache, gone)
        self.assertRegex(run.stdout, r'gone\.vst3.*missing', run)


class ReaderGone(CensusTestCase):
    """A reader that has gone stops a scan at once, not when a hung probe
    reaches its limit."""

    def hanging_scan(self, *options, stdin=subprocess.DEVNULL):
        plugins = os.path.join(self.tmp, 'plugins')
        os.makedirs(plugins, exist_ok=True)
        shutil.copyfile(self.platform.fixture('v2'), os.path.join(plugins, 'a.vst3'))
        shutil.copyfile(self.platform.fixture('hang'), os.path.join(plugins, 'h.vst3'))
        # Far longer than any wait below: only the reader's going ends it.
        return subprocess.Popen(
            self.command('--jobs', '1', '--timeout', '100000', '--jsonl', *options,
                         self.platform.native(plugins)),
            stdin=stdin, stdout=subprocess.PIPE,
            stderr=open(os.path.join(self.tmp, 'stderr'), 'wb'), env=self.environment())

    def stderr(self):
        with open(os.path.join(self.tmp, 'stderr'), 'rb') as f:
            return f.read().decode('utf-8', 'replace')

    def test_a_closed_output_ends_a_scan_whose_probe_hangs(self):
        if self.platform.windows:
            # Under Wine the census never sees its output's reader go (the
            # scan runs on to the probe's limit): Wine answers the pipe-state
            # query for none of the host system's pipes.
            self.skipTest('a reader that has gone is not seen under Wine')
        process = self.hanging_scan()
        self.assertEqual(json.loads(process.stdout.readline())['type'], 'start')
        self.assertEqual(json.loads(process.stdout.readline())['status'], 'ok')
        process.stdout.close()
        self.assertEqual(process.wait(timeout=120), 3, self.stderr())
        self.assertIn('cannot write the results', self.stderr())
        self.assertEqual(processes_mentioning(os.path.join(self.tmp, 'plugins')), [])

    def test_end_of_input_cancels_as_an_interrupt_does(self):
        process = self.hanging_scan('--cancel-on-eof', stdin=subprocess.PIPE)
        self.assertEqual(json.loads(process.stdout.readline())['type'], 'start')
        self.assertEqual(json.loads(process.stdout.readline())['status'], 'ok')
        # What a host writes before it closes is no cancel.
        process.stdin.write(b'anything\n')
        process.stdin.flush()
        process.stdin.close()
        end = json.loads(process.stdout.read())
        self.assertEqual(process.wait(timeout=120), 3, self.stderr())
        self.assertIn('interrupted', self.stderr())
        self.assertEqual((end['type'], end['interrupted'], end['left']), ('end', True, 1), end)
        self.assertEqual([base_name(p['path']) for p in end['leftPaths']], ['h.vst3'], end)
        self.assertEqual(processes_mentioning(os.path.join(self.tmp, 'plugins')), [])

    def test_no_input_at_all_is_its_end(self):
        process = self.hanging_scan('--cancel-on-eof', stdin=subprocess.DEVNULL)
        end = process.stdout.read().splitlines()[-1]
        self.assertEqual(process.wait(timeout=120), 3, self.stderr())
        self.assertTrue(json.loads(end)['interrupted'], end)


class Resume(CensusTestCase):
    def test_results_survive_kill_9(self):
        """kill -9 of cache-writing scans of 200 modules, 50 times, each at a
        random point in its output (after its k-th result line, read from the
        pipe): the next run probes only what had not finished, the cache
        always reads, a crash stays blocked, and no result printed is ever
        probed again."""
        if self.platform.windows:
            self.skipTest('POSIX signals')
        plugins = os.path.join(self.tmp, 'plugins')
        os.makedirs(plugins)
        # Kinds mixed in name order, so no kind holds up the rest.
        rng = random.Random(9)
        variants = ['v2'] * 182 + ['slow'] * 10 + ['crash'] * 6 + ['hang'] * 2
        rng.shuffle(variants)
        expected = {'v2': 'ok', 'slow': 'factory', 'crash': 'crashed', 'hang': 'timeout'}
        statuses = {}
        for i, variant in enumerate(variants):
            name = 'm%03d-%s.vst3' % (i, variant)
            shutil.copyfile(self.platform.fixture(variant), os.path.join(plugins, name))
            statuses[name] = expected[variant]
        cache = os.path.join(self.tmp, 'cache.json')
        command = self.command('--jobs', '2', '--timeout', '1', '--jsonl', '--cache', cache,
                               plugins)
        env = self.environment(FAKE_SLOW_MS='100')
        finished = {}  # name: status, of every result printed before a kill
        for kill in range(50):
            process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                       stderr=subprocess.DEVNULL, env=env,
                                       start_new_session=True)
            process.stdout.readline()  # the start line
            lines = []
            for _ in range(rng.randint(0, 8)):
                line = process.stdout.readline()
                if not line.startswith(b'{"type":"module"'):
                    break
                lines.append(line)
            process.kill()
            process.wait(timeout=60)
            process.stdout.close()
            kill_processes_mentioning(plugins)
            self.check_resumed([json.loads(line) for line in lines], finished, 'kill %d' % kill)
            cache_entries(cache)  # never unreadable
        before_last = len(finished)
        self.assertGreater(before_last, 0)
        run = self.run_census('--jobs', '2', '--timeout', '1', '--jsonl', '--cache', cache,
                              plugins, env=env)
        self.assertEqual(run.status, 1, run)
        self.check_resumed(run.lines(), finished, 'last run')
        self.assertEqual(finished, statuses, run)
        # Also any committed just before a kill, before it could be printed.
        self.assertGreaterEqual(sum(r['cached'] for r in run.lines()), before_last, run)

    def check_resumed(self, results, finished, when):
        for result in results:
            if result.get('type') == 'end':
                continue
            name = base_name(result['path'])
            if name in finished:
                # Finished before: taken from the cache, with its status (a
                # crash stays blocked).
                self.assertTrue(result['cached'], (when, result))
                self.assertEqual(result['status'], finished[name], (when, result))
            else:
                # Cached too, when the kill came between commit and output.
                finished[name] = result['status']


class Hostile(CensusTestCase):
    """Modules that attack the processes around them (tests/fixtures/
    hostile_plugin.cpp): each is scanned alone, and the scan must end in
    time, with the module's own status, and leave nothing running."""
    LIMIT = 2.0

    def hostile_folder(self, *variants):
        plugins = os.path.join(self.tmp, '-'.join(variants))
        os.makedirs(plugins)
        for variant in variants:
            shutil.copyfile(os.path.join(self.platform.fixtures, 'hostile_%s.so' % variant),
                            os.path.join(plugins, variant + '.vst3'))
        return plugins

    def assert_nothing_left(self, plugins):
        """Killed processes may take a moment to leave /proc; none may stay."""
        deadline = time.monotonic() + 3
        while processes_mentioning(plugins) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual(processes_mentioning(plugins), [])

    def test_each_hostile_module_ends_in_time_and_leaves_nothing(self):
        if self.platform.windows:
            self.skipTest('the hostile modules are Linux modules')
        # variant, status, the probe's seconds at most (None: near the limit)
        for variant, status, at_most in [
            ('group_escape', 'timeout', None),
            ('ignores_signals', 'timeout', None),
            ('setsid_child', 'ok', 1.0),
            ('daemon_child', 'ok', 1.0),
            ('stderr_writer', 'ok', 1.0),
            ('escaped_writer', 'ok', 1.0),
            ('flood', 'ok', self.LIMIT * 0.9),
        ]:
            with self.subTest(variant=variant):
                plugins = self.hostile_folder(variant)
                started = time.monotonic()
                run = self.run_census('--timeout', str(self.LIMIT), '--json', plugins,
                                      timeout=30)
                took = time.monotonic() - started
                self.assertLess(took, self.LIMIT + 3, run)
                [result] = run.json()['modules']
                self.assertEqual(result['status'], status, run)
                if at_most is None:
                    self.assertGreaterEqual(result['seconds'], self.LIMIT * 0.9, run)
                    self.assertLess(result['seconds'], self.LIMIT + 1, run)
                else:
                    self.assertLess(result['seconds'], at_most, run)
                if variant == 'flood':
                    self.assertTrue(result['stderrCut'], run)
                self.assert_nothing_left(plugins)

    def test_memory_limit_stops_a_hog_and_endless_records(self):
        if self.platform.windows:
            self.skipTest('the hostile modules are Linux modules')
        if SANITIZED:
            self.skipTest('AddressSanitizer reserves more address space than any limit allows')
        for variant in ['memory_hog', 'endless']:
            with self.subTest(variant=variant):
                plugins = self.hostile_folder(variant)
                run = self.run_census('--timeout', '60', '--memory-limit', '256M', '--json',
                                      plugins, timeout=120)
                [result] = run.json()['modules']
                self.assertEqual(result['status'], 'crashed', run)
                # Stopped by the memory limit, not the time limit: how soon
                # depends on how busy the machine is.
                self.assertTrue(result['stderr'].startswith(
                    'vstcensus: the probe ran out of memory'), run)
                self.assert_nothing_left(plugins)
        # A limit that leaves room changes nothing.
        plugins = self.hostile_folder('setsid_child')
        run = self.run_census('--memory-limit', '1G', '--json', plugins)
        self.assertEqual(run.json()['modules'][0]['status'], 'ok', run)

    def test_a_memory_limit_too_small_for_the_probe_is_refused(self):
        """Under it every probe would fail before it reached its module, and
        each module would be blamed: 1K and 4K end the probe at exec, 1M in
        its loader."""
        if self.platform.windows:
            self.skipTest('address-space limits')
        if SANITIZED:
            self.skipTest('AddressSanitizer reserves more address space than any limit allows')
        plugins = self.hostile_folder('setsid_child')
        for limit in ['1K', '4K', '1M']:
            with self.subTest(limit=limit):
                run = self.run_census('--memory-limit', limit, '--json', plugins)
                self.assertEqual(run.status, 2, run)
                found = re.search('--memory-limit: %s is too small for the probe to start; the '
                                  'smallest that works is ([0-9]+)M' % limit, run.stderr)
                self.assertTrue(found, run)
                self.assertEqual(run.stdout, '', run)
        run = self.run_census('--memory-limit', found.group(1) + 'M', '--json', plugins)
        self.assertNotEqual(run.status, 2, run)
        self.assertEqual(len(run.json()['modules']), 1, run)

    def test_a_failure_under_a_memory_limit_is_tried_again_under_more(self):
        """As a time-out is under a longer time limit: the limit may have
        been the cause, and the module is not blocked for it."""
        if self.platform.windows:
            self.skipTest('the hostile modules are Linux modules')
        if SANITIZED:
            self.skipTest('AddressSanitizer reserves more address space than any limit allows')
        plugins = self.hostile_folder('needs_memory')
        cache = os.path.join(self.tmp, 'cache.json')
        runs = [('128M', 'crashed', False), ('128M', 'crashed', True), ('64M', 'crashed', True),
                ('1G', 'ok', False), (None, 'ok', True)]
        for limit, status, cached in runs:
            with self.subTest(limit=limit):
                options = ['--memory-limit', limit] if limit else []
                # The module fills its memory; a busy machine makes that slow,
                # and only the memory limit may stop it.
                run = self.run_census('--json', '--timeout', '300', '--cache', cache, *options,
                                      plugins, timeout=600)
                [result] = run.json()['modules']
                self.assertEqual((result['status'], result['cached']), (status, cached), run)
                if status == 'crashed':
                    self.assertEqual(result['memoryLimit'], 128 << 20, run)

    def test_termination_ends_a_probe_that_left_its_group(self):
        if self.platform.windows:
            self.skipTest('POSIX signals')
        plugins = self.hostile_folder('ignores_signals', 'group_escape')
        process = subprocess.Popen(
            self.command('--jobs', '2', '--timeout', '100', '--json', plugins),
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            env=self.environment())
        self.wait_for_probes(plugins, 2)
        process.send_signal(signal.SIGTERM)
        stdout, stderr = process.communicate(timeout=20)
        self.assertEqual(process.returncode, 3, stderr)
        self.assertIn(b'interrupted', stderr)
        self.assert_nothing_left(plugins)

    def wait_for_probes(self, plugins, count):
        deadline = time.monotonic() + 20
        while len(processes_mentioning(plugins)) < count:
            self.assertLess(time.monotonic(), deadline, 'the probes did not start')
            time.sleep(0.02)

    def test_no_probe_outlives_a_killed_census(self):
        """kill -9 of the census at any moment, early ones included (between
        starting a probe and its asking to die with its parent)."""
        if self.platform.windows:
            self.skipTest('POSIX signals')
        plugins = os.path.join(self.tmp, 'plugins')
        os.makedirs(plugins)
        for i in range(6):
            shutil.copyfile(self.platform.fixture('hang'), os.path.join(plugins, 'h%d.vst3' % i))
        shutil.copyfile(os.path.join(self.platform.fixtures, 'hostile_ignores_signals.so'),
                        os.path.join(plugins, 'ignores.vst3'))
        for delay in [0, 0.002, 0.005, 0.01, 0.02, 0.05, 0.1, 0.3, None, None]:
            with self.subTest(delay=delay):
                process = subprocess.Popen(
                    self.command('--jobs', '4', '--timeout', '100', '--json', plugins),
                    stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                    stderr=subprocess.DEVNULL, env=self.environment())
                if delay is None:
                    self.wait_for_probes(plugins, 4)
                else:
                    time.sleep(delay)
                process.kill()
                process.wait(timeout=10)
                self.assert_nothing_left(plugins)


class Real(CensusTestCase):
    def test_zam_plugins_from_the_standard_folders(self):
        if self.platform.windows:
            self.skipTest('the installed plug-ins are Linux modules')
        home = os.path.join(self.tmp, 'home')
        os.makedirs(home)
        run = self.run_census('--json', env=self.environment(HOME=home))
        self.assertEqual(run.status, 0, run)
        results = run.json()['modules']
        zam = [r for r in results if r['path'].startswith('/usr/lib/vst3/')]
        self.assertEqual(len(zam), 17, run)
        for result in zam:
            self.assertEqual(result['status'], 'ok', result)
            self.assertEqual(result['document']['vendor'], 'Damien Zammit')
            self.assertGreaterEqual(len(result['document']['classes']), 1)
            # Nothing to say of them: no diagnosis, note, conflict or
            # moduleinfo.json finding.
            for member in ('reason', 'detail', 'notes', 'conflicts', 'moduleinfo'):
                self.assertNotIn(member, result, result)

    def test_the_table_of_the_zam_plugins(self):
        """The real plug-ins' table at 80 columns: each module's plug-in
        named, an effect, its version and vendor; a second install of
        ZamComp in ~/.vst3 said in a sentence; under --deep the parameters
        a host shows, the hidden ones apart."""
        if self.platform.windows:
            self.skipTest('the installed plug-ins are Linux modules')
        home = os.path.join(self.tmp, 'home')
        shutil.copytree('/usr/lib/vst3/ZamComp.vst3', os.path.join(home, '.vst3', 'ZamComp.vst3'))
        env = self.environment(HOME=home)
        plain = self.run_census('--timeout', '60', env=env)
        deep = self.run_census('--deep', '--timeout', '300', env=env)
        for run in (plain, deep):
            self.assertEqual(run.status, 0, run)
            self.assertEqual(too_wide(run.stdout), [], run)
            lines = run.stdout.splitlines()
            self.assertEqual(lines[0], '~/.vst3:', run)
            self.assertIn('/usr/lib/vst3:', lines, run)
            rows = table_rows(run.stdout)
            self.assertEqual(len(rows), 18, run)
            for row in rows:
                cells = row.split()
                self.assertEqual(cells[0], cells[1] + '.vst3', row)  # the plug-in's name
                self.assertEqual(cells[2:], ['effect', '4.1.0', 'Damien', 'Zammit', 'ok'], row)
            self.assertIn('ZamComp 4.1.0 in ~/.vst3 and 4.1.0 in /usr/lib/vst3 declare the same '
                          'plug-in; a host loads only one of them.', sentence(run.stdout), run)
        offers = [line for line in deep.stdout.splitlines() if line.startswith('    offers: ')]
        self.assertEqual(len(offers), 18, deep)
        self.assertIn('    offers: 1+1\u21921 audio, 10 params (+3 hidden), editor', offers, deep)


def main():
    global PLATFORM
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('--census', required=True)
    parser.add_argument('--fixtures', required=True)
    parser.add_argument('--example', required=True)
    parser.add_argument('--child', required=True, help='the process tests\' child program')
    parser.add_argument('--platform', choices=['windows', 'linux'], required=True)
    parser.add_argument('--runner', default='')
    parser.add_argument('--sanitized', action='store_true')
    args, rest = parser.parse_known_args()
    PLATFORM = Platform(args)
    global SANITIZED
    SANITIZED = args.sanitized
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == '__main__':
    main()
