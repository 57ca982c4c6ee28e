#!/usr/bin/env python3
"""End-to-end tests of the default cache and the block list: a scan with no
--cache remembers its results in the user's cache folder (here each test's
own), goes on without one where that folder cannot be used, and the modules
it blocks are listed, shown with the command that retries them, and
unblocked.

    block_list_test.py --census CENSUS --fixtures DIR --example BUNDLE --child CHILD \
        --platform windows|linux [--runner wine] [unittest arguments]
"""
import calendar
import datetime
import json
import os
import re
import shlex
import shutil
import sqlite3
import stat
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import census_test
from census_test import CensusTestCase, base_name, cache_entries, load_json, TIME_LIMIT

UTC = re.compile(r'^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$')
RETRY = re.compile(r'blocked since \d{4}-\d\d-\d\d \d\d:\d\d UTC; to try it again: (.*)$')


def foreign_database(folder):
    """The bytes of an SQLite database of some other program."""
    path = os.path.join(folder, 'foreign.db')
    db = sqlite3.connect(path)
    db.execute('CREATE TABLE settings (name, value)')
    db.commit()
    db.close()
    content = read_bytes(path)
    os.remove(path)
    return content


def read_bytes(path):
    with open(path, 'rb') as f:
        return f.read()


def utc_seconds(text):
    return calendar.timegm(time.strptime(text, '%Y-%m-%dT%H:%M:%SZ'))


class DefaultCacheCase(CensusTestCase):
    uses_default_cache = True

    def setUp(self):
        super().setUp()
        self.plugins = os.path.join(self.tmp, 'plugins')
        os.makedirs(self.plugins)
        self.add_module('good.vst3', 'v2')

    def run_census(self, *args, **options):
        """As the harness's, with Windows' line ends read as "\n"."""
        run = super().run_census(*args, **options)
        run.stdout = run.stdout.replace('\r\n', '\n')
        run.stderr = run.stderr.replace('\r\n', '\n')
        return run

    def add_module(self, name, variant):
        path = os.path.join(os.fsencode(self.plugins), os.fsencode(name))
        shutil.copyfile(self.platform.fixture(variant), path)
        return path

    def scan(self, *options, env=None, cwd=None):
        return self.run_census('--timeout', TIME_LIMIT, '--json', *options,
                               self.platform.native(self.plugins), env=env, cwd=cwd)

    def cached(self, run):
        return {base_name(r['path']): r['cached'] for r in run.json()['modules']}

    def blocked(self, run):
        return sorted(base_name(r['path']) for r in run.json()['modules'] if r.get('blocked'))


class DefaultCache(DefaultCacheCase):
    def test_a_scan_uses_the_default_cache_and_no_cache_uses_none(self):
        self.add_module('crash.vst3', 'crash')
        first = self.scan()
        self.assertEqual(first.status, 1, first)
        self.assertEqual(first.stderr, '', first)
        self.assertNotEqual(self.calls_logged(), [])
        self.assertEqual(sorted(base_name(e['result']['path'])
                                for e in cache_entries(self.default_cache)),
                         ['crash.vst3', 'good.vst3'])
        if not self.platform.windows:
            # Made private to the user: the folder it made, and its own.
            for folder in (self.cache_home, os.path.dirname(self.default_cache)):
                self.assertEqual(stat.S_IMODE(os.stat(folder).st_mode), 0o700, folder)

        second = self.scan()
        self.assertEqual(self.calls_logged(), [], 'a module was probed again')
        self.assertEqual(self.cached(second), {'crash.vst3': True, 'good.vst3': True}, second)
        self.assertEqual(self.blocked(second), ['crash.vst3'], second)

        # --no-cache neither reads nor writes it; --rescan probes anew.
        kept = read_bytes(self.default_cache)
        for option in ['--no-cache', '--rescan']:
            with self.subTest(option=option):
                run = self.scan(option)
                self.assertEqual(run.status, 1, run)
                self.assertNotEqual(self.calls_logged(), [], run)
                self.assertEqual(set(self.cached(run).values()), {False}, run)
                self.assertEqual(self.blocked(run), [], run)
                if option == '--no-cache':
                    self.assertEqual(read_bytes(self.default_cache), kept)
        self.assertEqual(sorted(os.listdir(os.path.dirname(self.default_cache))), ['cache'])

    def test_where_the_default_cache_is(self):
        if self.platform.windows:
            self.skipTest('XDG_CACHE_HOME and HOME are the POSIX build\'s')
        home = os.path.join(self.tmp, 'home')
        os.makedirs(home)
        xdg = os.path.join(self.tmp, 'xdg')
        for what, variables, place in [
            ('XDG_CACHE_HOME', {'XDG_CACHE_HOME': xdg}, os.path.join(xdg, 'vstcensus', 'cache')),
            ('a relative XDG_CACHE_HOME is ignored', {'XDG_CACHE_HOME': 'relative'},
             os.path.join(home, '.cache', 'vstcensus', 'cache')),
            ('an empty XDG_CACHE_HOME', {'XDG_CACHE_HOME': ''},
             os.path.join(home, '.cache', 'vstcensus', 'cache')),
            ('no XDG_CACHE_HOME', {'XDG_CACHE_HOME': None},
             os.path.join(home, '.cache', 'vstcensus', 'cache')),
        ]:
            with self.subTest(what=what):
                env = self.environment(HOME=home)
                for name, value in variables.items():
                    if value is None:
                        del env[name]
                    else:
                        env[name] = value
                help = self.run_census('--help', env=env)
                # Wrapped in the width as all of --help is.
                self.assertIn('(default: %s)' % place, census_test.sentence(help.stdout), help)
                run = self.scan(env=env, cwd=self.tmp)
                self.assertEqual(run.status, 0, run)
                self.assertTrue(os.path.isfile(place), what)
                self.assertFalse(os.path.exists(os.path.join(self.tmp, 'relative')))
                self.assertFalse(os.path.exists(self.default_cache))
                shutil.rmtree(xdg, True)
                shutil.rmtree(os.path.join(home, '.cache'), True)

    def unusable_cases(self):
        """(what, env, made before the run, a file that must stay as it is)"""
        home = os.path.dirname(os.path.dirname(self.default_cache))
        folder = os.path.dirname(self.default_cache)
        settings = b'{"my":"settings"}\n'

        def write(path, content=settings):
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, 'wb') as f:
                f.write(content)
            return path

        cases = [
            ('the cache folder is a file', {}, lambda: write(folder)),
            ('the cache home has no parent',
             {'XDG_CACHE_HOME': os.path.join(self.tmp, 'missing', 'deeper'),
              'VSTCENSUS_CACHE_HOME': self.platform.native(
                  os.path.join(self.tmp, 'missing', 'deeper'))}, lambda: None),
            ('the cache is a folder', {}, lambda: os.makedirs(self.default_cache)),
            ('the cache is someone\'s file', {}, lambda: write(self.default_cache)),
            ('the cache is another program\'s database', {},
             lambda: write(self.default_cache, foreign_database(self.tmp))),
        ]
        if not self.platform.windows:
            missing = os.path.join(self.tmp, 'no-home')
            a_file = write(os.path.join(self.tmp, 'home-file'))
            cases += [
                ('HOME does not exist', {'XDG_CACHE_HOME': None, 'HOME': missing}, lambda: None),
                ('HOME is a file', {'XDG_CACHE_HOME': None, 'HOME': a_file}, lambda: None),
                ('HOME is not set', {'XDG_CACHE_HOME': None, 'HOME': None}, lambda: None),
                ('HOME is relative', {'XDG_CACHE_HOME': None, 'HOME': 'rel'}, lambda: None),
                # Even root cannot make a folder there.
                ('the cache home cannot be written', {'XDG_CACHE_HOME': '/proc/self'},
                 lambda: None),
            ]
            if os.geteuid() != 0:
                cases.append(('the cache folder cannot be written', {},
                              lambda: (os.makedirs(folder), os.chmod(folder, 0o500))))
        return cases

    def test_an_unusable_default_cache_is_a_scan_without_one_said_once(self):
        self.add_module('crash.vst3', 'crash')
        for what, variables, prepare in self.unusable_cases():
            with self.subTest(what=what):
                shutil.rmtree(self.cache_home, True)
                shutil.rmtree(os.path.join(self.tmp, 'missing'), True)
                prepare()
                before = {path: read_bytes(path) for path in
                          (self.default_cache,) if os.path.isfile(path)}
                env = self.environment()
                for name, value in variables.items():
                    if value is None:
                        env.pop(name, None)
                    else:
                        env[name] = value
                for attempt in range(2):  # and nothing was kept for the next
                    run = self.scan(env=env, cwd=self.tmp)
                    self.assertEqual(run.status, 1, run)
                    self.assertEqual(len(run.stderr.splitlines()), 1, run)
                    self.assertRegex(run.stderr, r'^vstcensus: cannot use the default cache .*'
                                                 r'scanning without a cache\n$')
                    self.assertEqual(self.cached(run), {'crash.vst3': False, 'good.vst3': False})
                    self.assertNotEqual(self.calls_logged(), [], run)
                for path, content in before.items():
                    self.assertEqual(read_bytes(path), content, path)
                # Nothing made where nothing could be: no HOME, no parent.
                self.assertFalse(os.path.exists(os.path.join(self.tmp, 'no-home')))
                self.assertFalse(os.path.exists(os.path.join(self.tmp, 'missing')))
                self.assertFalse(os.path.exists(os.path.join(self.tmp, 'rel')))
                if os.path.isdir(os.path.dirname(self.default_cache)):
                    os.chmod(os.path.dirname(self.default_cache), 0o700)


class BlockList(DefaultCacheCase):
    def setUp(self):
        super().setUp()
        self.add_module('crash.vst3', 'crash')
        self.add_module('hang.vst3', 'hang')
        with open(os.path.join(self.plugins, 'notamodule.vst3'), 'w') as f:
            f.write('not a module\n')
        # A name a shell and a terminal each take apart, if let.
        self.odd = "it's $HOME `x` & (y).vst3"
        if not self.platform.windows:
            self.odd = "it's $HOME `x`\x1b[31m\nred\udcff.vst3"
        self.add_module(self.odd, 'crash')
        # As JSON names it: a byte that is not UTF-8 is U+FFFD (pathBytes has it).
        self.odd = self.odd.replace('\udcff', '\ufffd')
        self.blockable = sorted(['crash.vst3', 'hang.vst3', self.odd])

    def retry_lines(self, table):
        """The commands a table gives to try a blocked module again, each
        whole on a line of its own or with the words around it."""
        commands = []
        for line in table.splitlines():
            # "to try it again: `CMD`", or the command alone on the line after.
            start = line.find('`vstcensus ')
            if start >= 0 and line.endswith('`') and ' --unblock ' in line:
                commands.append(line[start + 1:-1])
        return commands

    def test_blocked_modules_are_listed_and_their_rows_say_how_to_retry(self):
        started = time.time()
        first = self.scan()
        self.assertEqual(first.status, 1, first)
        for result in first.json()['modules']:
            self.assertRegex(result['measured'], UTC)
            self.assertLessEqual(abs(utc_seconds(result['measured']) - started), 120, result)
            self.assertNotIn('blocked', result)

        second = self.scan()
        self.assertEqual(self.blocked(second), self.blockable, second)
        measured = {r['path']: r['measured'] for r in first.json()['modules']}
        self.assertEqual({r['path']: r['measured'] for r in second.json()['modules']}, measured)

        table = self.run_census('--timeout', TIME_LIMIT, self.platform.native(self.plugins))
        self.assertNotIn('\x1b', table.stdout)
        retry = self.retry_lines(table.stdout)
        self.assertEqual(len(retry), 3, table)
        native = self.platform.native(self.plugins)
        if self.platform.windows:
            expected = ['vstcensus --unblock "%s\\%s"' % (native, name) for name in self.blockable]
            self.assertEqual(sorted(retry), sorted(expected), table)
        else:
            for name in ['crash.vst3', 'hang.vst3']:
                self.assertIn("vstcensus --unblock '%s/%s'" % (native, name), retry, table)

        listed = self.run_census('--blocked')
        self.assertEqual(listed.status, 0, listed)
        self.assertNotIn('\x1b', listed.stdout)
        # Laid out as the scan's table: under the folder, in the width, each
        # command whole, the same as the scan's rows give.
        self.assertTrue(listed.stdout.startswith(self.platform.native(self.plugins) + ':\n'),
                        listed)
        said = listed.stdout[listed.stdout.rindex('3 blocked modules in '):]
        self.assertEqual(census_test.sentence(said), '3 blocked modules in %s' %
                         self.platform.native(self.default_cache), listed)
        self.assertEqual(sorted(self.retry_lines(listed.stdout)), sorted(retry), listed)
        self.assertEqual(census_test.too_wide(listed.stdout), [], listed)
        for name, status in [('crash.vst3', 'crashed'), ('hang.vst3', 'timeout')]:
            self.assertRegex(listed.stdout, r'%s +%s +\d{4}-\d\d-\d\d \d\d:\d\d UTC +%s s '
                             % (re.escape(name), status, TIME_LIMIT), listed)
        self.assertNotIn('good.vst3', listed.stdout)
        self.assertNotIn('notamodule', listed.stdout)

        # For people, in the machine's zone (here the one TZ names, half an
        # hour off the hour); JSON keeps UTC.
        there = self.run_census('--blocked', env=self.environment(TZ='IST-5:30'))
        zone = 'UTC+05:30' if self.platform.windows else 'IST'
        for name in ['crash.vst3', 'hang.vst3']:
            moment = datetime.datetime.strptime(measured[self.platform.native(
                os.path.join(self.plugins, name))], '%Y-%m-%dT%H:%M:%SZ')
            local = (moment + datetime.timedelta(hours=5, minutes=30)).strftime('%Y-%m-%d %H:%M')
            self.assertRegex(there.stdout,
                             r'%s +\S+ +%s %s ' % (re.escape(name), local, re.escape(zone)), there)

        document = self.run_census('--blocked', '--json')
        self.assertEqual(document.status, 0, document)
        entries = document.json()['blocked']
        self.assertEqual(sorted(base_name(e['path']) for e in entries), self.blockable)
        for entry in entries:
            self.assertEqual(entry['measured'], measured[entry['path']], entry)
            self.assertEqual(entry['limit'], float(TIME_LIMIT), entry)
            self.assertIn(entry['status'], ('crashed', 'timeout'), entry)
            self.assertTrue(entry['reason'] and entry['detail'] and entry['step'], entry)
        self.assertEqual(document.json()['cache'], self.platform.native(self.default_cache))
        # For scripts and shell completion: only the exact names, each
        # ended by a NUL (a line end or a byte that is not UTF-8 included).
        names = self.run_census('--blocked', '-0')
        self.assertEqual(names.status, 0, names)
        self.assertTrue(names.stdout.endswith('\0'), names)
        self.assertEqual(sorted(names.stdout[:-1].split('\0')), sorted(
            self.platform.native(os.path.join(self.plugins, name.replace('\ufffd', '\udcff')))
            for name in self.blockable), names)
        both = self.run_census('--blocked', '-0', '--json')
        self.assertEqual((both.status, both.stdout), (2, ''), both)

        if self.platform.windows:
            return
        # Each line pasted into a shell unblocks its module, the odd one too.
        for line in retry:
            command = shlex.quote(self.platform.census) + line[len('vstcensus'):]
            run = subprocess.run(['bash', '-c', command], env=self.environment(),
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
            self.assertEqual(run.returncode, 0, (line, run))
            self.assertTrue(run.stdout.startswith(b'unblocked: '), (line, run))
        self.assertEqual(self.run_census('--blocked').stdout,
                         'no blocked modules in %s\n' % self.default_cache)
        again = self.scan()
        self.assertEqual(self.cached(again), {
            'crash.vst3': False, 'hang.vst3': False, self.odd: False,
            'good.vst3': True, 'notamodule.vst3': True}, again)

    def test_unblock_says_what_it_did_and_loses_nothing(self):
        self.scan()
        native = lambda name: self.platform.native(os.path.join(self.plugins, name))
        run = self.run_census('--unblock', native('crash.vst3'), native('good.vst3'),
                              native('gone.vst3'))
        self.assertEqual(run.status, 0, run)
        self.assertEqual(run.stderr, '', run)
        lines = run.stdout.splitlines()
        self.assertEqual(len(lines), 3, run)
        self.assertRegex(lines[0], r'^unblocked: %s \(crashed since \d{4}-\d\d-\d\d \d\d:\d\d UTC\)$'
                         % re.escape(native('crash.vst3')))
        # A path that does not exist is said to be none.
        self.assertEqual(lines[1:], ['not blocked: ' + native('good.vst3'),
                                     'not blocked: ' + native('gone.vst3') +
                                     ' (there is no such file or folder)'], run)
        self.calls_logged()
        after = self.scan()
        self.assertEqual(self.cached(after), {
            'crash.vst3': False, 'hang.vst3': True, self.odd: True,
            'good.vst3': True, 'notamodule.vst3': True}, after)
        self.assertEqual(self.blocked(after), sorted(['hang.vst3', self.odd]), after)

        # An empty PATH (an unset shell variable) is refused, and unblocks
        # nothing under the current folder.
        listed = lambda: self.run_census('--blocked', '--json').json()['blocked']
        before = listed()
        self.assertEqual(len(before), 3, before)
        run = self.run_census('--unblock', '', cwd=self.plugins)
        self.assertEqual(run.status, 2, run)
        self.assertIn('"" is no path', run.stderr, run)
        self.assertEqual(listed(), before)

        # A folder unblocks what is below it; a relative path is taken from
        # the current folder; JSON names the exact paths.
        run = self.run_census('--unblock', '--json', '.', cwd=self.plugins)
        self.assertEqual(run.status, 0, run)
        self.assertEqual(sorted(base_name(e['path']) for e in run.json()['unblocked']),
                         sorted(['crash.vst3', 'hang.vst3', self.odd]), run)
        self.assertEqual(run.json()['notBlocked'], [], run)
        run = self.run_census('--unblock', '--json', native('hang.vst3'))
        self.assertEqual(run.json()['unblocked'], [], run)
        self.assertEqual(run.json()['notBlocked'], [{'path': native('hang.vst3')}], run)
        run = self.run_census('--unblock', '--json', native('gone.vst3'))
        self.assertEqual(run.json(), {'format': 1, 'cache': self.platform.native(
            self.default_cache), 'unblocked': [], 'notBlocked': [
                {'path': native('gone.vst3'), 'missing': True}]}, run)
        # Nothing else in the cache went.
        self.assertEqual(sorted(base_name(e['result']['path'])
                                for e in cache_entries(self.default_cache)),
                         ['good.vst3', 'notamodule.vst3'])

    def test_with_a_cache_file_each_command_uses_it(self):
        folder = os.path.join(self.tmp, "my 'caches'")
        os.makedirs(folder)
        cache = os.path.join(folder, 'c.json')
        given = self.platform.native(cache)
        self.scan('--cache', given)
        table = self.run_census('--timeout', TIME_LIMIT, '--cache', given,
                                self.platform.native(self.plugins))
        retry = self.retry_lines(table.stdout)
        self.assertEqual(len(retry), 3, table)
        for line in retry:
            if self.platform.windows:
                self.assertTrue(line.startswith('vstcensus --cache "%s" --unblock ' % given), line)
            else:
                # The module's word may be bash's $'...', which shlex does not read.
                self.assertEqual(shlex.split(line.split(' --unblock ')[0]),
                                 ['vstcensus', '--cache', cache])
        listed = self.run_census('--blocked', '--json', '--cache', given)
        self.assertEqual(len(listed.json()['blocked']), 3, listed)
        run = self.run_census('--unblock', '--cache', given, self.platform.native(self.plugins))
        self.assertEqual(run.stdout.count('unblocked: '), 3, run)
        self.assertEqual(self.run_census('--blocked', '--json', '--cache', given).json()['blocked'],
                         [])
        self.assertFalse(os.path.exists(self.cache_home), 'the default cache was made')

        # A file of someone's is refused by both commands, and left alone.
        settings = os.path.join(self.tmp, 'settings.json')
        with open(settings, 'w') as f:
            f.write('{"my":"settings"}\n')
        for args in (['--blocked'], ['--unblock', self.platform.native(self.plugins)]):
            with self.subTest(args=args):
                run = self.run_census(*args, '--cache', self.platform.native(settings))
                self.assertEqual(run.status, 2, run)
                self.assertIn('not a vstcensus cache', run.stderr, run)
                self.assertEqual(run.stdout, '', run)
                self.assertEqual(read_bytes(settings), b'{"my":"settings"}\n')

    def test_with_no_cache_yet_nothing_is_blocked_and_nothing_made(self):
        run = self.run_census('--blocked')
        self.assertEqual((run.status, run.stdout), (0, 'no blocked modules in %s\n' %
                                                    self.platform.native(self.default_cache)))
        run = self.run_census('--unblock', self.platform.native(self.plugins))
        self.assertEqual((run.status, run.stdout),
                         (0, 'not blocked: %s\n' % self.platform.native(self.plugins)))
        self.assertFalse(os.path.exists(self.cache_home))

    def test_a_module_changed_or_deleted_after_it_was_blocked(self):
        self.scan()
        crash = os.path.join(self.plugins, 'crash.vst3')
        later = os.stat(crash).st_mtime + 10
        os.utime(crash, (later, later))
        os.remove(os.path.join(self.plugins, 'hang.vst3'))
        # Neither is blocked any more: the next scan probes the one and
        # forgets the other.
        listed = self.run_census('--blocked', '--json')
        self.assertEqual([base_name(e['path']) for e in listed.json()['blocked']],
                         [self.odd], listed)
        # Its entry is still in the cache until then, and can be unblocked.
        run = self.run_census('--unblock', self.platform.native(
            os.path.join(self.plugins, 'hang.vst3')))
        self.assertTrue(run.stdout.startswith('unblocked: '), run)
        after = self.scan()
        self.assertEqual(self.cached(after)['crash.vst3'], False, after)
        self.assertNotIn('hang.vst3', self.cached(after))
        self.assertEqual(sorted(base_name(e['result']['path'])
                                for e in cache_entries(self.default_cache)),
                         sorted(['crash.vst3', 'good.vst3', 'notamodule.vst3', self.odd]))

    def old_json_cache(self, format=3):
        """The default cache as the versions before the database wrote it:
        one JSON file, of format 3 (no times) or 4."""
        self.scan()
        entries = cache_entries(self.default_cache)
        for entry in entries:
            del entry['kind']
            if format == 3:
                entry['result'].pop('measured', None)
        for name in os.listdir(os.path.dirname(self.default_cache)):
            os.remove(os.path.join(os.path.dirname(self.default_cache), name))
        old = json.dumps({'vstcensusCache': format, 'probe': '0.1.0', 'modules': entries})
        with open(self.default_cache, 'w') as f:
            f.write(old)
        return old

    def test_an_old_json_cache_is_listed_as_it_is_then_imported(self):
        old = self.old_json_cache(format=3)
        # A journal of format 3 left by a killed run of the version before.
        elsewhere = os.path.join(self.tmp, 'elsewhere.vst3')
        with open(elsewhere, 'wb') as f:
            f.write(b'x')
        os.utime(elsewhere, ns=(10**9, 10**9))
        line = json.dumps({'size': 1, 'modified': 10**9, 'result': {
            'path': self.platform.native(elsewhere),
            'status': 'crashed', 'signal': 11, 'seconds': 1, 'limit': 3, 'step': 'init',
            'reason': 'crashed', 'detail': 'It crashed.', 'document': None, 'stderr': ''}})
        journal = '{"vstcensusJournal":3,"probe":"0.1.0"}\n%s\n' % line
        with open(self.default_cache + '.journal', 'w') as f:
            f.write(journal)
        # Listed where it is: a listing writes nothing.
        listed = self.run_census('--blocked')
        self.assertEqual(listed.status, 0, listed)
        self.assertRegex(listed.stdout, r'crash\.vst3 +crashed +- +%s s' % TIME_LIMIT, listed)
        self.assertIn('elsewhere.vst3', listed.stdout, listed)
        self.assertEqual(sorted(os.listdir(os.path.dirname(self.default_cache))),
                         ['cache', 'cache.journal'])
        # The first scan takes it in, once; the old files are kept beside.
        run = self.scan()
        self.assertIn('results taken into the new cache', run.stderr, run)
        self.assertEqual(set(self.cached(run).values()), {True}, run)
        self.assertEqual(self.blocked(run), self.blockable, run)
        self.assertEqual([r for r in run.json()['modules'] if 'measured' in r], [], run)
        self.assertEqual(read_bytes(self.default_cache + '.json-imported').decode(), old)
        self.assertEqual(read_bytes(self.default_cache + '.journal.json-imported').decode(),
                         journal)
        again = self.scan()
        self.assertEqual((again.stderr, set(self.cached(again).values())), ('', {True}), again)
        listed = self.run_census('--blocked', '--json')
        self.assertIn('elsewhere.vst3', [base_name(e['path']) for e in listed.json()['blocked']])

    def test_the_commands_beside_a_census_writing_the_cache(self):
        """A listing reads while another holds the write lock; --unblock
        waits --wait seconds for it, then says it unblocked nothing."""
        if self.platform.windows:
            self.skipTest("Wine's file locks are its own, not the Linux ones Python takes")
        self.scan()
        kept = read_bytes(self.default_cache)
        holder = sqlite3.connect(self.default_cache, isolation_level=None)
        try:
            holder.execute('BEGIN IMMEDIATE')
            listed = self.run_census('--blocked', '--json')
            self.assertEqual(listed.status, 0, listed)
            self.assertEqual(len(listed.json()['blocked']), len(self.blockable), listed)
            run = self.run_census('--wait', '0.5', '--unblock', self.platform.native(self.plugins))
            self.assertEqual(run.status, 1, run)
            self.assertIn('nothing was unblocked', run.stderr, run)
            self.assertIn('locked', run.stderr, run)
        finally:
            holder.close()
        self.assertEqual(read_bytes(self.default_cache), kept)
        run = self.run_census('--unblock', self.platform.native(self.plugins))
        self.assertEqual((run.status, run.stdout.count('unblocked: ')),
                         (0, len(self.blockable)), run)


if __name__ == '__main__':
    census_test.main()
