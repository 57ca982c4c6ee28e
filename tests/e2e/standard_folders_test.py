#!/usr/bin/env python3
"""End-to-end tests of the folders searched when no PATH is given, and of a
PATH given in a Unix and a Windows form under Wine.

    standard_folders_test.py --census CENSUS --fixtures DIR --example BUNDLE \
        --child CHILD --platform windows|linux [--runner wine] [unittest arguments]
"""
import os
import shutil
import subprocess
import tempfile

import census_test
from census_test import CensusTestCase, TIME_LIMIT


class StandardFolders(CensusTestCase):
    def windows_folder(self, variable):
        """The Windows path in %variable% as Wine gives it to programs, and
        the Unix folder it is in the prefix."""
        # A file, not a pipe: what Wine starts with cmd may hold a pipe open.
        with tempfile.TemporaryFile() as out:
            subprocess.run(self.platform.runner + ['cmd', '/c', 'echo', '%' + variable + '%'],
                           stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.DEVNULL,
                           env=self.environment(), timeout=120)
            out.seek(0)
            native = out.read().decode('utf-8', 'replace').strip()
        self.assertRegex(native, r'^[A-Za-z]:\\', variable)
        prefix = os.environ.get('WINEPREFIX', os.path.expanduser('~/.wine'))
        drive = os.path.realpath(os.path.join(prefix, 'dosdevices', native[0].lower() + ':'))
        return native, os.path.join(drive, *native[3:].split('\\'))

    def place(self, folder, name, source):
        """Puts a module into a standard folder, which may hold other
        modules, and takes it away after the test, with the folders made."""
        target = os.path.join(folder, name)
        self.assertFalse(os.path.lexists(target), 'left by another run: ' + target)
        missing = folder
        while not os.path.exists(os.path.dirname(missing)):
            missing = os.path.dirname(missing)
        if not os.path.exists(folder):
            self.addCleanup(shutil.rmtree, missing, True)
        os.makedirs(folder, exist_ok=True)
        if os.path.isdir(source):
            shutil.copytree(source, target)
            self.addCleanup(shutil.rmtree, target, True)
        else:
            shutil.copyfile(source, target)
            self.addCleanup(lambda: os.path.lexists(target) and os.remove(target))

    def statuses_under(self, document, prefix):
        return {m['path']: m['status'] for m in document['modules']
                if m['path'].startswith(prefix)}

    def test_no_path_searches_the_windows_standard_folders(self):
        if not self.platform.windows:
            self.skipTest('the Windows folders')
        common, common_unix = self.windows_folder('CommonProgramFiles')
        local, local_unix = self.windows_folder('LOCALAPPDATA')
        common_vst3 = common + '\\VST3'
        user_vst3 = local + '\\Programs\\Common\\VST3'
        # An odd name in each: spaces, a non-ASCII letter, a bundle.
        self.place(os.path.join(common_unix, 'VST3', 'Vendor \u00e9'), 'Example.vst3',
                   self.platform.example)
        self.place(os.path.join(local_unix, 'Programs', 'Common', 'VST3'), 'User \u65e5.vst3',
                   self.platform.fixture('v2'))
        run = self.run_census('--timeout', TIME_LIMIT, '--json')
        document = run.json()
        self.assertEqual([r['path'] for r in document['roots']], [common_vst3, user_vst3], run)
        # The prefix may hold other modules in these folders.
        found = self.statuses_under(document, '')
        self.assertEqual(found.get(common_vst3 + '\\Vendor \u00e9\\Example.vst3'), 'ok', run)
        self.assertEqual(found.get(user_vst3 + '\\User \u65e5.vst3'), 'ok', run)
        table = self.run_census('--timeout', TIME_LIMIT).stdout
        # The table's last words, wrapped in its width.
        searched = census_test.sentence(table[table.rindex('\nsearched: ') + 1:])
        self.assertEqual(searched, 'searched: %s, %s' % (common_vst3, user_vst3), table)

    def test_a_missing_standard_folder_is_passed_over(self):
        if not self.platform.windows:
            self.skipTest('the Windows folders')
        local, local_unix = self.windows_folder('LOCALAPPDATA')
        user_vst3 = os.path.join(local_unix, 'Programs', 'Common', 'VST3')
        if os.path.exists(user_vst3):
            self.skipTest('this prefix has a folder %s\\Programs\\Common\\VST3' % local)
        run = self.run_census('--timeout', TIME_LIMIT, '--json')
        document = run.json()
        self.assertEqual((document['complete'], document['warnings'], document['unsearched']),
                         (True, [], 0), run)
        self.assertEqual(run.stderr, '', run)
        self.assertNotEqual(run.status, 3, run)
        # Named nowhere as searched: not in roots, not in the table's last line.
        self.assertNotIn(local + '\\Programs\\Common\\VST3',
                         [r['path'] for r in document['roots']], run)
        table = self.run_census('--timeout', TIME_LIMIT).stdout
        self.assertNotIn('Programs\\Common\\VST3', table)

    def test_missing_home_folder_is_not_named_as_searched(self):
        if self.platform.windows:
            self.skipTest('the Linux folders')
        home = os.path.join(self.tmp, 'home without plug-ins')
        os.makedirs(home)
        run = self.run_census('--json', env=self.environment(HOME=home))
        self.assertNotIn(os.path.join(home, '.vst3'), [r['path'] for r in run.json()['roots']])
        run = self.run_census(env=self.environment(HOME=home))
        self.assertNotIn(home, run.stdout, run)

    def test_a_path_in_either_form_comes_back_in_one(self):
        if not self.platform.windows:
            self.skipTest('the drive Wine gives the Unix root')
        plugins = os.path.join(self.tmp, 'plug ins \u00e9')
        os.makedirs(os.path.join(plugins, 'deeper'))
        shutil.copyfile(self.platform.fixture('v2'), os.path.join(plugins, 'a.vst3'))
        shutil.copyfile(self.platform.fixture('v2'), os.path.join(plugins, 'deeper', 'b.vst3'))
        native = self.platform.native(plugins)
        expected = {native + '\\a.vst3': 'ok', native + '\\deeper\\b.vst3': 'ok'}
        cases = [
            ('Unix', [plugins]),
            ('Windows', [native]),
            ('Unix, forward slashes after Z:', ['Z:' + plugins]),
            ('both, one result each', [plugins, native]),
            ('a module in one form, its folder in the other',
             [os.path.join(plugins, 'a.vst3'), native]),
        ]
        for case, paths in cases:
            with self.subTest(case=case):
                run = self.run_census('--json', *paths)
                document = run.json()
                self.assertEqual({m['path']: m['status'] for m in document['modules']},
                                 expected, run)
                self.assertEqual(len(document['modules']), 2, run)
                for root in document['roots']:
                    self.assertTrue(root['path'].startswith(native), document['roots'])
                lines = self.run_census('--jsonl', *paths).lines()
                self.assertEqual({m['path']: m['status'] for m in lines}, expected)

    def test_no_path_searches_the_home_folder_on_linux(self):
        if self.platform.windows:
            self.skipTest('the Linux folders')
        home = os.path.join(self.tmp, 'home \u00e9')
        self.place(os.path.join(home, '.vst3'), 'Mine.vst3', self.platform.fixture('v2'))
        run = self.run_census('--timeout', TIME_LIMIT, '--json', env=self.environment(HOME=home))
        document = run.json()
        self.assertEqual([r['path'] for r in document['roots']][0], os.path.join(home, '.vst3'),
                         run)
        self.assertEqual(self.statuses_under(document, home),
                         {os.path.join(home, '.vst3', 'Mine.vst3'): 'ok'}, run)


if __name__ == '__main__':
    census_test.main()
