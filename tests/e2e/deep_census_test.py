#!/usr/bin/env python3
"""End-to-end tests of vstcensus --deep: the census on copies of the deep
fixture modules (tests/fixtures/deep_plugin.cpp), their statuses, the
instance each class gains, the table, and the cache between deep and plain
runs.

    deep_census_test.py (the arguments of census_test.py)
"""
import json
import os
import shutil
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import census_test
from census_test import CensusTestCase, base_name, TIME_LIMIT

# The module's entry point.
ENTRY = {'windows': 'InitDll', 'linux': 'ModuleEntry'}
# How the detail names the fixture's crash.
CRASH = {'windows': 'an access violation (0xC0000005)', 'linux': 'SIGSEGV (Segmentation fault)'}


class DeepCensusCase(CensusTestCase):
    def deep_modules(self, variants):
        return self.table_modules('deep', variants)

    def results(self, run):
        return {base_name(r['path'])[:-len('.vst3')]: r for r in run.json()['modules']}

    def deep_scan(self, plugins, *options, env=None):
        run = self.run_census('--deep', '--timeout', TIME_LIMIT, '--json', '--jobs', '2',
                              *options, self.platform.native(plugins), env=env)
        self.assertNotRegex(run.stderr, r'Sanitizer|runtime error:', run)
        return run, self.results(run)

    @staticmethod
    def instances(result):
        """Each class's instance, None for a class that has none."""
        document = result['document'] or {'classes': []}
        return [c.get('instance') for c in document['classes']]


class DeepCensus(DeepCensusCase):
    """Each kind of plug-in and each way one breaks, through the census."""

    def test_each_module_gets_its_status_and_its_classes_their_instances(self):
        crash = CRASH[self.platform.name]
        cases = [
            # variant, status, instance statuses by class (None: no audio class
            # or not reached), reason, detail
            ('instrument', 'ok', ['ok', None], None, None),
            ('sidechain', 'ok', ['ok', None], None, None),
            ('single', 'ok', ['ok'], None, None),
            ('nan', 'ok', ['ok', None], None, None),
            ('many_params', 'ok', ['ok', None], None, None),
            # A finding is no failure: hosts list such a class, in the wrong place.
            ('fx_no_input', 'ok', ['ok', None], None, None),
            ('create_refused', 'instance', ['failed', None], 'instance-failed',
             "create_refused's class 1 'Deep' refused createInstance with kResultFalse."),
            ('init_refused', 'instance', ['failed', None], 'instance-failed',
             "init_refused's class 1 'Deep' refused initialize with kResultFalse."),
            ('throws', 'instance', ['failed', None], 'instance-failed',
             "throws's class 1 'Deep' threw an exception at the host in setActive."),
            ('entry_refused', 'instance', [None, None], 'entry-refused',
             "entry_refused's entry point %s returned false: a host refuses such a module, so "
             'none of its classes was created.' % ENTRY[self.platform.name]),
            ('null_processor', 'instance', ['failed', None], 'instance-failed',
             "null_processor's class 1 'Deep' answered queryInterface IAudioProcessor with "
             "kResultOk but gave no object."),
            ('crash_active', 'crashed', ['ok', 'crashed', None], 'crashed',
             'The plug-in crashed while in setActive of class 2 \'Deep\', in the deep scan; '
             'the system reported %s.' % crash),
            ('hang_process', 'timeout', ['ok', 'timeout', None], 'timeout',
             'The plug-in did not finish within the time limit of %s s and was stopped, still '
             'in process of class 2 \'Deep\', in the deep scan.' % TIME_LIMIT),
            # The probe is started again past the class it broke in: the
            # good class after is scanned, the first keeps its facts.
            ('terminate_crash', 'crashed', ['ok', None, 'ok'], 'crashed',
             'The plug-in crashed while in terminate of class 1 \'Deep\', in the deep scan; '
             'the system reported %s.' % crash),
            ('thread_crash', 'crashed', ['crashed', None], 'crashed',
             'The plug-in crashed on a thread the module started, while the probe\'s main '
             'thread was in process of class 1 \'Deep\', in the deep scan; the system reported '
             '%s.' % crash),
            # Started again at most 8 times: 9 classes tried, the rest marked.
            ('crash_every', 'crashed', ['crashed'] * 9 + ['notReached'] * 3, 'crashed',
             'The plug-in crashed while in setActive of class 1 \'Every\', in the deep scan; '
             'the system reported %s.' % crash),
        ]
        plugins = self.deep_modules([c[0] for c in cases])
        run, results = self.deep_scan(plugins)
        self.assertEqual(run.status, 1, run)
        for variant, status, instances, reason, detail in cases:
            result = results[variant]
            self.assertEqual(result['status'], status, (variant, result))
            self.assertEqual([i and i['status'] for i in self.instances(result)], instances,
                             (variant, result))
            self.assertEqual(result.get('reason'), reason, variant)
            self.assertEqual(result.get('detail'), detail, variant)
        # What each class offers comes through whole.
        [instrument, _] = self.instances(results['instrument'])
        self.assertEqual(([b['channels'] for b in instrument['audioOutputs']],
                          [b['channels'] for b in instrument['eventInputs']],
                          instrument['parameterCount'], instrument['controller']['kind']),
                         ([2], [16], 3, 'separate'))
        [sidechain, _] = self.instances(results['sidechain'])
        self.assertEqual([(b['channels'], b['type']) for b in sidechain['audioInputs']],
                         [(2, 'main'), (1, 'aux')])
        [nan, _] = self.instances(results['nan'])
        self.assertTrue(nan['findings'], nan)
        [role, _] = self.instances(results['fx_no_input'])
        self.assertEqual((role['role'], role['findings']), ('effect', [
            {'call': 'role', 'problem': 'its sub-categories make it an effect (Fx|Delay), but it '
                                        'has no audio input'}]))
        [many, _] = self.instances(results['many_params'])
        self.assertEqual((many['parameterCount'], len(many['parameters'])), (20000, 10000))
        [failed, _] = self.instances(results['init_refused'])
        self.assertEqual((failed['call'], failed['code']), ('initialize', 'kResultFalse'))
        crashed = self.instances(results['crash_active'])[1]
        self.assertEqual(crashed['step'], 'class 1: setActive')
        self.assertEqual(results['crash_active']['step'], 'class 1: setActive')
        # A crash in a teardown keeps the class's facts; the class after it
        # was reached by a probe of its own.
        first, _, after = self.instances(results['terminate_crash'])
        self.assertEqual(first['teardown'], {'call': 'terminate', 'status': 'crashed'})
        self.assertEqual(first['parameterCount'], 3)
        self.assertEqual((after['teardown'], after['findings']), ('ok', []))
        [thread, _] = self.instances(results['thread_crash'])
        self.assertEqual(thread['step'], 'thread: class 0: process')
        self.assertEqual(results['thread_crash']['step'], 'thread: class 0: process')
        every = self.instances(results['crash_every'])
        self.assertEqual([i.get('step') for i in every[:9]],
                         ['class %d: setActive' % n for n in range(9)])
        self.assertEqual(every[9:], [{'status': 'notReached'}] * 3)

    def test_a_plain_scan_of_each_mode_that_breaks_a_host_stays_ok(self):
        """What these modules do wrong happens only once they are created,
        run or let go as hosts do: a plain scan finds nothing to say."""
        variants = ['entry_refused', 'exit_crash', 'terminate_crash', 'thread_crash',
                    'edits_on_load', 'latency_restart', 'needs_connection', 'fx_no_input',
                    'crash_active', 'hang_process']
        run = self.run_census('--timeout', TIME_LIMIT, '--json', '--jobs', '2',
                              self.platform.native(self.deep_modules(variants)))
        self.assertEqual(run.status, 0, run)
        self.assertEqual({v: r['status'] for v, r in self.results(run).items()},
                         {v: 'ok' for v in variants}, run)

    def test_the_table_sums_up_and_long_lists_each_class(self):
        plugins = self.deep_modules(['instrument', 'sidechain', 'init_refused'])
        run = self.run_census('--deep', '--timeout', TIME_LIMIT, self.platform.native(plugins))
        self.assertEqual(run.status, 1, run)
        lines = run.stdout.splitlines()
        rows = {base_name(line.split()[0]): line for line in census_test.table_rows(run.stdout)}
        # The type from the role the deep scan found; what it offers under
        # the row.
        self.assertEqual(rows['instrument.vst3'].split()[2:4], ['instrument', '-'], rows)
        self.assertEqual(rows['instrument.vst3'].split()[-1], 'ok', rows)
        after = lambda name: lines[lines.index(rows[name]) + 1]
        self.assertEqual(after('instrument.vst3'),
                         '    offers: 0\u21922 audio, MIDI in, 3 params, latency 64', run)
        self.assertEqual(after('sidechain.vst3'), '    offers: 2+1\u21922 audio, 3 params, latency 64',
                         run)
        self.assertEqual(rows['init_refused.vst3'].split()[-1], 'instance', rows)
        self.assertEqual(after('init_refused.vst3'),
                         "    why: init_refused's class 1 'Deep' refused initialize with kResultFalse.",
                         run)
        self.assertNotIn('    class 0', run.stdout)
        self.assertEqual(census_test.too_wide(run.stdout), [], run)
        long = self.run_census('--deep', '--long', '--timeout', TIME_LIMIT,
                               self.platform.native(plugins))
        self.assertEqual(long.status, 1, long)
        lines = long.stdout.splitlines()
        self.assertIn("    class 1 'Deep' (Audio Module Class): 0\u21922 audio, MIDI in, 3 params, "
                      "latency", lines)
        self.assertIn("      64", lines)  # wrapped in the width
        self.assertIn("    class 2 'Deep Ctl' (Component Controller Class)", lines)
        # Without --deep the table is as it was: no summary of the classes.
        plain = self.run_census('-l', '--timeout', TIME_LIMIT, self.platform.native(plugins))
        self.assertNotIn('offers:', plain.stdout)
        self.assertIn("    class 1 'Deep' (Audio Module Class)", plain.stdout.splitlines())

    def test_only_the_option_asks_for_the_deep_scan(self):
        """A request in the census's own environment reaches no probe, and
        --deep needs none: the probe's environment is the census's choice."""
        plugins = self.deep_modules(['instrument'])
        env = self.environment(VSTCENSUS_DEEP='1')
        run = self.run_census('--json', self.platform.native(plugins), env=env)
        self.assertEqual(run.status, 0, run)
        [result] = run.json()['modules']
        self.assertEqual(self.instances(result), [None, None])
        self.assertNotIn('createInstance component', ' '.join(self.calls_logged()))
        run = self.run_census('--json', '--deep', self.platform.native(plugins),
                              env=self.environment(VSTCENSUS_DEEP='0'))
        [result] = run.json()['modules']
        self.assertEqual(self.instances(result)[0]['status'], 'ok', run)

    def test_deep_default_time_limit_and_t(self):
        plugins = self.deep_modules(['single'])
        run = self.run_census('--deep', '--json', self.platform.native(plugins))
        self.assertEqual(run.json()['modules'][0]['limit'], 300, run)
        run = self.run_census('--deep', '-t', '7', '--json', self.platform.native(plugins))
        self.assertEqual(run.json()['modules'][0]['limit'], 7, run)
        run = self.run_census('--json', self.platform.native(plugins))
        self.assertEqual(run.json()['modules'][0]['limit'], 30, run)


class DeepFailures(DeepCensusCase):
    """What breaks after the report belongs to the deep part: its status and
    step say so, and the plain result stays what a plain probe gives."""

    def deep_then_plain(self, variant, env_extra=None):
        """A deep run with a cache, then a plain one: both results, and the
        deep run's block list."""
        shutil.rmtree(os.path.join(self.tmp, 'plugins'), ignore_errors=True)
        plugins = self.deep_modules([variant])
        cache = os.path.join(self.tmp, 'cache-%s.json' % variant)
        if os.path.exists(cache):
            os.remove(cache)
        env = self.environment(**(env_extra or {}))
        runs = []
        for deep in (True, False):
            options = ['--cache', self.platform.native(cache), '--timeout', TIME_LIMIT, '--json']
            if deep:
                options.append('--deep')
            run = self.run_census(*options, self.platform.native(plugins), env=env)
            self.assertNotRegex(run.stderr, r'Sanitizer|runtime error:', run)
            runs.append((run, self.results(run)[variant]))
        blocked = self.run_census('--blocked', '--json', '--cache', self.platform.native(cache),
                                  env=env).json()['blocked']
        return runs[0], runs[1], blocked

    def test_a_break_after_the_report_blocks_only_the_deep_part(self):
        cases = [
            # variant, environment, deep status, step, class 0's instance status
            # The crash is on the worker's thread, while the main thread
            # releases the factory.
            ('worker_crash', {}, 'crashed', 'thread: deep: release', 'ok'),
            ('worker_hang', {}, 'timeout', 'deep: release', 'ok'),
            ('exit_crash', {}, 'crashed', 'deep: exit', 'ok'),
        ] + [('exit_active', {'DEEP_FIXTURE_EXIT': code}, 'crashed', 'class 0: setActive',
              'crashed') for code in ('0', '1', '2', '7')]
        if not self.platform.windows:  # a module's own descriptors: the C run time's
            # Its own line could not be written: it has no instance.
            cases.append(('close_output', {}, 'crashed', 'deep: write', None))
        for variant, env, status, step, instance in cases:
            with self.subTest(variant=variant, env=env):
                (deep_run, deep), (plain_run, plain), blocked = self.deep_then_plain(variant, env)
                self.assertEqual((deep['status'], deep.get('step')), (status, step), deep_run)
                self.assertEqual((self.instances(deep)[0] or {}).get('status'), instance, deep)
                self.assertEqual(deep_run.status, 1, deep_run)
                self.assertEqual([(base_name(b['path']), b.get('deep')) for b in blocked],
                                 [(variant + '.vst3', True)])
                self.assertEqual((plain['status'], plain['cached']), ('ok', True), plain_run)
                self.assertEqual(plain['document']['vendor'], 'Deep Fixtures', plain)
                self.assertEqual(len(plain['document']['classes']), 2, plain)
                self.assertEqual(plain_run.status, 0, plain_run)

    def test_deep_lines_that_cannot_be_written_are_said_and_end_the_probe(self):
        if self.platform.windows:
            self.skipTest("the module's descriptors are its own C run time's")
        (run, result), _, _ = self.deep_then_plain('close_output')
        self.assertIn('cannot write the document', result['stderr'], result)
        self.assertEqual(result.get('exit'), 1, result)
        self.assertEqual(result['detail'],
                         "The plug-in crashed while writing the deep scan's lines; the system "
                         'reported exit status 1.', result)

    def test_a_crash_reporter_of_the_module_does_not_hide_the_fault(self):
        """It is installed in initialize and ends the process with status 0;
        the probe's own fault handling is back for every later call."""
        (run, result), _, _ = self.deep_then_plain('own_fault_handler')
        self.assertEqual((result['status'], result['step']), ('crashed', 'class 0: process'), run)
        if self.platform.windows:
            self.assertIn(CRASH['windows'], result['detail'], result)
        self.assertIn("while in process of class 1 'Deep', in the deep scan", result['detail'], result)

    def test_an_exception_from_a_teardown_call_is_the_teardown_outcome(self):
        for thrown, call in [('terminate', 'terminate'), ('disconnect', 'disconnect'),
                             ('release', 'release'),
                             ('controller.terminate', 'controller terminate')]:
            with self.subTest(thrown):
                (run, result), _, _ = self.deep_then_plain('teardown_throws',
                                                           {'DEEP_FIXTURE_THROW': thrown})
                self.assertEqual(result['status'], 'instance', run)
                good, faulty, _ = self.instances(result)
                self.assertEqual((good['status'], good['teardown']), ('ok', 'ok'), result)
                self.assertEqual(faulty['status'], 'ok', result)
                self.assertEqual(faulty['teardown'], {'call': call, 'code': 'exception'}, result)
                self.assertEqual(faulty['parameterCount'], 3, result)
                self.assertEqual(result['detail'],
                                 "teardown_throws's class 2 'Deep' threw an exception at the host "
                                 'in %s, as it was torn down.' % call)


class DeepCache(DeepCensusCase):
    def setUp(self):
        super().setUp()
        self.cache = os.path.join(self.tmp, 'cache.json')

    def scan_with_cache(self, plugins, deep, limit=TIME_LIMIT):
        options = ['--cache', self.platform.native(self.cache), '--timeout', limit, '--json']
        if deep:
            options.append('--deep')
        run = self.run_census(*options, self.platform.native(plugins))
        self.assertNotRegex(run.stderr, r'Sanitizer|runtime error:', run)
        return run, self.results(run)

    def test_deep_and_plain_runs_share_the_cache(self):
        variants = ['instrument', 'init_refused', 'crash_active', 'hang_process']
        plugins = self.deep_modules(variants)
        longer = str(float(TIME_LIMIT) * 2)
        # first run, second run: (status, cached) of each module in order.
        cases = [
            ('plain, then deep probes again', False, TIME_LIMIT, True, TIME_LIMIT,
             {v: (s, False) for v, s in [('instrument', 'ok'), ('init_refused', 'instance'),
                                          ('crash_active', 'crashed'),
                                          ('hang_process', 'timeout')]}),
            ('deep, then deep takes it all', True, TIME_LIMIT, True, TIME_LIMIT,
             {v: (s, True) for v, s in [('instrument', 'ok'), ('init_refused', 'instance'),
                                         ('crash_active', 'crashed'),
                                         ('hang_process', 'timeout')]}),
            # A deep part that broke costs a plain run nothing: the report is used.
            ('deep, then plain takes the reports', True, TIME_LIMIT, False, TIME_LIMIT,
             {v: ('ok', True) for v in variants}),
            ('deep, then deep under a longer limit', True, TIME_LIMIT, True, longer,
             {'instrument': ('ok', True), 'init_refused': ('instance', True),
              'crash_active': ('crashed', True), 'hang_process': ('timeout', False)}),
        ]
        for name, first_deep, first_limit, second_deep, second_limit, expected in cases:
            with self.subTest(name):
                if os.path.exists(self.cache):
                    os.remove(self.cache)
                self.scan_with_cache(plugins, first_deep, first_limit)
                self.calls_logged()
                run, results = self.scan_with_cache(plugins, second_deep, second_limit)
                self.assertEqual({v: (r['status'], r['cached']) for v, r in results.items()},
                                 expected, run)
                for variant, result in results.items():
                    self.assertEqual(any(self.instances(result)), second_deep,
                                     (name, variant, result))
                if second_deep or not first_deep:
                    continue
                # The plain view of a deep part that broke claims no exit of its own.
                crashed = results['crash_active']
                self.assertNotIn('signal', crashed)
                self.assertNotIn('exit', crashed)
                self.assertEqual(crashed['step'], 'class 1: setActive')
                self.assertEqual(crashed['notes'], [
                    'A scan under --deep broke off in class 2 \'Deep\', calling setActive; this is the '
                    'report it gave before. vstcensus --deep tells why.'])
                self.assertEqual(run.status, 0, run)

    def test_a_block_before_the_factory_walk_holds_under_deep(self):
        """A module a plain scan blocked while loading, in its entry point or
        giving its factory would break the same way in a deep scan's first
        steps: it is not loaded again (a known hang would cost the deep
        limit). One that broke later is probed again, deep."""
        plugins = os.path.join(self.tmp, 'plugins')
        os.makedirs(plugins)
        names = {'crash-load': True, 'crash-init': True, 'hang-factory': True,
                 'crash-class1': False, 'crash-release': False}
        if self.platform.windows:
            del names['crash-load']  # Windows fails the load: no crash to block
        for name in names:
            shutil.copyfile(os.path.join(self.platform.fixtures,
                                         'step_plugin' + self.platform.module_suffix),
                            os.path.join(plugins, name + '.vst3'))
        plain, results = self.scan_with_cache(plugins, False)
        self.assertEqual({n: r['status'] for n, r in results.items()},
                         {n: 'timeout' if n.startswith('hang') else 'crashed' for n in names},
                         plain)
        self.scan_with_cache(plugins, False)  # the block list's rows, as a plain run gives them
        deep, results = self.scan_with_cache(plugins, True)
        self.assertEqual({n: r['cached'] for n, r in results.items()}, names, deep)
        self.assertEqual({n: r.get('blocked', False) for n, r in results.items()}, names, deep)
        for name, kept in names.items():
            if kept:
                self.assertEqual(results[name]['step'], name.split('-')[1], results[name])

    def test_a_deep_result_comes_back_from_an_old_journal(self):
        """As a census of an earlier version killed before writing its cache
        leaves it: the journal alone carries the deep part, and once taken
        into the database the next deep run uses it."""
        plugins = self.deep_modules(['instrument', 'init_refused'])
        self.scan_with_cache(plugins, True)
        self.calls_logged()
        entries = census_test.cache_entries(self.cache)
        for entry in entries:
            self.assertEqual(entry.pop('kind'), 'deep')
        os.remove(self.cache)
        with open(self.cache + '.journal', 'w') as f:
            f.write('{"vstcensusJournal":4,"probe":"0.1.0"}\n' +
                    ''.join(json.dumps(e) + '\n' for e in entries))
        run, results = self.scan_with_cache(plugins, True)
        self.assertEqual({v: (r['status'], r['cached']) for v, r in results.items()},
                         {'instrument': ('ok', True), 'init_refused': ('instance', True)}, run)
        self.assertEqual(self.instances(results['instrument'])[0]['parameterCount'], 3)
        self.assertEqual(self.calls_logged(), [])


def main():
    census_test.main()


if __name__ == '__main__':
    main()
