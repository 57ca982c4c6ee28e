#!/usr/bin/env python3
"""End-to-end tests of the deep scan: the built probe, asked for it through
VSTCENSUS_DEEP, on the deep fixture modules (tests/fixtures/deep_plugin.cpp).

    deep_test.py --probe PROBE --fixtures DIR --example BUNDLE \
        --platform windows|linux [--runner wine] [unittest arguments]

Uses probe_test.py's harness; each run is checked by its output lines, its
exit status and the fixture's call log.
"""
import json
import os
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import probe_test  # noqa: E402

DEEP = {'VSTCENSUS_DEEP': '1'}
STEP_AREA = 128
STEP_SLOT = 62


def step_of(area):
    """The last whole step in a step area, as the census reads it."""
    content = os.pread(area, STEP_AREA, 0)
    slot = 4 + content[0] * STEP_SLOT
    return content[slot:content.index(b'\0', slot)].decode()


class DeepTestCase(probe_test.ProbeTestCase):
    def module(self, variant):
        suffix = self.platform.module_suffix
        return self.platform.native(os.path.join(self.platform.fixtures,
                                                 'deep_%s%s' % (variant, suffix)))

    def lines(self, run):
        """The output's whole lines; each must end with the platform's line end."""
        text = run.stdout
        newline = self.platform.newline
        self.assertTrue(text == b'' or text.endswith(newline), run)
        return [line for line in text.split(newline) if line]

    def deep(self, variant, teardowns=None, extra_env=None, **kwargs):
        """A deep run expected to finish: the report, one record a class each
        followed by its teardown's line (none after a walk that threw), the
        end. Each teardown line goes into `teardowns` when given."""
        run = self.run_probe(self.module(variant), extra_env=dict(DEEP, **(extra_env or {})),
                             **kwargs)
        self.assertEqual(run.status, 0, run)
        self.assertNotRegex(run.stderr, rb'Sanitizer|runtime error:', run)
        lines = self.lines(run)
        report = json.loads(lines[0])
        records, torn_down = [], []
        for line in map(json.loads, lines[1:-1]):
            if 'teardown' in line:
                torn_down.append(line)
            else:
                records.append(line)
        self.assertEqual([t['class'] for t in torn_down],
                         [r['class'] for r in records if r.get('code') != 'exception'], run)
        if teardowns is not None:
            teardowns.extend(torn_down)
        audio = [i for i, c in enumerate(report['classes'])
                 if c['category'] == 'Audio Module Class']
        self.assertEqual(json.loads(lines[-1]), {'deepEnd': len(audio)}, run)
        self.assertEqual([r['class'] for r in records], audio, run)
        for record, index in zip(records, audio):
            self.assertEqual(record['cid'], report['classes'][index]['cid'])
        return run, records

    def run_with_steps(self, variant, kill_after=None):
        """A deep run with a step channel (Linux); the probe is killed after
        `kill_after` seconds if given. Gives the run's output, status and last step."""
        area = os.memfd_create('steps')
        os.ftruncate(area, STEP_AREA)
        channel = os.dup2(area, 9)
        out_path = os.path.join(self.tmp, 'stdout-steps')
        env = dict(os.environ, VSTCENSUS_DEEP='1', VSTCENSUS_STEP_CHANNEL=str(channel),
                   FAKE_PLUGIN_LOG=os.path.join(self.tmp, 'steps.log'))
        try:
            with open(out_path, 'wb') as out:
                process = subprocess.Popen([self.platform.probe, self.module(variant)],
                                           env=env, stdout=out, stderr=subprocess.DEVNULL,
                                           pass_fds=(channel,), cwd=self.tmp)
                try:
                    status = process.wait(timeout=kill_after or 300)
                except subprocess.TimeoutExpired:
                    process.kill()
                    status = process.wait()
        finally:
            os.close(channel)
        step = step_of(area)
        os.close(area)
        return probe_test.read_file(out_path), status, step


class Deep(DeepTestCase):
    """Each kind of plug-in, and each way one breaks, through the real probe."""

    def test_only_the_exact_request_asks_for_it(self):
        """Unset, empty or any other value: the plain run, byte for byte, and
        no class is created. Asked for, the report line is the same bytes."""
        plain = self.run_probe(self.module('instrument'))
        self.assertEqual(plain.status, 0, plain)
        self.assertEqual(len(self.lines(plain)), 1, plain)
        self.assertNotIn('factory.createInstance component', plain.log)
        for value in ['', '0', 'yes', ' 1', '1 ', '11', 'true']:
            run = self.run_probe(self.module('instrument'), extra_env={'VSTCENSUS_DEEP': value})
            self.assertEqual((run.stdout, run.status, run.log),
                             (plain.stdout, plain.status, plain.log), repr(value))
        run, _ = self.deep('instrument')
        self.assertEqual(self.lines(run)[0], self.lines(plain)[0])
        self.assertEqual(run.stderr, b'', run)

    def test_instrument(self):
        run, [record] = self.deep('instrument')
        self.assertEqual(record['instance'], 'ok', record)
        self.assertEqual(record['eventInputs'], [
            {'name': 'MIDI In', 'channels': 16, 'type': 'main', 'defaultActive': True,
             'controlVoltage': False}])
        self.assertEqual(record['audioInputs'], [])
        self.assertEqual(record['audioOutputs'], [
            {'name': 'Output', 'channels': 2, 'type': 'main', 'defaultActive': True,
             'controlVoltage': False, 'arrangement': 3, 'layout': 'stereo'}])
        self.assertEqual((record['sampleSizes'], record['latency'], record['tail'],
                          record['stateBytes'], record['editor'], record['findings']),
                         ([32], 64, 4800, 9, False, []))
        self.assertEqual(record['controller']['kind'], 'separate')
        self.assertTrue(record['controller']['created'] and record['controller']['connected'])
        self.assertEqual(record['parameterCount'], 3)
        first, meter, bypass = record['parameters']
        self.assertEqual(first, {'id': 100, 'title': 'Param 0', 'shortTitle': 'G\ufffdx',
                                 'units': 'dB', 'stepCount': 0, 'default': 0.25, 'unitId': 0,
                                 'flags': ['automate']})
        self.assertEqual(meter['flags'], ['readOnly'])
        self.assertEqual(bypass['flags'], ['automate', 'bypass'])
        # What the component saw, in the host's order, and the state handed on.
        log = run.log
        for call in ['component.host vstcensus', 'component.setupProcessing 0 0 512 48000',
                     'component.process 0 512 in=0 out=1 tempo=120 4/4 state=9216 events=0',
                     'component.outputChange queue 0',
                     # Asked for more than the 9 bytes there are: the 9, and no failure.
                     'controller.setComponentState 9 "deepstate" 0']:
            self.assertIn(call, log)
        # The hosts' order: the controller connected and given the state
        # before the processor is arranged and activated; asked what it
        # offers once deactivated; both terminated before either goes.
        order = ['module.entry', 'component.initialize', 'controller.initialize',
                 'controller.setComponentHandler', 'component.connect peer',
                 'controller.connect peer', 'component.getState',
                 'controller.setComponentState 9 "deepstate" 0',
                 'component.setBusArrangements 0 1', 'component.activateBus 0 1 0 1',
                 'component.activateBus 1 0 0 1', 'component.setupProcessing 0 0 512 48000',
                 'component.setActive 1', 'component.setProcessing 1',
                 'component.setProcessing 0', 'component.setActive 0',
                 'controller.createView editor', 'component.disconnect',
                 'controller.disconnect', 'controller.terminate', 'component.terminate',
                 'controller.release 0', 'component.release 0', 'factory.release', 'module.exit']
        self.assertEqual([call for call in log if call in order], order, log)
        # The restart it asks for as it is handed the handler, by call.
        self.assertEqual(record['restartRequests'], [
            {'call': 'setComponentHandler', 'flags': ['reloadComponent'], 'count': 1}])
        self.assertEqual(record['editsOnLoad'], [])
        # Every object the module made is released to its last reference.
        self.assertIn('controller.release 0', log)
        self.assertIn('component.release 0', log)

    def test_the_deep_part_starts_where_it_is_told(self):
        """VSTCENSUS_DEEP_FROM names the class the deep part starts from;
        anything but digits within a class index is 0."""
        cases = [
            # variant, value, classes scanned
            ('terminate_crash', '1', [2]),
            ('terminate_crash', '2', [2]),
            ('terminate_crash', '3', []),
            ('instrument', '0', [0]),
            ('instrument', '01', []),
            ('instrument', '', [0]),
            ('instrument', 'x', [0]),
            ('instrument', '-1', [0]),
            ('instrument', '4294967297', [0]),
        ]
        for variant, value, scanned in cases:
            with self.subTest(variant=variant, value=value):
                run = self.run_probe(self.module(variant),
                                     extra_env=dict(DEEP, VSTCENSUS_DEEP_FROM=value))
                self.assertEqual(run.status, 0, run)
                lines = [json.loads(line) for line in self.lines(run)[1:]]
                self.assertEqual([l['class'] for l in lines if 'instance' in l], scanned, run)
                self.assertEqual(lines[-1], {'deepEnd': len(scanned)}, run)
                if not scanned:
                    self.assertNotIn('factory.createInstance component', run.log)

    def test_classes_that_need_the_hosts_order(self):
        """Each of these is run in a state only the hosts' order gives: one
        that refuses setActive unless connected and given its state first,
        one that settles its latency in setActive and asks for a restart, one
        that reports edits as its state is handed over."""
        run, [record] = self.deep('needs_connection')
        self.assertEqual(record['instance'], 'ok', record)
        self.assertEqual(record['findings'], [])
        run, [record] = self.deep('latency_restart')
        self.assertEqual(record['latency'], 128, record)
        self.assertIn({'call': 'setActive', 'flags': ['latencyChanged'], 'count': 1},
                      record['restartRequests'])
        run, [record] = self.deep('edits_on_load')
        self.assertEqual(record['editsOnLoad'], [100], record)
        # Its edits when handed the handler are none of them.
        run, [plain] = self.deep('message')
        self.assertEqual(plain['editsOnLoad'], [])

    def test_effect_with_side_chain(self):
        run, [record] = self.deep('sidechain')
        main, side = record['audioInputs']
        self.assertEqual((main['type'], main['channels'], main['layout']), ('main', 2, 'stereo'))
        self.assertEqual(side, {'name': 'Side-chain \u00e9', 'channels': 1, 'type': 'aux',
                                'defaultActive': False, 'controlVoltage': False,
                                'arrangement': 1 << 19, 'layout': 'mono'})
        self.assertEqual(record['sampleSizes'], [32, 64])
        # The aux bus is not default-active, so it stays off; the block still
        # carries its channel.
        activated = [call for call in run.log if call.startswith('component.activateBus')]
        self.assertEqual(activated, ['component.activateBus 0 0 0 1',
                                     'component.activateBus 0 1 0 1'])
        self.assertIn('component.process 0 512 in=2 out=1 tempo=120 4/4 state=9216 events=0',
                      run.log)

    def test_component_and_controller_talk_through_the_hosts_message(self):
        run, [record] = self.deep('message')
        self.assertTrue(record['controller']['connected'])
        self.assertIn('controller.notify hello answer=42 greeting=hi there', run.log)
        self.assertNotIn('component.createMessage failed', run.log)

    def test_single_object(self):
        run, [record] = self.deep('single')
        self.assertEqual(record['controller'], {'kind': 'same', 'created': True,
                                                'connected': False})
        self.assertEqual(len(record['parameters']), 3)
        self.assertIn('component.setComponentState 9 "deepstate" 0', run.log)
        self.assertNotIn('factory.createInstance controller', run.log)
        self.assertIn('component.release 0', run.log)

    def test_classes_that_do_not_come_up(self):
        cases = [('create_refused', 'createInstance', 'kResultFalse'),
                 ('init_refused', 'initialize', 'kResultFalse')]
        for variant, call, code in cases:
            with self.subTest(variant):
                run, [record] = self.deep(variant)
                self.assertEqual((record['instance'], record['call'], record['code']),
                                 ('failed', call, code), record)
                self.assertNotIn('component.terminate', run.log)
                self.assertNotIn('component.setActive 1', run.log)

    def test_findings(self):
        """Classes that come up but do something a host trips over."""
        cases = [
            ('nan', {'call': 'process',
                     'problem': 'output bus 0 channel 0 holds NaN or infinity after silence in'}),
            ('lying_count', {'call': 'getParameterInfo', 'code': 'kInvalidArgument',
                             'problem': '9995 of 10000 parameters could not be read'}),
            ('controller_fails', {'call': 'controller initialize', 'code': 'kResultFalse'}),
        ]
        for variant, finding in cases:
            with self.subTest(variant):
                _, [record] = self.deep(variant)
                self.assertEqual(record['instance'], 'ok', record)
                self.assertEqual(record['findings'], [finding])

    def test_parameters_counted_and_capped(self):
        for variant, told, kept in [('no_params', 0, 0), ('many_params', 20000, 10000),
                                    ('lying_count', 1000000, 5)]:
            with self.subTest(variant):
                _, [record] = self.deep(variant)
                self.assertEqual((record['parameterCount'], len(record['parameters'])),
                                 (told, kept))
        _, [record] = self.deep('many_params')
        self.assertEqual(record['parameters'][-1]['id'], 100 + 9999)

    def test_editor_view_is_released_at_once(self):
        run, [record] = self.deep('editor')
        self.assertTrue(record['editor'])
        at = run.log.index('controller.createView editor')
        self.assertEqual(run.log[at + 1], 'view.release')

    def test_sixty_four_bit_only(self):
        run, [record] = self.deep('double_only')
        self.assertEqual(record['sampleSizes'], [64])
        self.assertIn('component.setupProcessing 0 1 512 48000', run.log)
        self.assertIn('component.process 1 512 in=1 out=1 tempo=120 4/4 state=9216 events=0',
                      run.log)
        self.assertEqual(record['findings'], [])

    def test_state_without_end_is_refused(self):
        """A class that writes state until told no is stopped at 256 MiB."""
        run, [record] = self.deep('huge_state')
        self.assertIn('component.getState refused after 256 MiB', run.log)
        self.assertNotIn('stateBytes', record)
        self.assertEqual(record['findings'][0]['call'], 'getState')
        self.assertIn('268435456 bytes', record['findings'][0]['problem'])
        self.assertFalse(any(c.startswith('controller.setComponentState') for c in run.log))

    def test_exception_thrown_at_the_host(self):
        """Caught per class (the fixture and the probe share a run time's
        unwinder family): the class failed in the call it was in."""
        _, [record] = self.deep('throws')
        self.assertEqual((record['instance'], record['call'], record['code']),
                         ('failed', 'setActive', 'exception'))

    def test_crash_keeps_the_classes_before_and_names_the_call(self):
        """A crash in class 1's setActive: class 0's record is whole, nothing
        follows it, and the step names the class and the call."""
        if self.platform.windows:
            run = self.run_probe(self.module('crash_active'), extra_env=DEEP)
            output, status = run.stdout, run.status
        else:
            output, status, step = self.run_with_steps('crash_active')
            self.assertEqual(step, 'class 1: setActive')
            self.assertEqual(status, -signal.SIGSEGV)
        self.assertNotEqual(status, 0)
        lines = [line for line in output.split(self.platform.newline) if line]
        self.assertEqual(len(lines), 3, output)
        self.assertTrue(output.endswith(self.platform.newline))
        record, teardown = json.loads(lines[1]), json.loads(lines[2])
        self.assertEqual((record['class'], record['instance']), (0, 'ok'))
        self.assertEqual(teardown, {'class': 0, 'teardown': 'ok'})

    def test_hang_and_crash_steps(self):
        """What the census reads when a class hangs or crashes mid-walk."""
        if self.platform.windows:
            self.skipTest('a handle cannot be handed to a Windows program from here')
        output, status, step = self.run_with_steps('hang_process', kill_after=3)
        self.assertEqual((step, status), ('class 1: process', -signal.SIGKILL))
        self.assertEqual(len(output.splitlines()), 3, output)
        output, status, step = self.run_with_steps('param_crash')
        self.assertEqual((step, status), ('class 0: getParameterInfo 3', -signal.SIGSEGV))
        self.assertEqual(len(output.splitlines()), 1, output)
        output, status, step = self.run_with_steps('instrument')
        self.assertEqual((step, status), ('deep: exit', 0))
        # A worker the class left running breaks the release after the deep
        # part, which is the deep part's step; the fault is on the worker's
        # thread, and the step says so before what the main thread did.
        output, status, step = self.run_with_steps('worker_crash')
        self.assertEqual((step, status), ('thread: deep: release', -signal.SIGSEGV))
        output, status, step = self.run_with_steps('thread_crash')
        self.assertEqual((step, status), ('thread: class 0: process', -signal.SIGSEGV))
        # On the main thread, no mark.
        output, status, step = self.run_with_steps('terminate_crash')
        self.assertEqual((step, status), ('class 0: terminate', -signal.SIGSEGV))
        # Deep lines that cannot be written end the probe, said on stderr.
        output, status, step = self.run_with_steps('close_output')
        self.assertEqual((step, status), ('deep: write', 1))

    def test_teardown_has_a_line_of_its_own(self):
        """Each class's facts come first, then how its teardown went; an
        exception from a teardown call is that line's, and the next classes
        still run."""
        for thrown, call in [('terminate', 'terminate'), ('disconnect', 'disconnect'),
                             ('release', 'release'),
                             ('controller.terminate', 'controller terminate')]:
            with self.subTest(thrown):
                teardowns = []
                run, records = self.deep('teardown_throws', teardowns,
                                         extra_env={'DEEP_FIXTURE_THROW': thrown})
                self.assertEqual([r['instance'] for r in records], ['ok', 'ok'], run)
                self.assertEqual(teardowns, [
                    {'class': 0, 'teardown': 'ok'},
                    {'class': 1, 'teardown': 'failed', 'call': call, 'code': 'exception'}])
                self.assertIn('factory.release', run.log)

    def test_the_modules_life_as_hosts_lead_it(self):
        """The host context is offered before any class is made, the exit
        point is called once after the release, and a module whose entry
        point fails is never entered further; a plain run stays as it was."""
        entry = 'InitDll' if self.platform.windows else 'ModuleEntry'
        run, _ = self.deep('factory3')
        log = run.log
        self.assertEqual(log.count('factory.setHostContext host'), 1, log)
        self.assertLess(log.index('factory.setHostContext host'),
                        log.index('factory.createInstance component'))
        self.assertEqual(log[-2:], ['factory.release', 'module.exit'])
        plain = self.run_probe(self.module('instrument'))
        self.assertEqual((plain.log[0], plain.log[-1]), ('module.entry', 'factory.release'))
        refused = self.run_probe(self.module('entry_refused'), extra_env=DEEP)
        self.assertEqual(refused.status, 0, refused)
        lines = [json.loads(line) for line in self.lines(refused)]
        self.assertEqual(lines[1:], [{'entryRefused': entry}, {'deepEnd': 0}], refused)
        self.assertEqual(len(lines[0]['classes']), 2)
        self.assertNotIn('factory.createInstance component', refused.log)
        self.assertNotIn('module.exit', refused.log)
        # The plain run reads the factory whatever the entry point said.
        plain = self.run_probe(self.module('entry_refused'))
        self.assertEqual((plain.status, len(self.lines(plain))), (0, 1), plain)

    def test_processor_query_with_no_object(self):
        _, [record] = self.deep('null_processor')
        self.assertEqual((record['instance'], record['call'], record['code']),
                         ('failed', 'queryInterface IAudioProcessor', 'no object'))


def main():
    parser = probe_test.argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('--probe', required=True)
    parser.add_argument('--fixtures', required=True)
    parser.add_argument('--example', required=True)
    parser.add_argument('--platform', choices=['windows', 'linux'], required=True)
    parser.add_argument('--runner', default='')
    args, rest = parser.parse_known_args()
    probe_test.PLATFORM = probe_test.Platform(args)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == '__main__':
    main()
