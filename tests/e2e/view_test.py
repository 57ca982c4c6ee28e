#!/usr/bin/env python3
"""End-to-end tests of the view options: --failed, -q, --progress, -v, and
the folders searched at the table's end.

    view_test.py --census CENSUS --fixtures DIR --example BUNDLE --child CHILD \
        --platform windows|linux [--runner wine] [unittest arguments]
"""
import json
import os
import re
import shutil
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import census_test
import user_test
from census_test import CensusTestCase, base_name, TIME_LIMIT
from format_test import FormatCase

FAILING = {'nullfactory.vst3': 'factory', 'nofactory.vst3': 'nofactory',
           'crash.vst3': 'crashed', 'notamodule.vst3': 'load'}


class Views(FormatCase):
    def test_failed_lists_only_what_is_not_ok_and_counts_all(self):
        plugins = self.make_plugins(hanging=False)
        root = self.platform.native(plugins)
        full = self.run_census('--json', root).json()
        table = self.run_census('--failed', root)
        document = self.run_census('--failed', '--json', root)
        lines = self.run_census('--failed', '--jsonl', root)
        for run in (table, document, lines):
            self.assertEqual(run.status, 1, run)
        self.assertEqual(self.statuses(document.json()['modules']), FAILING)
        self.assertEqual(self.statuses(lines.lines()), FAILING)
        for counted in (document.json(), lines.end_line()):
            self.assertEqual(counted['counts'], full['counts'])
        self.assertEqual(full['counts']['ok'], 4)
        self.assert_valid('census-json.schema.json', document.json())
        self.assert_lines_valid(lines)
        rows = census_test.table_rows(table.stdout)
        self.assertEqual(sorted(base_name(row.split()[0]) for row in rows), sorted(FAILING))
        self.assertIn('8 modules: 1 crashed, 1 factory, 1 load, 1 nofactory, 4 ok',
                      table.stdout.splitlines())
        # Nothing failed: nothing listed, every module counted.
        good = os.path.join(self.tmp, 'good')
        os.makedirs(good)
        shutil.copyfile(self.platform.fixture('v2'), os.path.join(good, 'a.vst3'))
        run = self.run_census('--failed', '--json', self.platform.native(good))
        self.assertEqual((run.status, run.json()['modules'], run.json()['counts']['ok']),
                         (0, [], 1), run)
        table = self.run_census('--failed', self.platform.native(good)).stdout.splitlines()
        self.assertEqual(table, ['1 module: 1 ok', 'searched: ' + self.platform.native(good)])

    def test_the_table_ends_with_the_folders_searched(self):
        one, two = os.path.join(self.tmp, 'one'), os.path.join(self.tmp, 'two \u65e5')
        for folder in (one, two):
            os.makedirs(folder)
        shutil.copyfile(self.platform.fixture('v2'), os.path.join(one, 'a.vst3'))
        run = self.run_census(self.platform.native(one), self.platform.native(two))
        said = run.stdout[run.stdout.rindex('searched: '):]
        self.assertEqual(census_test.sentence(said), 'searched: %s, %s' % (
            self.platform.native(one), self.platform.native(two)), run)

    def test_verbose_shows_the_probes_words_under_each_failure_cleaned(self):
        census, plugins = self.forging_census()
        run = self.run_with(census, '-v', self.platform.native(plugins))
        rows = run.stdout.splitlines()
        self.assertNotRegex(run.stdout.replace('\r\n', '\n'), '[\x00-\x08\x0b-\x1f\x7f-\x9f]',
                            run)
        crashed = next(i for i, row in enumerate(rows) if 'crashing.vst3' in row)
        shown = [row for row in rows[crashed + 1:] if row.startswith('    | ')]
        self.assertEqual(shown[0], '    | crash line 1 ?[31mred', run)
        self.assertEqual(shown[19], '    | crash line 20 ?[31mred', run)
        self.assertEqual(shown[20], '    | (10 more lines; --json holds them all)', run)
        self.assertEqual(len(shown), 21, run)
        # Only under modules that are not ok: the loud one is ok.
        loud = next(i for i, row in enumerate(rows) if 'loud.vst3' in row)
        self.assertFalse(rows[loud + 1].startswith('    | '), run)
        self.assertNotIn('    | ', self.run_with(census, self.platform.native(plugins)).stdout)

    def test_a_32_bit_module_is_named_not_passed_over(self):
        """On 64-bit Windows, with no PATH, a module in the 32-bit programs'
        VST3 folder is named, not scanned."""
        if not self.platform.windows:
            self.skipTest('the 32-bit programs\' folder of 64-bit Windows')
        prefix = os.environ.get('WINEPREFIX', os.path.expanduser('~/.wine'))
        folder = os.path.join(prefix, 'drive_c', 'Program Files (x86)', 'Common Files', 'VST3')
        names = ['Old32 \u65e5\u672c.vst3', 'Bundle32.vst3']
        os.makedirs(folder, exist_ok=True)
        for name in names:
            self.assertFalse(os.path.exists(os.path.join(folder, name)), 'left by another run')
        self.addCleanup(shutil.rmtree, os.path.join(folder, names[1]), True)
        self.addCleanup(lambda: os.path.exists(os.path.join(folder, names[0])) and
                        os.remove(os.path.join(folder, names[0])))
        shutil.copyfile(self.platform.fixture('v2'), os.path.join(folder, names[0]))
        shutil.copytree(self.platform.example, os.path.join(folder, names[1]))
        document = self.run_census('--timeout', TIME_LIMIT, '--json').json()
        self.assert_valid('census-json.schema.json', document)
        native = 'C:\\Program Files (x86)\\Common Files\\VST3\\'
        self.assertEqual(sorted(m['path'] for m in document['passedOver']),
                         sorted(native + n for n in names), document)
        self.assertNotIn(native, json.dumps([m['path'] for m in document['modules']]))
        self.assertIn('32-bit', document['passedOver'][0]['why'])
        table = self.run_census('--timeout', TIME_LIMIT).stdout
        # Each note one sentence, wrapped in the width: its lines after the
        # first are indented.
        notes = [census_test.sentence(note) for note in re.findall(r'^note: .*(?:\n  .*)*',
                                                                     table, re.M)]
        self.assertEqual(sorted(notes), sorted(census_test.sentence(
            'note: %s%s was not scanned: %s' % (native, n, document['passedOver'][0]['why']))
            for n in names), table)
        self.assertEqual(census_test.too_wide(table), [], table)
        # A folder named is searched as asked: nothing is passed over.
        named = self.run_census('--json', self.platform.native(self.tmp)).json()
        self.assertEqual(named['passedOver'], [])


class Quiet(FormatCase):
    def test_quiet_says_errors_only_and_keeps_warnings_as_data(self):
        if self.platform.windows:
            self.skipTest('Wine leaves links to nothing out of listings')
        plugins = os.path.join(self.tmp, 'plugins')
        os.makedirs(plugins)
        shutil.copyfile(self.platform.fixture('v2'), os.path.join(plugins, 'a.vst3'))
        os.symlink(os.path.join(self.tmp, 'gone'), os.path.join(plugins, 'dead.vst3'))
        loud = self.run_census('--json', plugins)
        quiet = self.run_census('-q', '--json', plugins)
        self.assertIn('leads nowhere', loud.stderr)
        self.assertEqual(quiet.stderr, '', quiet)
        self.assertEqual(quiet.status, 3, quiet)  # still incomplete
        self.assertEqual(quiet.json()['warnings'], loud.json()['warnings'])
        self.assertEqual(len(quiet.json()['warnings']), 1)
        # An error is said all the same.
        settings = os.path.join(self.tmp, 'settings.json')
        with open(settings, 'w') as f:
            f.write('{"my":"settings"}\n')
        refused = self.run_census('-q', '--cache', settings, plugins)
        self.assertEqual(refused.status, 2, refused)
        self.assertIn('not a vstcensus cache', refused.stderr)

    def test_progress_when_asked(self):
        plugins = os.path.join(self.tmp, 'plugins')
        os.makedirs(plugins)
        shutil.copyfile(self.platform.fixture('v2'), os.path.join(plugins, 'a.vst3'))
        root = self.platform.native(plugins)
        # Not a terminal: none unless always.
        self.assertEqual(self.run_census('--json', root).stderr, '')
        always = self.run_census('--progress=always', '--json', root)
        self.assertIn('searching: ', always.stderr, always)
        self.assertIn('[0/1]', always.stderr, always)
        self.assertEqual(always.json()['counts']['ok'], 1)
        for bad in ['sometimes', '']:
            with self.subTest(value=bad):
                run = self.run_census('--progress', bad, root)
                self.assertEqual(run.status, 2, run)
                self.assertEqual(run.stderr.count('\n'), 1, run)
                self.assertIn('--progress: "%s" is not auto, always or never' % bad, run.stderr)
        if self.platform.windows:
            return
        # A terminal: shown unless never or -q; always beats -q.
        terminal = user_test.Progress.run_on_terminal
        for options, shown in [([], True), (['--progress=never'], False), (['-q'], False),
                               (['-q', '--progress', 'always'], True)]:
            with self.subTest(options=options):
                status, said = terminal(self, *options, '--json', plugins)
                self.assertEqual(status, 0, said)
                self.assertEqual('searching: ' in said, shown, said)


if __name__ == '__main__':
    census_test.main()
