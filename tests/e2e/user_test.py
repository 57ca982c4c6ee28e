#!/usr/bin/env python3
"""End-to-end tests of the census as the people who run it meet it: a cache
name that points at someone's own file, two scans on one cache, results
written where they cannot go, a census without its probe, a scan cut short.

    user_test.py --census CENSUS --fixtures DIR --example BUNDLE --child CHILD \
        --platform windows|linux [--runner wine] [unittest arguments]
"""
import json
import os
import re
import shlex
import shutil
import sqlite3
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import census_test
from census_test import (CensusTestCase, base_name, cache_entries, load_json,
                         start_first, wait_for_processes, TIME_LIMIT)


def read_bytes(path):
    with open(path, 'rb') as f:
        return f.read()



def read_terminal(controller, process):
    """All the terminal shows until the census has gone; its status and the
    text."""
    shown = b''
    while True:
        try:
            piece = os.read(controller, 65536)
        except OSError:  # the census has gone, and the terminal with it
            break
        if not piece:
            break
        shown += piece
    process.wait(timeout=120)
    os.close(controller)
    return process.returncode, shown.decode('utf-8', 'replace')

class CacheFiles(CensusTestCase):
    """--cache names a file the census may replace: only one of its own."""

    def setUp(self):
        super().setUp()
        self.plugins = os.path.join(self.tmp, 'plugins')
        os.makedirs(self.plugins)
        shutil.copyfile(self.platform.fixture('v2'), os.path.join(self.plugins, 'good.vst3'))
        self.cache = os.path.join(self.tmp, 'cache.json')

    def cached_scan(self, *options, cache=None):
        return self.run_census('--timeout', TIME_LIMIT, '--json', '--cache',
                               self.platform.native(cache or self.cache), *options,
                               self.platform.native(self.plugins))

    def test_a_file_that_is_no_cache_is_refused_and_left_alone(self):
        with open(os.path.join(os.path.dirname(census_test.__file__), '..', '..',
                               'README.md'), 'rb') as f:
            readme = f.read()
        def database(application_id, user_version):
            path = os.path.join(self.tmp, 'made.db')
            db = sqlite3.connect(path)
            db.execute('CREATE TABLE notes (text)')
            db.execute('PRAGMA application_id = %d' % application_id)
            db.execute('PRAGMA user_version = %d' % user_version)
            db.commit()
            db.close()
            content = read_bytes(path)
            os.remove(path)
            return content
        for name, content, said in [
            ('settings.json', b'{"my":"settings"}\n', 'not a vstcensus'),
            ('README.md', readme, 'not a vstcensus'),
            ('binary', b'\x00\x01garbage\xff', 'not a vstcensus'),
            ('list.json', b'[{"vstcensusCache":2}]', 'not a vstcensus'),
            ('spaced.json', b' {"vstcensusCache":2,"probe":"x","modules":[]}', 'not a vstcensus'),
            ("another program's database", database(0, 0), 'not a vstcensus'),
            ("another program's database with a version", database(7, 3), 'not a vstcensus'),
            ('a cache of a later vstcensus', database(0x76737463, 99), 'a later vstcensus'),
        ]:
            with self.subTest(name=name):
                cache = os.path.join(self.tmp, name)
                with open(cache, 'wb') as f:
                    f.write(content)
                run = self.cached_scan(cache=cache)
                self.assertEqual(run.status, 2, run)
                self.assertEqual(run.stdout, '', run)
                self.assertIn(said, run.stderr, run)
                self.assertEqual(self.calls_logged(), [], 'a module was probed')
                self.assertEqual(read_bytes(cache), content)
                self.assertEqual(sorted(n for n in os.listdir(self.tmp) if n.startswith(name)),
                                 [name], 'a file was made beside it')

    def test_an_empty_file_or_a_cache_of_ours_is_used(self):
        """An empty file is a new cache; an old JSON cache, even one cut
        short or of a format no longer read, is kept beside the new one."""
        for name, content in [('empty', b''),
                              ('cut', b'{"vstcensusCache":2,"probe":"0.1.0","modu'),
                              ('older', b'{"vstcensusCache":1,"probe":"0.1.0","modules":[]}')]:
            with self.subTest(name=name):
                cache = os.path.join(self.tmp, name)
                with open(cache, 'wb') as f:
                    f.write(content)
                run = self.cached_scan(cache=cache)
                self.assertEqual(run.status, 0, run)
                self.assertEqual(len(cache_entries(cache)), 1)
                if content:
                    self.assertEqual(read_bytes(cache + '.json-imported'), content)
                    self.assertIn('json-imported', run.stderr, run)
                else:
                    self.assertEqual(run.stderr, '', run)

    def test_an_empty_cache_name_is_refused(self):
        run = self.run_census('--cache', '', self.platform.native(self.plugins))
        self.assertEqual(run.status, 2, run)
        self.assertEqual(run.stdout, '', run)
        self.assertIn('--cache', run.stderr, run)
        self.assertEqual(self.calls_logged(), [], 'a module was probed')

    def test_a_module_removed_leaves_no_entry(self):
        other = os.path.join(self.tmp, 'other')
        os.makedirs(other)
        for folder, name in [(self.plugins, 'gone.vst3'), (other, 'away.vst3')]:
            shutil.copyfile(self.platform.fixture('v2'), os.path.join(folder, name))
        self.cached_scan(self.platform.native(other))
        entries = lambda: sorted(base_name(e['result']['path'])
                                 for e in cache_entries(self.cache))
        self.assertEqual(entries(), ['away.vst3', 'gone.vst3', 'good.vst3'])
        os.remove(os.path.join(self.plugins, 'gone.vst3'))
        os.remove(os.path.join(other, 'away.vst3'))
        # Only the plugins folder is scanned: what was elsewhere stays.
        run = self.cached_scan()
        self.assertEqual(run.status, 0, run)
        self.assertEqual(entries(), ['away.vst3', 'good.vst3'])

    def test_two_scans_and_an_unblock_at_once_keep_every_result(self):
        """Overlapping folders with a hanging module, scanned by two censuses
        at once while a third unblocks a module: each result of both is
        kept, once, and the unblocked module's row is gone."""
        names = {}
        for folder, count in [('one', 4), ('both', 4), ('two', 4)]:
            os.makedirs(os.path.join(self.plugins, folder))
            for i in range(count):
                variant = {0: 'crash', 1: 'hang'}.get(i, 'slow') if folder == 'both' else \
                    ('crash' if i == 0 else 'slow')
                name = '%s%d.vst3' % (folder, i)
                shutil.copyfile(self.platform.fixture(variant),
                                os.path.join(self.plugins, folder, name))
                names[name] = {'crash': 'crashed', 'hang': 'timeout'}.get(variant, 'factory')
        # A crasher blocked by an earlier run, to be unblocked meanwhile.
        blocked = os.path.join(self.tmp, 'blocked')
        os.makedirs(blocked)
        shutil.copyfile(self.platform.fixture('crash'), os.path.join(blocked, 'old.vst3'))
        self.run_census('--timeout', TIME_LIMIT, '--cache', self.platform.native(self.cache),
                        self.platform.native(blocked))
        env = self.environment(FAKE_SLOW_MS='300')
        censuses = []
        for folders in [('one', 'both'), ('two', 'both')]:
            out = open(os.path.join(self.tmp, 'out-' + folders[0]), 'wb+')
            censuses.append((subprocess.Popen(
                self.command('--jobs', '2', '--timeout', '3', '--jsonl', '--cache',
                             self.platform.native(self.cache),
                             *[self.platform.native(os.path.join(self.plugins, f))
                               for f in folders]),
                stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.PIPE, env=env), out))
        # Both are scanning (each has written a result) when the unblock runs.
        deadline = time.monotonic() + 120
        while not all(read_bytes(out.name).count(b'"type":"module"') > 0 for _, out in censuses):
            self.assertLess(time.monotonic(), deadline, 'the censuses never wrote a result')
            time.sleep(0.1)
        unblock = self.run_census('--cache', self.platform.native(self.cache), '--unblock',
                                  self.platform.native(os.path.join(blocked, 'old.vst3')))
        self.assertEqual(unblock.status, 0, unblock)
        self.assertIn('unblocked:', unblock.stdout, unblock)
        said = []
        for census, out in censuses:
            _, stderr = census.communicate(timeout=120)
            said.append(stderr.decode())
            self.assertEqual(census.returncode, 1, said)  # the crasher
            out.close()
        statuses = {base_name(e['result']['path']): e['result']['status']
                    for e in cache_entries(self.cache)}
        self.assertEqual(sorted(statuses), sorted(names), said)
        # A slow module may meet the limit on a loaded machine; the others
        # end as they always do.
        for name, status in names.items():
            if status != 'factory':
                self.assertEqual(statuses[name], status, (name, said))

    def test_a_write_held_up_past_the_wait_is_said_and_the_scan_goes_on(self):
        """Another program holding the cache's write lock for the whole run:
        --wait bounds the census's wait, and the scan says it kept nothing."""
        if self.platform.windows:
            self.skipTest("Wine's file locks are its own, not the Linux ones Python takes")
        self.cached_scan()  # the database exists
        shutil.copyfile(self.platform.fixture('basic'), os.path.join(self.plugins, 'new.vst3'))
        holder = sqlite3.connect(self.cache, isolation_level=None)
        try:
            holder.execute('BEGIN IMMEDIATE')
            run = self.cached_scan('--wait', '0.5')
        finally:
            holder.close()
        self.assertEqual(run.status, 1, run)
        self.assertEqual(len(run.json()['modules']), 2, run)
        self.assertIn('cannot keep the results', run.stderr, run)
        self.assertIn('locked', run.stderr, run)
        # Free again: the next run keeps the new module.
        run = self.cached_scan()
        self.assertEqual(run.status, 0, run)
        self.assertEqual(len(cache_entries(self.cache)), 2)
        for bad in ['-1', 'x', '1e7']:
            with self.subTest(wait=bad):
                run = self.cached_scan('--wait', bad)
                self.assertEqual(run.status, 2, run)
                self.assertIn('--wait', run.stderr, run)


class WriteErrors(CensusTestCase):
    """Results that cannot be written are no success."""

    def setUp(self):
        super().setUp()
        if not os.path.exists('/dev/full'):
            self.skipTest('no /dev/full')
        self.plugins = os.path.join(self.tmp, 'plugins')
        os.makedirs(self.plugins)
        shutil.copyfile(self.platform.fixture('v2'), os.path.join(self.plugins, 'good.vst3'))

    def run_into_full_disk(self, command):
        with open('/dev/full', 'wb') as full:
            return subprocess.run(command, stdin=subprocess.DEVNULL, stdout=full,
                                  stderr=subprocess.PIPE, env=self.environment(),
                                  timeout=120)

    def test_each_output_form_to_a_full_disk_fails(self):
        for form in [[], ['--json'], ['--jsonl'], ['--help']]:
            with self.subTest(form=form):
                run = self.run_into_full_disk(
                    self.command(*form, self.platform.native(self.plugins)))
                self.assertEqual(run.returncode, 3, run)
                self.assertRegex(run.stderr.decode(), 'cannot write the (results|text)', run)

    def test_the_probe_says_its_report_did_not_arrive(self):
        probe = os.path.join(os.path.dirname(self.platform.census),
                             'vstcensus-probe' + ('.exe' if self.platform.windows else ''))
        for module, status in [(os.path.join(self.plugins, 'good.vst3'), 1),
                               (os.path.join(self.tmp, 'missing.vst3'), 1)]:
            with self.subTest(module=base_name(module)):
                run = self.run_into_full_disk(self.platform.runner +
                                              [probe, self.platform.native(module)])
                self.assertEqual(run.returncode, status, run)
                self.assertIn(b'cannot write the document', run.stderr, run)


class ProbeStopCase(CensusTestCase):
    def assert_cut_short(self, run, form, scanned, left):
        """The output of a scan a probe stopped: every form says what was
        scanned and that the scan was cut short."""
        if form == ['--jsonl']:
            start, end = run.json_lines()[0], run.end_line()
            self.assertEqual((start['type'], start['found']), ('start', scanned + left), run)
            self.assertEqual(len(run.lines()), scanned, run)
            self.assertEqual((end['type'], end['complete'], end['interrupted'], end['left'],
                              sum(end['counts'].values())),
                             ('end', False, True, left, scanned), run)
        elif form == ['--json']:
            document = run.json()
            self.assertEqual((document['complete'], document['interrupted'], document['left'],
                              len(document['modules'])), (False, True, left, scanned), run)
        else:
            self.assertIn('interrupted, %d not scanned' % left, run.stdout, run)


class MissingProbe(ProbeStopCase):
    """A census that cannot run its probe stops before it scans."""

    def test_a_probe_that_stops_starting_mid_scan_leaves_what_was_scanned(self):
        """The probe starts once, then is gone (uninstalled during the scan):
        the module it scanned is written out, the scan marked cut short, in
        every output form."""
        if self.platform.windows:
            self.skipTest('a probe that removes itself is a shell script')
        plugins = self.make_plugins(hanging=False)
        real = os.path.join(os.path.dirname(self.platform.census), 'vstcensus-probe')
        probe = os.path.join(self.tmp, 'vanishing-probe')
        for form in [['--json'], ['--jsonl'], []]:
            with self.subTest(form=form):
                with open(probe, 'w') as f:
                    f.write('#!/bin/sh\nrm -f "$0"\nexec %s "$@"\n' % shlex.quote(real))
                os.chmod(probe, 0o755)
                run = self.run_census('--probe', probe, '--jobs', '1', *form, plugins)
                self.assertEqual(run.status, 4, run)
                self.assertIn('cannot start the probe', run.stderr, run)
                self.assert_cut_short(run, form, 1, 7)

    def test_no_usable_probe_stops_the_census_first(self):
        plugins = self.make_plugins(hanging=False)
        exe = '.exe' if self.platform.windows else ''
        cases = [('missing', None), ('a folder', 'folder')]
        if not self.platform.windows:
            cases.append(('not executable', 'file'))
        for name, probe in cases:
            with self.subTest(probe=name):
                alone = os.path.join(self.tmp, name, 'bin')
                os.makedirs(alone)
                census = os.path.join(alone, 'vstcensus' + exe)
                shutil.copy(self.platform.census, census)
                if probe == 'folder':
                    os.makedirs(os.path.join(alone, 'vstcensus-probe' + exe))
                elif probe == 'file':
                    shutil.copyfile(os.path.join(os.path.dirname(self.platform.census),
                                                 'vstcensus-probe'),
                                    os.path.join(alone, 'vstcensus-probe'))
                cache = os.path.join(self.tmp, name + '.cache')
                for form in [['--json'], ['--jsonl'], []]:
                    run = subprocess.run(
                        self.platform.runner + [census, *form, '--cache',
                                                self.platform.native(cache),
                                                self.platform.native(plugins)],
                        stdin=subprocess.DEVNULL, capture_output=True,
                        env=self.environment(), timeout=120)
                    said = run.stderr.decode().splitlines()
                    self.assertEqual(run.returncode, 4, run)
                    if probe == 'file':
                        # Found, but it would not start: the output ends as
                        # that of a scan cut short, nothing scanned.
                        self.assert_cut_short(census_test.Run(
                            run.returncode, run.stdout.decode(), run.stderr.decode()), form, 0, 8)
                    else:
                        self.assertEqual(run.stdout, b'', run)
                    self.assertEqual(len(said), 1, said)  # once, not once a module
                    self.assertIn('probe', said[0])
                    if probe != 'file':
                        # Every place it looked, so that one can put it there.
                        for place in [os.path.join(alone, 'vstcensus-probe' + exe),
                                      os.path.join(self.tmp, name, 'libexec', 'vstcensus',
                                                   'vstcensus-probe' + exe)]:
                            self.assertIn(self.platform.native(place), said[0])
                        self.assertIn('--probe', said[0])
                        self.assertIn('VSTCENSUS_PROBE', said[0])
                    self.assertEqual(self.calls_logged(), [])
                    if probe == 'file':
                        # Found, so the cache was opened: it holds nothing.
                        self.assertEqual(cache_entries(cache), [], 'a result was kept')
                    else:
                        self.assertFalse(os.path.exists(cache), 'the cache was made')


class ProbeLookup(CensusTestCase):
    """Where the census finds its probe: --probe, then VSTCENSUS_PROBE, then
    beside itself, then ../libexec/vstcensus/; a probe named by the user that
    is not there is an error, never a reason to take another."""

    def setUp(self):
        super().setUp()
        self.exe = '.exe' if self.platform.windows else ''
        self.real = os.path.join(os.path.dirname(self.platform.census),
                                 'vstcensus-probe' + self.exe)
        # Tells itself apart from the real probe: it finds no factory.
        self.forging = os.path.join(self.platform.fixtures, 'forging_probe' + self.exe)
        self.plugins = os.path.join(self.tmp, 'plugins')
        os.makedirs(self.plugins)
        shutil.copyfile(self.platform.fixture('v2'), os.path.join(self.plugins, 'good.vst3'))

    def installed(self, name, beside=None, libexec=None):
        """A copy of the census in NAME/bin, with the given probes beside it
        and in NAME/libexec/vstcensus."""
        root = os.path.join(self.tmp, name)
        census = os.path.join(root, 'bin', 'vstcensus' + self.exe)
        os.makedirs(os.path.dirname(census))
        shutil.copy(self.platform.census, census)
        for probe, folder in [(beside, 'bin'), (libexec, os.path.join('libexec', 'vstcensus'))]:
            if probe:
                os.makedirs(os.path.join(root, folder), exist_ok=True)
                shutil.copy(probe, os.path.join(root, folder, 'vstcensus-probe' + self.exe))
        return census

    def scan(self, census, *options, variable=None, cwd=None):
        env = self.environment()
        if variable is not None:
            env['VSTCENSUS_PROBE'] = variable
        run = subprocess.run(
            self.platform.runner + [census, '--no-cache', '--json', *options,
                                    self.platform.native(self.plugins)],
            stdin=subprocess.DEVNULL, capture_output=True, env=env, cwd=cwd, timeout=120)
        return census_test.Run(run.returncode, run.stdout.decode('utf-8', 'surrogateescape'),
                               run.stderr.decode('utf-8', 'replace'))

    def test_the_first_place_that_holds_a_probe_is_used(self):
        native = self.platform.native
        for name, beside, libexec, options, variable, used in [
            ('libexec only', None, self.real, [], None, 'real'),
            ('beside before libexec', self.real, self.forging, [], None, 'real'),
            ('beside before libexec, forging', self.forging, self.real, [], None, 'forging'),
            ('variable before beside', self.forging, None, [], native(self.real), 'real'),
            ('option before variable', None, None, ['--probe', native(self.real)],
             native(self.forging), 'real'),
            ('option before beside', self.real, None, ['--probe', native(self.forging)], None,
             'forging'),
            # Set to nothing is not set.
            ('empty variable', self.real, None, [], '', 'real'),
        ]:
            with self.subTest(case=name):
                census = self.installed(name.replace(' ', '_').replace(',', ''), beside, libexec)
                run = self.scan(census, *options, variable=variable)
                self.assertIn(run.status, (0, 1), run)
                status = run.json()['modules'][0]['status']
                self.assertEqual(status, 'ok' if used == 'real' else 'nofactory', run)

    def test_a_relative_probe_is_taken_from_the_current_folder(self):
        census = self.installed('relative')
        tools = os.path.join(self.tmp, 'tools')
        os.makedirs(tools)
        shutil.copy(self.real, os.path.join(tools, 'my-probe' + self.exe))
        relative = os.path.join('tools', 'my-probe' + self.exe)
        for how in ['option', 'variable']:
            with self.subTest(how=how):
                run = self.scan(census, *(['--probe', relative] if how == 'option' else []),
                                variable=relative if how == 'variable' else None, cwd=self.tmp)
                self.assertEqual(run.status, 0, run)
                self.assertEqual(run.json()['modules'][0]['status'], 'ok')

    def test_the_memory_limit_is_tried_on_the_probe_found(self):
        """The smallest --memory-limit that works is that of the probe the
        scan would run, wherever it was found."""
        if self.platform.windows:
            self.skipTest('address-space limits')
        if census_test.SANITIZED:
            self.skipTest('AddressSanitizer reserves more address space than any limit allows')
        census = self.installed('floor')  # nothing beside it
        run = self.scan(census, '--memory-limit', '1K', '--probe', self.real)
        self.assertEqual(run.status, 2, run)
        self.assertIn('--memory-limit: 1K is too small for the probe to start', run.stderr)

    def test_a_named_probe_that_is_not_there_is_an_error_naming_it(self):
        folder = os.path.join(self.tmp, 'a folder')
        os.makedirs(folder)
        missing = os.path.join(self.tmp, 'no such probe')
        native = self.platform.native
        for name, options, variable, named, by in [
            ('option missing', ['--probe', native(missing)], None, missing, '--probe'),
            ('option a folder', ['--probe', native(folder)], None, folder, '--probe'),
            ('variable missing', [], native(missing), missing, 'VSTCENSUS_PROBE'),
            ('variable a folder', [], native(folder), folder, 'VSTCENSUS_PROBE'),
            # The option is looked at alone: a good variable does not save it.
            ('option missing, variable good', ['--probe', native(missing)], native(self.real),
             missing, '--probe'),
        ]:
            with self.subTest(case=name):
                # A good probe beside the census is not taken in its place.
                census = self.installed(name.replace(' ', '_').replace(',', ''), self.real)
                run = self.scan(census, *options, variable=variable)
                said = run.stderr.splitlines()
                self.assertEqual(run.status, 4, run)
                self.assertEqual(run.stdout, '', run)
                self.assertEqual(len(said), 1, said)
                self.assertIn(by + ' names ' + native(named), said[0])
                self.assertIn('nothing was scanned', said[0])
                self.assertEqual(self.calls_logged(), [])


class ProbeFormat(ProbeStopCase):
    """A probe of another format stops the scan as one that cannot start,
    said once, before any of its results is taken."""

    def test_a_probe_of_another_format_is_refused(self):
        plugins = self.make_plugins(hanging=False)
        exe = '.exe' if self.platform.windows else ''
        # The format this build's probe stamps, as it says it.
        ours = os.path.join(os.path.dirname(self.platform.census), 'vstcensus-probe' + exe)
        said = subprocess.run(self.platform.runner + [ours, '--version'], capture_output=True,
                              text=True, timeout=120).stdout
        format = int(re.search(r'\(format (\d+)\)', said).group(1))
        for fixture, spoken in [('format_probe_next', 'speaks format %d' % (format + 1)),
                                ('format_probe_unstamped', 'says no format')]:
            probe = self.platform.native(os.path.join(self.platform.fixtures, fixture + exe))
            for form in [['--json'], ['--jsonl'], []]:
                with self.subTest(probe=fixture, form=form):
                    cache = os.path.join(self.tmp, fixture + '.cache')
                    run = self.run_census('--probe', probe, '--jobs', '2', *form, '--cache',
                                          self.platform.native(cache),
                                          self.platform.native(plugins))
                    said = run.stderr.splitlines()
                    self.assertEqual(run.status, 4, run)
                    self.assertEqual(len(said), 1, said)
                    self.assertIn('the probe ' + probe + ' ' + spoken, said[0])
                    self.assertIn('this vstcensus needs format %d' % format, said[0])
                    self.assert_cut_short(run, form, 0, 8)
                    # Nothing it said was kept as a result.
                    if os.path.exists(cache):
                        self.assertEqual(cache_entries(cache), [])


class Interrupted(CensusTestCase):
    """A scan cut short says so in every output form."""

    def test_each_form_says_it_was_interrupted_and_how_many_were_left(self):
        if self.platform.windows:
            self.skipTest('POSIX signals')
        plugins = os.path.join(self.tmp, 'plugins')
        os.makedirs(plugins)
        shutil.copyfile(self.platform.fixture('v2'), os.path.join(plugins, 'a.vst3'))
        for i in range(4):
            shutil.copyfile(self.platform.fixture('hang'), os.path.join(plugins, 'h%d.vst3' % i))
        start_first(os.path.join(plugins, 'a.vst3'), [self.platform.fixture('hang')])
        cache = os.path.join(self.tmp, 'cache.json')
        for form, cached in [([], False), (['--json'], False), (['--jsonl'], True)]:
            with self.subTest(form=form, cached=cached):
                if os.path.exists(cache):
                    os.remove(cache)
                extra = ['--cache', cache] if cached else []
                process = subprocess.Popen(
                    self.command('--jobs', '2', '--timeout', '100', *form, *extra, plugins),
                    stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                    env=self.environment(), start_new_session=True)
                # Two at a time, the largest first, then in name order: once
                # two of the hanging modules' probes run, the good module's
                # has ended.
                wait_for_processes(self, [os.path.join(plugins, 'h%d.vst3' % i)
                                          for i in range(2)])
                # Its process group, as a terminal's Ctrl+C reaches it.
                os.killpg(process.pid, signal.SIGINT)
                stdout, stderr = process.communicate(timeout=60)
                stdout, stderr = stdout.decode(), stderr.decode()
                self.assertEqual(process.returncode, 3, stderr)
                self.assertIn('1 of 5 modules scanned, 4 left', stderr)
                self.assertEqual('kept' in stderr, cached, stderr)
                if form == ['--json']:
                    document = json.loads(stdout)
                    self.assertEqual((document['complete'], document['interrupted'],
                                      document['left']), (False, True, 4))
                    self.assertEqual(len(document['modules']), 1)
                elif form == ['--jsonl']:
                    lines = [json.loads(line) for line in stdout.splitlines()]
                    self.assertEqual({k: lines[-1][k] for k in
                                      ['type', 'complete', 'interrupted', 'left']},
                                     {'type': 'end', 'complete': False, 'interrupted': True,
                                      'left': 4})
                else:
                    self.assertEqual(stdout.splitlines()[-1], 'searched: ' + plugins)
                    self.assertEqual(stdout.splitlines()[-2],
                                     '1 module: 1 ok; interrupted, 4 not scanned')

    def test_a_whole_scan_says_it_is_complete(self):
        plugins = os.path.join(self.tmp, 'plugins')
        os.makedirs(plugins)
        shutil.copyfile(self.platform.fixture('v2'), os.path.join(plugins, 'a.vst3'))
        document = self.run_census('--json', self.platform.native(plugins)).json()
        self.assertEqual((document['complete'], document['interrupted'], document['left']),
                         (True, False, 0))
        run = self.run_census('--jsonl', self.platform.native(plugins))
        end = run.end_line()
        self.assertEqual((end['complete'], end['interrupted'], end['left']), (True, False, 0))
        self.assertNotIn('interrupted', self.run_census(self.platform.native(plugins)).stdout)


class Terminal(CensusTestCase):
    """Names are outside input: what is written for people holds no control
    character, what is written for programs holds the exact name."""

    NAMES = ['esc\x1b[31mRED.vst3', 'ctl\x1b[2J.vst3', 'new\nline.vst3',
             'csi\u009b31m.vst3', 'title\x1b]0;x\x07.vst3']

    def test_control_characters_reach_no_terminal_line(self):
        if self.platform.windows:
            self.skipTest('Windows names hold no control characters')
        plugins = os.path.join(self.tmp, 'plugins')
        os.makedirs(plugins)
        for name in self.NAMES:
            shutil.copyfile(self.platform.fixture('v2'), os.path.join(plugins, name))
            # A link that leads nowhere: a warning that names it.
            os.symlink(os.path.join(self.tmp, 'gone'), os.path.join(plugins, 'dead-' + name))
        table = self.run_census(plugins)
        for said in [table.stdout, table.stderr]:
            self.assertNotRegex(said, '[\x00-\x08\x0b-\x1f\x7f-\x9f]', table)
        self.assertEqual(len(table.stderr.splitlines()), len(self.NAMES), table)
        self.assertIn('esc?[31mRED.vst3', table.stdout)
        self.assertIn('new line.vst3', table.stdout)
        self.assertIn('dead-csi?31m.vst3', table.stderr)
        rows = census_test.table_rows(table.stdout)
        self.assertEqual(len(rows), len(self.NAMES), table)
        self.assertEqual(census_test.too_wide(table.stdout), [], table)
        # The exact names, in JSON.
        document = self.run_census('--json', plugins).json()
        self.assertEqual(sorted(base_name(r['path']) for r in document['modules']),
                         sorted(self.NAMES))


class TableWidth(CensusTestCase):
    """The table in the width of the terminal standard output is on, 80
    columns where it is on none."""

    def table_on_terminal(self, columns, *args):
        import fcntl
        import pty
        import struct
        import termios
        controller, terminal = pty.openpty()
        fcntl.ioctl(terminal, termios.TIOCSWINSZ, struct.pack('HHHH', 24, columns, 0, 0))
        attributes = termios.tcgetattr(terminal)
        attributes[1] &= ~termios.ONLCR  # line ends as written
        termios.tcsetattr(terminal, termios.TCSANOW, attributes)
        with open(os.path.join(self.tmp, 'stderr'), 'wb') as err:
            process = subprocess.Popen(self.command('--progress', 'never', *args),
                                       stdin=subprocess.DEVNULL, stdout=terminal, stderr=err,
                                       env=self.environment())
        os.close(terminal)
        return read_terminal(controller, process)

    def test_every_line_fits_the_terminal_or_is_one_word(self):
        if self.platform.windows:
            self.skipTest('a POSIX terminal')
        plugins = self.make_plugins(hanging=False)
        # Names from modules and files as hostile as they come: a wide one,
        # one long word, a line end.
        shutil.copyfile(self.platform.fixture('v2'),
                        os.path.join(plugins, '\u97f3\u697d \u65e5\u672c.vst3'))
        shutil.copyfile(self.platform.fixture('v2'),
                        os.path.join(plugins, 'W' * 70 + '.vst3'))
        shutil.copyfile(self.platform.fixture('v2'), os.path.join(plugins, 'line\nend.vst3'))
        piped = self.run_census('-l', '--timeout', TIME_LIMIT, plugins)
        for columns in (20, 50, 80, 132):
            with self.subTest(columns=columns):
                status, shown = self.table_on_terminal(columns, '-l', '--timeout', TIME_LIMIT,
                                                        plugins)
                self.assertEqual(status, 1, shown)
                self.assertEqual(census_test.too_wide(shown, columns), [], shown)
                # Nothing lost: every module is named, every word said.
                for name in ('crash.vst3', 'Example.vst3', 'end.vst3'):
                    self.assertIn(name, shown)
                self.assertIn(census_test.sentence('11 modules: 1 crashed, 1 factory, 1 load, 1 '
                                                   'nofactory, 7 ok'), census_test.sentence(shown))
                if columns == 80:  # as on no terminal
                    self.assertEqual(shown, piped.stdout)
                # The width is the terminal's: wide enough, a row is a line;
                # too narrow for columns, each row is lines of its own.
                if columns == 132:
                    self.assertRegex(shown, r'\n  Example\.vst3 +Example Gain +effect +1\.0\.0 +'
                                     r'vstcensus example +ok\n', shown)
                if columns == 20:
                    self.assertNotIn('MODULE', shown)
                    self.assertIn('\n  Example.vst3\n    plug-in: Example\n', shown)
        self.assertEqual(census_test.too_wide(piped.stdout), [], piped)


class Progress(CensusTestCase):
    """The progress line, as a terminal of 60 columns shows it."""

    def run_on_terminal(self, *args, columns=60):
        import fcntl
        import pty
        import struct
        import termios
        controller, terminal = pty.openpty()
        fcntl.ioctl(terminal, termios.TIOCSWINSZ, struct.pack('HHHH', 24, columns, 0, 0))
        with open(os.path.join(self.tmp, 'stdout'), 'wb') as out:
            process = subprocess.Popen(self.command(*args), stdin=subprocess.DEVNULL,
                                       stdout=out, stderr=terminal, env=self.environment())
        os.close(terminal)
        return read_terminal(controller, process)

    def test_names_the_running_module_fits_and_is_wiped(self):
        if self.platform.windows:
            self.skipTest('a POSIX terminal')
        plugins = os.path.join(self.tmp, 'plugins')
        os.makedirs(plugins)
        shutil.copyfile(self.platform.fixture('v2'), os.path.join(plugins, 'a.vst3'))
        long_name = 'Stuck \u65e5\u672c ' + 'x' * 80 + '\x1b[2J.vst3'
        shutil.copyfile(self.platform.fixture('hang'), os.path.join(plugins, long_name))
        status, shown = self.run_on_terminal('--timeout', '3', '--jsonl', plugins)
        self.assertEqual(status, 1, shown)
        self.assertIn('searching: ', shown)
        self.assertRegex(shown, r'\[1/2\] Stuck \u65e5\u672c x+', shown)
        self.assertRegex(shown, r'running [12] s', shown)  # the hang, named while it runs
        self.assertNotIn('\x1b', shown)
        self.assertNotIn('\n', shown)  # nothing wrapped or left on a line of its own
        for line in shown.split('\r'):
            width = sum(2 if '\u4e00' <= c <= '\u9fff' else 1 for c in line)
            self.assertLess(width, 60, repr(line))
        # Wiped at the end: the last thing written is a blank line.
        self.assertTrue(shown.endswith('\r' + ' ' * 59 + '\r'), repr(shown[-120:]))


class Bounds(CensusTestCase):
    """Discovery stays out of the system's pseudo file systems and, when
    asked, on the file systems of its roots."""

    def setUp(self):
        super().setUp()
        if self.platform.windows:
            self.skipTest('/proc, /sys and /dev')
        self.plugins = os.path.join(self.tmp, 'plugins')
        os.makedirs(self.plugins)
        shutil.copyfile(self.platform.fixture('v2'), os.path.join(self.plugins, 'a.vst3'))

    def test_links_into_proc_sys_and_dev_are_not_followed(self):
        for target in ['/proc', '/proc/self', '/proc/self/cwd', '/proc/1', '/sys', '/sys/class',
                       '/dev', '/dev/fd']:
            os.symlink(target, os.path.join(self.plugins, target.replace('/', '_')))
        started = time.monotonic()
        # The census's own folder, and so /proc/self/cwd, is the plugins folder.
        run = self.run_census('--json', self.plugins, cwd=self.plugins)
        self.assertLess(time.monotonic() - started, 60)
        self.assertEqual(run.status, 0, run)
        self.assertEqual(run.stderr, '', run)
        self.assertEqual([base_name(r['path']) for r in run.json()['modules']], ['a.vst3'])

    def test_one_file_system_keeps_to_the_roots_file_systems(self):
        other = '/dev/shm'
        if not os.access(other, os.W_OK) or os.stat(other).st_dev == os.stat(self.tmp).st_dev:
            self.skipTest('no second writable file system')
        elsewhere = tempfile.mkdtemp(dir=other)
        self.addCleanup(shutil.rmtree, elsewhere, True)
        shutil.copyfile(self.platform.fixture('v2'), os.path.join(elsewhere, 'far.vst3'))
        os.symlink(elsewhere, os.path.join(self.plugins, 'elsewhere'))
        for options, found in [([], ['a.vst3', 'far.vst3']),
                               (['--one-file-system'], ['a.vst3'])]:
            with self.subTest(options=options):
                run = self.run_census('--json', *options, self.plugins)
                self.assertEqual(sorted(base_name(r['path']) for r in run.json()['modules']),
                                 found, run)
        # A root on the other file system is searched: its own file system.
        run = self.run_census('--json', '--one-file-system', elsewhere, self.plugins)
        self.assertEqual(sorted(base_name(r['path']) for r in run.json()['modules']),
                         ['a.vst3', 'far.vst3'], run)


if __name__ == '__main__':
    census_test.main()
