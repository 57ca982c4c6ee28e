#!/usr/bin/env python3
"""End-to-end tests of the moduleinfo.json check: the built vstcensus on
bundles that carry one (matching, differing, malformed, in the older place,
a FIFO, a folder, a huge file), on both builds.

    moduleinfo_test.py --census CENSUS --fixtures DIR --example BUNDLE --child CHILD \
        --platform windows|linux [--runner wine] [unittest arguments] ModuleInfo
"""
import json
import os
import shutil
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import census_test
from census_test import CensusTestCase, base_name, deep_folder, TIME_LIMIT

GAIN = '5A6E1C439B2F4D108E7A3B65C1D0F247'
CONTROLLER = '3C8F0E2147D6A9B4B51E66D02F9A7C88'
OLD_GAIN = '00112233445566778899AABBCCDDEEFF'

# The example plug-in's moduleinfo.json, written the way people write JSON5:
# comments, unquoted names, single quotes, trailing commas, a lower-case CID.
EXAMPLE_INFO = """\ufeff// The example plug-in, described without loading it.
{
  Name: 'Example', Version: '1.0.0',
  'Factory Info': { Vendor: 'vstcensus example', URL: '', 'E-Mail': '',
                    Flags: { Unicode: true, 'Classes Discardable': false, }, },
  Compatibility: [ { New: '%(gain_lower)s', Old: ['%(old_lower)s'], }, ],
  Classes: [
    { CID: '%(gain_lower)s', Category: 'Audio Module Class', Name: 'Example Gain',
      Vendor: 'vstcensus example', Version: '1.0.0', SDKVersion: 'VST 3.7.9',
      'Sub Categories': ['Fx', 'Dynamics'], 'Class Flags': 0, Cardinality: 0x7FFFFFFF,
      Snapshots: [], },
    /* the controller */
    { CID: '%(controller)s', Category: 'Component Controller Class',
      Name: 'Example Gain Controller', Vendor: 'vstcensus example', Version: '1.0.0',
      'Sub Categories': [], },
  ],
}
""" % {'gain_lower': GAIN.lower(), 'old_lower': OLD_GAIN.lower(), 'controller': CONTROLLER}

COMPATIBILITY = [{'new': GAIN, 'old': [OLD_GAIN]}]


class ModuleInfo(CensusTestCase):
    def bundle(self, name, info=None, place=('Resources', 'moduleinfo.json'), variant=None):
        """A copy of the example bundle (or a bundle of the fixture `variant`
        laid out like it), with `info` written as its moduleinfo.json."""
        plugins = os.path.join(self.tmp, 'plugins')
        bundle = os.path.join(plugins, name + '.vst3')
        shutil.copytree(self.platform.example, bundle)
        # The module in the bundle's platform folder is named like the bundle.
        contents = os.path.join(bundle, 'Contents')
        for folder in os.listdir(contents):
            for module in os.listdir(os.path.join(contents, folder)):
                source = os.path.join(contents, folder, module)
                target = os.path.join(contents, folder, name + os.path.splitext(module)[1])
                if variant:
                    os.remove(source)
                    shutil.copyfile(self.platform.fixture(variant), target)
                else:
                    os.rename(source, target)
        if info is not None:
            path = os.path.join(bundle, 'Contents', *place)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, 'w', encoding='utf-8', newline='\n') as f:
                f.write(info)
        return bundle

    def info_path(self, bundle, *place):
        return os.path.join(bundle, 'Contents', *(place or ('Resources', 'moduleinfo.json')))

    def results(self, *paths, options=()):
        run = self.run_census('--timeout', TIME_LIMIT, '--json', *options,
                              *[self.platform.native(p) for p in paths])
        return run, {base_name(r['path']): r for r in run.json()['modules']}

    def assert_file(self, check, path):
        self.assertEqual(check['file'], self.platform.native(path))

    def test_a_matching_file_and_its_compatibility_list(self):
        bundle = self.bundle('Example', EXAMPLE_INFO)
        run, results = self.results(bundle)
        self.assertEqual(run.status, 0, run)
        result = results['Example.vst3']
        self.assertEqual(result['status'], 'ok')
        self.assertEqual(result['moduleinfo']['state'], 'matches', result)
        self.assert_file(result['moduleinfo'], self.info_path(bundle))
        self.assertNotIn('differences', result['moduleinfo'])
        self.assertEqual(result['compatibility'], COMPATIBILITY)

    def test_a_differing_file_names_each_class_and_field_in_every_output(self):
        info = (EXAMPLE_INFO.replace("Name: 'Example Gain',", "Name: 'Gain',")
                .replace("['Fx', 'Dynamics']", "['Fx', 'EQ']")
                .replace(CONTROLLER, OLD_GAIN))
        bundle = self.bundle('Example', info)
        run, results = self.results(bundle)
        self.assertEqual(run.status, 0, 'a differing file never fails a module')
        result = results['Example.vst3']
        self.assertEqual(result['status'], 'ok')
        self.assertEqual(result['moduleinfo']['state'], 'differs', result)
        self.assertEqual(result['moduleinfo']['differences'], [
            {'cid': GAIN, 'field': 'name', 'moduleinfo': 'Gain', 'factory': 'Example Gain'},
            {'cid': GAIN, 'field': 'sub', 'moduleinfo': 'Fx|EQ',
             'factory': 'Fx|Dynamics'},
            {'cid': CONTROLLER, 'field': 'class', 'moduleinfo': None,
             'factory': 'Example Gain Controller'},
            {'cid': OLD_GAIN, 'field': 'class', 'moduleinfo': 'Example Gain Controller',
             'factory': None},
        ])

        jsonl = self.run_census('--jsonl', self.platform.native(bundle))
        self.assertEqual(jsonl.lines()[0]['moduleinfo'], result['moduleinfo'], jsonl)

        table = self.run_census(self.platform.native(bundle))
        self.assertEqual(table.status, 0, table)
        for line in ['moduleinfo.json differs: class %s name: "Gain" in the file, '
                     '"Example Gain" from the factory' % GAIN,
                     'moduleinfo.json differs: class %s sub-categories: "Fx|EQ" in the file, '
                     '"Fx|Dynamics" from the factory' % GAIN,
                     'moduleinfo.json differs: class %s ("Example Gain Controller") is '
                     'reported by the factory but not listed in the file' % CONTROLLER,
                     'moduleinfo.json differs: class %s ("Example Gain Controller") is '
                     'listed in the file but not reported by the factory' % OLD_GAIN]:
            self.assertIn(line, ' '.join(table.stdout.split()))  # wrapped in the width

    def test_a_malformed_file_is_unreadable_and_says_where(self):
        bundle = self.bundle('Example', EXAMPLE_INFO.replace("Version: '1.0.0',\n  'Factory",
                                                             "Version: '1.0.0'\n  'Factory"))
        shape = self.bundle('Shape', EXAMPLE_INFO.replace("CID: '%s'" % CONTROLLER, "CID: 'C0'"))
        run, results = self.results(bundle, shape)
        self.assertEqual(run.status, 0, run)
        for name, why in [('Example.vst3', "not JSON5: line 4, column 3: expected ',' or '}' "
                                           "in an object, found '''"),
                          ('Shape.vst3', 'class 2 of "Classes"\'s "CID" "C0" is not 32 hex '
                                         'digits')]:
            result = results[name]
            self.assertEqual(result['status'], 'ok')
            self.assertEqual(result['moduleinfo']['state'], 'unreadable', result)
            self.assertEqual(result['moduleinfo']['why'], why)
            self.assertNotIn('compatibility', result)
        table = self.run_census(self.platform.native(bundle))
        self.assertIn('moduleinfo.json is unreadable: not JSON5: line 4, column 3', table.stdout)

    def test_the_older_place_and_which_place_wins(self):
        older = self.bundle('Older', EXAMPLE_INFO, place=('moduleinfo.json',))
        both = self.bundle('Both', EXAMPLE_INFO.replace("'Fx', 'Dynamics'", "'Fx'"))
        with open(self.info_path(both, 'moduleinfo.json'), 'w') as f:
            f.write(EXAMPLE_INFO)
        _, results = self.results(older, both)
        self.assertEqual(results['Older.vst3']['moduleinfo']['state'], 'matches')
        self.assert_file(results['Older.vst3']['moduleinfo'],
                         self.info_path(older, 'moduleinfo.json'))
        self.assertEqual(results['Both.vst3']['moduleinfo']['state'], 'differs')
        self.assert_file(results['Both.vst3']['moduleinfo'], self.info_path(both))

    def test_a_bundle_past_the_path_length_limit_is_read_like_any_other(self):
        """Without a file, none is reported; with one, it is compared."""
        if self.platform.windows:
            self.skipTest('Linux path lengths')
        bundles = [self.bundle('DeepNone'), self.bundle('DeepInfo', EXAMPLE_INFO)]
        deep = os.path.join(self.tmp, 'deep')
        os.makedirs(deep)
        folder = deep_folder(deep)
        for bundle in bundles:
            os.rename(bundle, os.path.basename(bundle), dst_dir_fd=folder)
        os.close(folder)
        run, results = self.results(deep)
        self.assertEqual(run.status, 0, run)
        self.assertEqual(set(results), {'DeepNone.vst3', 'DeepInfo.vst3'}, run)
        self.assertNotIn('moduleinfo', results['DeepNone.vst3'], run)
        self.assertEqual(results['DeepInfo.vst3']['moduleinfo']['state'], 'matches', run)

    def test_a_folder_a_fifo_or_a_huge_file_never_blocks_the_scan(self):
        folder = self.bundle('Folder')
        os.makedirs(self.info_path(folder))
        huge = self.bundle('Huge')
        os.makedirs(os.path.dirname(self.info_path(huge)))
        with open(self.info_path(huge), 'wb') as f:
            f.truncate(1 << 30)  # sparse: a gigabyte that takes no disk
        targets = [folder, huge]
        fifo = None
        if hasattr(os, 'mkfifo'):
            fifo = self.bundle('Fifo')
            os.makedirs(os.path.dirname(self.info_path(fifo)))
            os.mkfifo(self.info_path(fifo))
            targets.append(fifo)
        started = time.monotonic()
        run, results = self.results(*targets)
        self.assertLess(time.monotonic() - started, 60)
        self.assertEqual(run.status, 0, run)
        for result in results.values():
            self.assertEqual(result['status'], 'ok', result)
            self.assertEqual(result['moduleinfo']['state'], 'unreadable', result)
        self.assertIn('too large', results['Huge.vst3']['moduleinfo']['why'])
        self.assertIn('1073741824 bytes', results['Huge.vst3']['moduleinfo']['why'])

    def test_a_basic_factory_is_compared_only_in_what_it_reports(self):
        """The fake basic factory gives no vendor, version or sub-categories:
        a file that says anything there still matches."""
        info = json.dumps({'Classes': [
            {'CID': '0123456789ABCDEFFEDCBA9876543210', 'Category': 'Audio Module Class',
             'Name': 'Fake Synth', 'Vendor': 'anyone', 'Version': '9',
             'Sub Categories': ['Whatever']},
            {'CID': 'deadbeef0badf00d123456789abcdef0', 'Category': 'Component Controller Class',
             'Name': 'Line\nBreak'}]})
        bundle = self.bundle('Basic', info, variant='basic')
        run, results = self.results(bundle)
        result = results['Basic.vst3']
        self.assertEqual(result['status'], 'ok', run)
        self.assertEqual(result['moduleinfo']['state'], 'matches', result)

    def test_a_module_that_is_not_ok_is_unchecked_with_its_compatibility(self):
        crash = self.bundle('Crash', EXAMPLE_INFO, variant='crash')
        broken = self.bundle('Broken', '{Classes: [', variant='crash')
        run, results = self.results(crash, broken)
        self.assertEqual(results['Crash.vst3']['status'], 'crashed', run)
        self.assertEqual(results['Crash.vst3']['moduleinfo']['state'], 'unchecked')
        self.assertEqual(results['Crash.vst3']['compatibility'], COMPATIBILITY)
        self.assertEqual(results['Broken.vst3']['moduleinfo']['state'], 'unreadable')

    def test_a_cached_result_is_checked_against_the_file_as_it_is_now(self):
        bundle = self.bundle('Example', EXAMPLE_INFO)
        cache = os.path.join(self.tmp, 'cache.json')
        _, first = self.results(bundle, options=('--cache', self.platform.native(cache)))
        self.assertEqual(first['Example.vst3']['moduleinfo']['state'], 'matches')
        with open(self.info_path(bundle), 'w') as f:
            f.write(EXAMPLE_INFO.replace("Name: 'Example Gain',", "Name: 'Renamed',"))
        _, second = self.results(bundle, options=('--cache', self.platform.native(cache)))
        result = second['Example.vst3']
        self.assertTrue(result['cached'], result)
        self.assertEqual(result['moduleinfo']['state'], 'differs', result)
        self.assertEqual(result['moduleinfo']['differences'][0]['moduleinfo'], 'Renamed')
        for entry in census_test.cache_entries(cache):
            self.assertNotIn('moduleinfo', entry['result'], 'the check is never cached')


if __name__ == '__main__':
    census_test.main()
