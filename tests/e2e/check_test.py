#!/usr/bin/env python3
"""End-to-end tests of vstcensus --check: the census on copies of the check
fixture modules (tests/fixtures/check_plugin.cpp), each check's result and
sentence, the module's status and exit status, the table, and the cache.

    check_test.py (the arguments of census_test.py)
"""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import census_test
from census_test import CensusTestCase, base_name, TIME_LIMIT

CHECKS = ['sampleSizes', 'buses', 'state', 'processing', 'latency', 'tail', 'reactivation',
          'notes', 'cpu']
# Long enough for the whole battery on a busy machine (a second natively,
# more under Wine); a module that hangs is given TIME_LIMIT instead.
CHECK_LIMIT = '120'


class CheckCase(CensusTestCase):
    def check_modules(self, variants):
        return self.table_modules('check', variants)

    def scan(self, plugins, *options, limit=CHECK_LIMIT):
        run = self.run_census('--timeout', limit, '--json', '--jobs', '2', *options,
                              self.platform.native(plugins))
        self.assertNotRegex(run.stderr, r'Sanitizer|runtime error:', run)
        return run, {base_name(r['path'])[:-len('.vst3')]: r for r in run.json()['modules']}

    @staticmethod
    def checks(result):
        """The one class's checks by name: (result, detail, the whole record)."""
        instance = result['document']['classes'][0]['instance']
        return {c['check']: (c['result'], c['detail'], c) for c in instance.get('checks', [])}


class Checks(CheckCase):
    """Each way a plug-in misbehaves in a session gives its check's result."""

    # variant, the checks that do not pass with their result and a piece of
    # their sentence; every other check passes (notes: skipped for effects).
    CASES = [
        ('healthy', {}),
        ('instrument', {'latency': ('skipped', 'no audio input'),
                        'tail': ('skipped', 'no audio input')}),
        ('no_output', {'processing': ('fail', 'unwritten in 44.1k 32b sep silence b1'),
                       'latency': ('skipped', 'leaves its output unwritten'),
                       'tail': ('skipped', 'leaves its output unwritten'),
                       'reactivation': ('fail', 'leaves its output unwritten')}),
        ('nan_after', {'processing': ('fail', 'NaN at output bus 0 channel 0 frame 0 in '
                                              '44.1k 32b sep silence b1 block 21'),
                       'latency': ('skipped', 'not finite'),
                       'tail': ('skipped', 'not finite'),
                       'reactivation': ('fail', 'not finite')}),
        ('nan_wide', {'processing': ('fail', 'NaN at output bus 0 channel 0 frame 0 in '
                                             '44.1k 64b sep silence b1')}),
        ('crash_empty', {'processing': ('fail', 'crashed in process, case 44.1k 32b sep '
                                                'silence b0'),
                         **{c: ('skipped', 'not reached') for c in CHECKS[4:]}}),
        ('refuse_state', {'state': ('fail', 'refuses the component\'s own state (setState '
                                            'kInternalError)')}),
        ('different_state', {'state': ('fail', 'reads back a different state: 8 bytes saved, '
                                               '8 read back')}),
        ('ringing', {'tail': ('warn', 'claims no tail but rings for 0.14')}),
        ('late', {'latency': ('fail', 'claims 64 samples of latency, but an impulse comes out '
                                      'after 128'),
                  'reactivation': ('fail', 'comes out after 128')}),
        ('no_size', {'sampleSizes': ('fail', 'offers neither'),
                     **{c: ('skipped', 'no sample size') for c in
                        ['processing', 'latency', 'tail', 'reactivation', 'cpu']}}),
        ('refuse_arrangement', {'buses': ('fail', 'refuses its own bus arrangements '
                                                  '(setBusArrangements kResultFalse)')}),
        ('channel_mismatch', {'buses': ('fail', 'output bus 0 has 2 channels but its '
                                                'arrangement has 1 speakers')}),
        ('write_past', {'processing': ('fail', 'wrote past the 0 frames it was given in '
                                               '44.1k 32b sep silence b0')}),
        ('stuck_note', {'latency': ('skipped', 'no audio input'),
                        'tail': ('skipped', 'no audio input'),
                        'notes': ('fail', 'a note off leaves it sounding')}),
        # Each instance is handed the handler before it is activated.
        ('needs_handler', {}),
        # Broken only by a change of rate on one instance, as a host makes
        # it: the processing finds it at the second rate; the latency check
        # after it is run on a fresh instance.
        ('stale_rate', {'processing': ('fail', 'NaN at output bus 0 channel 0 frame 0 in '
                                               '96k 32b sep silence b1 block 1'),
                        'reactivation': ('fail', 'after reactivation at 96000 Hz its output '
                                                 'is not finite')}),
        # The instance the exception left is let go untouched; the next
        # check starts a fresh one.
        ('throw_short', {'processing': ('fail', 'threw an exception in case 44.1k 32b sep '
                                                'silence b1')}),
    ]

    def expected(self, variant, unusual):
        effect = variant not in ('instrument', 'stuck_note')
        results = {c: ('pass', '') for c in CHECKS}
        if effect:
            results['notes'] = ('skipped', 'no event input')
        results.update(unusual)
        return results

    def test_each_mode_gives_its_checks_results_status_and_reason(self):
        variants = [variant for variant, _ in self.CASES]
        run, results = self.scan(self.check_modules(variants), '--check')
        self.assertEqual(run.status, 1, run)
        for variant, unusual in self.CASES:
            with self.subTest(variant=variant):
                result = results[variant]
                checks = self.checks(result)
                self.assertEqual(list(checks), CHECKS, result)
                for name, (want, piece) in self.expected(variant, unusual).items():
                    self.assertEqual(checks[name][0], want, (name, checks[name]))
                    self.assertIn(piece, checks[name][1], (name, checks[name]))
                failed = [c for c in CHECKS if checks[c][0] == 'fail']
                self.assertEqual(result['status'], 'check-failed' if failed else 'ok', result)
                if failed:
                    self.assertEqual(result['reason'], failed[0], result)
                    self.assertIn(checks[failed[0]][1], result['detail'])
                # The class's facts stand whatever a check did.
                self.assertEqual(result['document']['classes'][0]['instance']['status'], 'ok')

    def test_the_healthy_mode_measures_its_claimed_latency(self):
        run, results = self.scan(self.check_modules(['healthy', 'late']), '--check')
        healthy = self.checks(results['healthy'])['latency'][2]
        self.assertEqual((healthy['latencyClaimed'], healthy['latencyMeasured']), (64, 64))
        late = self.checks(results['late'])['latency'][2]
        self.assertEqual((late['latencyClaimed'], late['latencyMeasured']), (64, 128))
        tail = self.checks(results['healthy'])['tail'][2]
        self.assertLess(tail['tailMeasured'], 0.01)
        cpu = self.checks(results['healthy'])['cpu'][2]
        self.assertGreater(cpu['cpuP99Percent'], 0)
        self.assertGreaterEqual(cpu['cpuP99Percent'], cpu['cpuMedianPercent'])

    def test_a_module_that_hangs_in_a_check_keeps_its_facts_and_earlier_checks(self):
        run, results = self.scan(self.check_modules(['hang_wide']), '--check', limit=TIME_LIMIT)
        result = results['hang_wide']
        checks = self.checks(result)
        self.assertEqual(result['status'], 'check-failed', result)
        self.assertEqual([checks[c][0] for c in CHECKS[:4]], ['pass', 'pass', 'pass', 'fail'])
        self.assertIn('hung in process, case 44.1k 64b sep silence b', checks['processing'][1])
        self.assertEqual(checks['processing'][2]['status'], 'timeout')
        self.assertTrue(all(checks[c][0] == 'skipped' for c in CHECKS[4:]), checks)
        self.assertEqual(result['document']['classes'][0]['instance']['latency'], 64)

    def test_a_crash_in_a_check_of_one_class_hides_none_after_it(self):
        """Class 1 crashes in the processing check: the probe is started again
        from class 2, which is checked whole; the module is check-failed by
        class 1's check."""
        run, results = self.scan(self.check_modules(['crash_then_healthy']), '--check')
        self.assertEqual(run.status, 1, run)
        result = results['crash_then_healthy']
        self.assertEqual((result['status'], result['reason']), ('check-failed', 'processing'))
        self.assertNotIn('step', result)
        first, second = [c['instance'] for c in result['document']['classes']]
        checks = {c['check']: c for c in first['checks']}
        self.assertEqual((checks['processing']['result'], checks['processing']['status']),
                         ('fail', 'crashed'))
        self.assertIn('crashed in process, case 44.1k 32b sep silence b0',
                      checks['processing']['detail'])
        self.assertEqual([checks[c]['result'] for c in CHECKS[4:]], ['skipped'] * 5)
        self.assertEqual(second['status'], 'ok', second)
        self.assertEqual([c['check'] for c in second['checks']], CHECKS)
        self.assertEqual({c['check']: c['result'] for c in second['checks']},
                         {c: 'skipped' if c == 'notes' else 'pass' for c in CHECKS})

    def test_the_state_check_brings_its_controllers_up_as_hosts_do(self):
        """Each instance of the state check has its controller initialised,
        handed the handler, connected both ways and given the component's
        state, and disconnected before either is terminated."""
        run, results = self.scan(self.table_modules('deep', ['message']), '--check')
        self.assertEqual(results['message']['status'], 'ok', run)
        watched = ('controller.initialize', 'controller.setComponentHandler', 'component.connect',
                   'controller.connect', 'controller.setComponentState', 'component.disconnect',
                   'controller.disconnect', 'controller.terminate', 'component.terminate')
        calls = [call.split()[0] for call in self.calls_logged() if call.startswith(watched)]
        bring_up = ['controller.initialize', 'controller.setComponentHandler',
                    'component.connect', 'controller.connect', 'controller.setComponentState']
        tear_down = ['component.disconnect', 'controller.disconnect', 'controller.terminate',
                     'component.terminate']
        # The deep scan's class, then the buses check's lone component.
        deep = bring_up + tear_down
        self.assertEqual(calls[:len(deep) + 1], deep + ['component.terminate'], calls)
        state = calls[len(deep) + 1:len(deep) + 1 + 2 * len(deep)]
        self.assertEqual(state, bring_up * 2 + tear_down * 2, calls)

    def test_the_checks_that_process_share_one_instance_set_up_anew_as_hosts_do(self):
        """After the state check, one component serves every check that
        processes: deactivated, set up for the next rate or block size and
        activated again, never created anew, and terminated once at the end."""
        run, results = self.scan(self.table_modules('deep', ['message']), '--check')
        self.assertEqual(results['message']['status'], 'ok', run)
        calls = [call.strip() for call in self.calls_logged()]
        last = max(i for i, call in enumerate(calls) if call == 'component.initialize')
        shared = calls[last:]
        self.assertEqual(shared.count('component.terminate'), 1, shared)
        settings, active = [], False
        for call in shared:
            words = call.split()
            if words[0] == 'component.setupProcessing':
                self.assertFalse(active, 'set up while active: ' + call)
                settings.append((int(words[3]), int(words[4])))
            elif words[0] == 'component.setActive':
                active = words[1] == '1'
        self.assertFalse(active)
        self.assertEqual(settings, [(1024, 44100), (1024, 96000), (1024, 48000), (256, 96000),
                                    (512, 48000)])

    def test_plain_and_deep_scans_of_every_mode_stay_ok(self):
        variants = [variant for variant, _ in self.CASES if variant != 'crash_empty'] + [
            'crash_empty', 'hang_wide', 'crash_then_healthy']
        plugins = self.check_modules(variants)
        for options in ([], ['--deep']):
            with self.subTest(options=options):
                run, results = self.scan(plugins, '--no-cache', *options)
                self.assertEqual({v: r['status'] for v, r in results.items()},
                                 {v: 'ok' for v in variants}, run)
                self.assertEqual(run.status, 0, run)
        # Under --deep the refusal is the class's finding.
        refused = results['refuse_arrangement']['document']['classes'][0]['instance']
        self.assertIn({'call': 'setBusArrangements', 'code': 'kResultFalse',
                       'problem': 'refused its own bus arrangements'}, refused['findings'])


class CheckTable(CheckCase):
    """The table's CHECKS column and -l's line a check."""

    def test_the_table_sums_up_and_the_long_table_lists_each_check(self):
        plugins = self.check_modules(['healthy', 'late'])
        run = self.run_census('--check', '--no-cache', '--timeout', CHECK_LIMIT, '-l',
                              self.platform.native(plugins))
        self.assertEqual(run.status, 1, run)
        lines = run.stdout.splitlines()
        rows = {base_name(line.split()[0]): line for line in census_test.table_rows(run.stdout)}
        self.assertEqual(rows['healthy.vst3'].split()[-1], 'ok', rows)
        self.assertEqual(rows['late.vst3'].split()[-1], 'check-failed', rows)
        # Under each module the sum of its checks; under -l a line a check,
        # wrapped in the width.
        self.assertIn('    checks: 8 pass', lines)
        self.assertIn('    checks: 6 pass, 2 fail: latency, reactivation', lines)
        listed = [line.strip() for line in lines
                  if line.startswith('      ') and not line.startswith('       ') and
                  line.split()[0][:-1] in CHECKS]
        self.assertEqual(len(listed), 2 * len(CHECKS), run.stdout)
        said = census_test.sentence(run.stdout)
        self.assertIn('latency: fail: claims 64 samples of latency, but an impulse comes out '
                      'after 128: its audio ends up misaligned in hosts', said)
        self.assertIn("why: The check 'latency' failed on class 1 'Check'", said)
        self.assertEqual(census_test.too_wide(run.stdout), [], run)


class CheckCache(CheckCase):
    """Checked results are kept with the module and made again when it changes."""

    def setUp(self):
        super().setUp()
        self.cache = os.path.join(self.tmp, 'cache')

    def scan_cached(self, plugins, *options):
        return self.scan(plugins, '--cache', self.platform.native(self.cache), *options)

    def test_checks_are_cached_and_rerun_when_the_module_changes(self):
        plugins = self.check_modules(['healthy', 'late'])
        self.scan_cached(plugins, '--check')
        self.assertEqual({e['kind'] for e in census_test.cache_entries(self.cache)}, {'check'})
        run, results = self.scan_cached(plugins, '--check')
        self.assertEqual({v: (r['status'], r['cached']) for v, r in results.items()},
                         {'healthy': ('ok', True), 'late': ('check-failed', True)}, run)
        self.assertEqual(self.checks(results['late'])['latency'][0], 'fail')
        # A plain run takes a checked result as the report alone; a deep run
        # probes again, and its deep result does not serve --check.
        run, results = self.scan_cached(plugins)
        self.assertEqual({v: (r['status'], r['cached']) for v, r in results.items()},
                         {'healthy': ('ok', True), 'late': ('ok', True)}, run)
        run, results = self.scan_cached(plugins, '--deep')
        self.assertEqual({r['cached'] for r in results.values()}, {False}, run)
        self.assertNotIn('checks', results['late']['document']['classes'][0]['instance'])
        run, results = self.scan_cached(plugins, '--check')
        self.assertEqual({r['cached'] for r in results.values()}, {False}, run)
        # A rebuilt module is checked again.
        run, results = self.scan_cached(plugins, '--check')
        self.assertEqual({r['cached'] for r in results.values()}, {True}, run)
        late = os.path.join(plugins, 'late.vst3')
        later = time.time() + 10
        os.utime(late, (later, later))
        run, results = self.scan_cached(plugins, '--check')
        self.assertEqual({v: r['cached'] for v, r in results.items()},
                         {'healthy': True, 'late': False}, run)
        self.assertEqual(results['late']['status'], 'check-failed')


def main():
    census_test.main()


if __name__ == '__main__':
    main()
