#!/usr/bin/env python3
"""End-to-end tests of the probe's step channel: the census on copies of the
step module (tests/fixtures/step_plugin.cpp), each crashing or hanging in one
step, or treating the channel with hostility, and the step and detail that
its result gives.

    steps_test.py (the arguments of census_test.py)
"""
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import census_test
from census_test import (CensusTestCase, base_name, kill_processes_mentioning,
                         processes_mentioning, TIME_LIMIT)

# How the detail names the fixture's fault.
CRASH = {'windows': 'an access violation (0xC0000005)', 'linux': 'SIGSEGV (Segmentation fault)'}


class Steps(CensusTestCase):
    def step_module(self, folder, name):
        """A copy of the step module whose name chooses what it does."""
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, name + '.vst3')
        suffix = self.platform.module_suffix
        shutil.copyfile(os.path.join(self.platform.fixtures, 'step_plugin' + suffix), path)
        return path

    def scan_modules(self, names, **env):
        plugins = os.path.join(self.tmp, 'plugins')
        for name in names:
            self.step_module(plugins, name)
        run = self.run_census('--timeout', TIME_LIMIT, '--jobs', '2', '--json',
                              self.platform.native(plugins), env=self.environment(**env))
        results = {base_name(r['path'])[:-len('.vst3')]: r for r in run.json()['modules']}
        self.assertEqual(sorted(results), sorted(names), run)
        return run, results

    def test_a_crash_or_hang_names_its_step(self):
        crash = CRASH[self.platform.name]
        stopped = ('The plug-in did not finish within the time limit of %s s and was stopped, '
                   'still ' % TIME_LIMIT)
        cases = [
            # name, status, step, detail
            ('crash-init', 'crashed', 'init',
             'The plug-in crashed while in the module\'s init entry point; the system reported %s.'),
            ('crash-factory', 'crashed', 'factory', 'The plug-in crashed while in '
             'the factory entry point (GetPluginFactory); the system reported %s.'),
            ('crash-info', 'crashed', 'info',
             'The plug-in crashed while reading the factory\'s info; the system reported %s.'),
            ('crash-class2', 'crashed', 'class 2',
             'The plug-in crashed while reading class record 3; the system reported %s.'),
            ('crash-release', 'crashed', 'release', 'The plug-in crashed while in '
             'the factory\'s release after the report; the system reported %s.'),
            # Stopped while loading, it was tried again alone before it counted.
            ('hang-load', 'timeout', 'load', stopped + 'loading the module. A second try, '
             'alone at the end of the run, ended the same way.'),
            ('hang-init', 'timeout', 'init', stopped + 'in the module\'s init entry point.'),
            ('hang-factory', 'timeout', 'factory',
             stopped + 'in the factory entry point (GetPluginFactory).'),
            ('hang-info', 'timeout', 'info', stopped + 'reading the factory\'s info.'),
            ('hang-class2', 'timeout', 'class 2', stopped + 'reading class record 3.'),
            ('hang-release', 'timeout', 'release',
             stopped + 'in the factory\'s release after the report.'),
            # What a module prints never reaches the channel: it printed
            # every record there is, "release" last, then crashed.
            ('forge-crash-init', 'crashed', 'init',
             'The plug-in crashed while in the module\'s init entry point; the system reported %s.'),
        ]
        if self.platform.windows:
            # The loader catches a fault in the module's start-up code and
            # fails the load; the step still says where it was.
            cases.append(('crash-load', 'load', 'load', None))
        else:
            cases.append(('crash-load', 'crashed', 'load',
                          'The plug-in crashed while loading the module; the system reported %s.'))
        run, results = self.scan_modules([case[0] for case in cases])
        for name, status, step, detail in cases:
            result = results[name]
            self.assertEqual((result['status'], result.get('step')), (status, step), result)
            if detail:
                self.assertEqual(result['detail'], detail.replace('%s', crash), result)
        self.assertIn('release', results['forge-crash-init']['stderr'])

    def test_a_module_that_takes_over_the_channel(self):
        """A module that closes the channel's descriptor and opens a file of
        its own under that number, or writes junk into it: the probe closed
        it once mapped, so the file gets no record and the steps go on."""
        if self.platform.windows:
            self.skipTest('the channel is at a known number on POSIX only')
        own_file = os.path.join(self.tmp, 'own-file')
        started = time.monotonic()
        run, results = self.scan_modules(['closechannel-crash-class0', 'junk-crash-class1'],
                                         STEP_PLUGIN_FILE=own_file)
        self.assertLess(time.monotonic() - started, 60, run)
        closed = results['closechannel-crash-class0']
        self.assertEqual((closed['status'], closed.get('step')), ('crashed', 'class 0'), closed)
        self.assertIn('reopened as 4', self.calls_logged())
        with open(own_file, 'rb') as f:
            self.assertEqual(f.read(), b"the module's own line\n")
        junk = results['junk-crash-class1']
        self.assertEqual((junk['status'], junk.get('step')), ('crashed', 'class 1'), junk)
        self.assertLess(junk['seconds'], float(TIME_LIMIT), junk)

    def test_a_module_that_writes_into_the_step_area(self):
        """The step area is the module's to write too. Where it hid the step
        and then crashed or hung, its code ran: a crash like any other,
        blocked; where the probe then ended as it should, its output is not
        taken. Either way the scan goes on with every other module."""
        hidden = ('in the module\'s code, at a step it hid by writing over the probe\'s record '
                  'of its steps')
        tampered = 'The module wrote into the probe\'s record of its steps'
        cases = [
            # name, status, step, blocked, words of the detail
            ('scribble-crash-release', 'crashed', 'hidden', True, hidden),
            ('zero-crash-release', 'crashed', 'hidden', True, hidden),
            ('stamp-crash-release', 'crashed', 'hidden', True, hidden),
            ('unmark-crash-class1', 'crashed', 'hidden', True, hidden),
            ('scribble-hang-release', 'timeout', 'hidden', True, hidden),
            ('stamp-release', 'bad-output', None, False, tampered),
            ('unmark-release', 'bad-output', None, False, tampered),
            ('scribble-release', 'bad-output', None, False, tampered),
            # Zeroed, then ended as it should: nothing tells it apart. Junk
            # before the probe's last record is written over by it.
            ('zero-release', 'ok', None, False, None),
            ('scribble-info', 'ok', None, False, None),
            ('crash-info', 'crashed', 'info', True, 'reading the factory\'s info'),
            ('v2', 'ok', None, False, None),
        ]
        plugins = os.path.join(self.tmp, 'plugins')
        for name, *_ in cases:
            if name != 'v2':
                self.step_module(plugins, name)
        shutil.copyfile(self.platform.fixture('v2'), os.path.join(plugins, 'v2.vst3'))
        cache = self.platform.native(os.path.join(self.tmp, 'cache.json'))
        run = self.run_census('--timeout', TIME_LIMIT, '--jobs', '2', '--json', '--cache', cache,
                              self.platform.native(plugins))
        self.assertEqual(run.status, 1, run)
        results = {base_name(r['path'])[:-len('.vst3')]: r for r in run.json()['modules']}
        self.assertEqual(sorted(results), sorted(case[0] for case in cases), run)
        calls = self.calls_logged()
        self.assertNotIn('step area not found', calls)
        listed = self.run_census('--blocked', '--json', '--cache', cache)
        blocked = sorted(base_name(r['path'])[:-len('.vst3')] for r in listed.json()['blocked'])
        self.assertEqual(blocked, sorted(case[0] for case in cases if case[3]), listed)
        for name, status, step, _, words in cases:
            with self.subTest(name=name):
                result = results[name]
                self.assertEqual((result['status'], result.get('step')), (status, step), result)
                if words:
                    self.assertIn(words, result['detail'], result)
                self.assertNotIn('before it reached the module', result.get('detail', ''))

    def test_a_module_that_writes_without_end(self):
        """On the probe's own copy of its output, after the report: the
        census takes what it can hold and ends the probe there. The time
        limit is far off, so only the bound can end it."""
        for options, name, words in [
                ((), 'flood-release', '512 MiB in all'),
                (('--deep',), 'floodline-release', '64 MiB in one line'),
        ]:
            with self.subTest(name=name):
                plugins = os.path.join(self.tmp, name)
                self.step_module(plugins, name)
                run = self.run_census('--timeout', '600', '--json', *options,
                                      self.platform.native(plugins))
                self.assertEqual(run.status, 1, run)
                result = run.json()['modules'][0]
                self.assertEqual(result['status'], 'bad-output', result)
                self.assertEqual(result['reason'], 'bad-output', result)
                self.assertIn(words, result['detail'], result)
                self.assertIsNone(result['document'], result)
                self.assertIn('flooding', self.calls_logged())

    def test_kill_9_of_the_census_leaves_no_probe(self):
        """The census cannot sweep after SIGKILL (TerminateProcess of the
        Wine process alike): a probe hanging in the module must notice on
        its own. The kill comes once the module's log says it is there."""
        cases = [
            ((), 'hang-factory', 'step factory -1'),
            (('--deep',), 'hang-release', 'step release -1'),
        ]
        if not self.platform.windows:
            # The module undoes the probe's parent-death signal first.
            cases.append(((), 'orphan-hang-factory', 'step factory -1'))
        for options, name, reached in cases:
            with self.subTest(name=name):
                plugins = os.path.join(self.tmp, 'kill-' + name)
                self.step_module(plugins, name)
                marker = os.path.basename(self.tmp)
                process = subprocess.Popen(
                    self.command('--timeout', '600', '--json', *options,
                                 self.platform.native(plugins)),
                    stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                    stderr=subprocess.DEVNULL, env=self.environment(), start_new_session=True)
                try:
                    deadline = time.monotonic() + 120
                    while (process.poll() is None and time.monotonic() < deadline and
                           reached not in self.read_log()):
                        time.sleep(0.05)
                    self.assertIn(reached, self.read_log())
                    self.assertTrue(self.probes(marker), 'no probe seen running')
                    process.kill()
                    process.wait()
                    # Killed processes take a moment to leave; none may stay.
                    deadline = time.monotonic() + 10
                    while self.probes(marker) and time.monotonic() < deadline:
                        time.sleep(0.05)
                    self.assertEqual(self.probes(marker), [])
                finally:
                    process.kill()
                    kill_processes_mentioning(marker)
                    self.calls_logged()

    def read_log(self):
        """What was logged since the last look of calls_logged(), left for it."""
        try:
            with open(self.log, 'rb') as f:
                f.seek(self.log_read)
                return f.read().decode('utf-8', 'replace')
        except OSError:
            return ''

    @staticmethod
    def probes(marker):
        return [p for p in processes_mentioning(marker) if 'vstcensus-probe' in p]

    def test_the_module_does_not_see_the_variable(self):
        run, results = self.scan_modules(['env'])
        self.assertEqual(results['env']['status'], 'ok', run)
        calls = self.calls_logged()
        self.assertIn("run time's variable unset", calls)
        if self.platform.windows:
            self.assertIn("process's variable unset", calls)
        # Nor the deep scan's, which the census sets for every probe.
        for name in ['VSTCENSUS_DEEP', 'VSTCENSUS_DEEP_FROM']:
            self.assertIn("run time's %s unset" % name, calls)
            if self.platform.windows:
                self.assertIn("process's %s unset" % name, calls)

    def test_a_program_the_module_starts_does_not_hold_the_channel(self):
        if self.platform.windows:
            self.skipTest('read from /proc')
        run, results = self.scan_modules(['spawn'])
        self.assertEqual(results['spawn']['status'], 'ok', run)
        calls = self.calls_logged()
        channel = [call.split(' ', 1)[1] for call in calls if call.startswith('channel ')]
        # Mapped, then closed by the probe before the module was loaded: the
        # number may have been given to something else of the probe's since.
        self.assertEqual(len(channel), 1, calls)
        self.assertNotIn('vstcensus-steps', channel[0], calls)
        self.assertIn('child started', calls)
        child_files = [call.split(' ', 3)[3] for call in calls if call.startswith('child fd ')]
        self.assertIn('/dev/null', child_files, calls)  # it was looked at
        self.assertFalse([f for f in child_files if 'vstcensus-steps' in f], calls)


if __name__ == '__main__':
    census_test.main()
