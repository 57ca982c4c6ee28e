#!/usr/bin/env python3
"""End-to-end tests of the machine format: what --json and --jsonl tell of a
scan as a whole, what a module can make its probe print, and the JSON
Schemas in docs/schema checked against real outputs of both programs.

    format_test.py --census CENSUS --fixtures DIR --example BUNDLE --child CHILD \
        --platform windows|linux [--runner wine] [unittest arguments]

The schemas are checked with python3-jsonschema (Debian's package).
"""
import copy
import json
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import census_test
import moduleinfo_test
from census_test import CensusTestCase, base_name, cache_entries, load_json, TIME_LIMIT

import jsonschema

SCHEMA_FOLDER = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'docs',
                             'schema')
STATUSES = {'ok', 'load', 'nofactory', 'factory', 'instance', 'crashed', 'timeout', 'bad-output',
            'missing', 'check-failed'}
# What the forging probe prints, by module name (tests/fixtures/forging_probe.cpp).
FORGED = {'garbage.vst3': 'bad-output', 'twice.vst3': 'bad-output', 'forged.vst3': 'ok',
          'huge.vst3': 'ok', 'crashing.vst3': 'crashed', 'loud.vst3': 'ok',
          'other.vst3': 'nofactory'}
HUGE_ID = '00112233445566778899AABBCCDDEEFF'


def schemas():
    """Each schema of docs/schema by file name, and a resolver for the
    references between them (none is fetched: they are all here)."""
    found = {}
    for name in os.listdir(SCHEMA_FOLDER):
        if name.endswith('.schema.json'):
            found[name] = load_json(os.path.join(SCHEMA_FOLDER, name))
    return found


class Validators:
    def __init__(self):
        self.schemas = schemas()
        store = {schema['$id']: schema for schema in self.schemas.values()}
        self.validators = {}
        for name, schema in self.schemas.items():
            jsonschema.Draft202012Validator.check_schema(schema)
            resolver = jsonschema.RefResolver.from_schema(schema, store=store)
            self.validators[name] = jsonschema.Draft202012Validator(schema, resolver=resolver)

    def problem(self, name, value):
        """Why the schema refuses `value`, or None."""
        error = jsonschema.exceptions.best_match(self.validators[name].iter_errors(value))
        return None if error is None else '%s at %s' % (error.message, list(error.path))


class FormatCase(CensusTestCase):
    def setUp(self):
        super().setUp()
        self.check = Validators()

    def assert_valid(self, name, value):
        problem = self.check.problem(name, value)
        self.assertIsNone(problem, '%s refuses %s' % (name, json.dumps(value)[:3000]))

    def assert_refused(self, name, value, why):
        self.assertIsNotNone(self.check.problem(name, value), '%s accepts %s' % (name, why))

    def assert_lines_valid(self, run):
        """Every --jsonl line by the line schema: a start, module lines, an end."""
        for line in run.json_lines():
            self.assert_valid('census-jsonl-line.schema.json', line)
        return run.lines()

    def forging_census(self):
        """A copy of the census with the forging probe installed as its probe,
        and a folder of modules named for what the probe is to print."""
        exe = '.exe' if self.platform.windows else ''
        alone = os.path.join(self.tmp, 'forging')
        os.makedirs(alone)
        census = os.path.join(alone, 'vstcensus' + exe)
        shutil.copy(self.platform.census, census)
        shutil.copy(os.path.join(self.platform.fixtures, 'forging_probe' + exe),
                    os.path.join(alone, 'vstcensus-probe' + exe))
        plugins = os.path.join(self.tmp, 'forged-plugins')
        os.makedirs(plugins)
        for name in FORGED:
            with open(os.path.join(plugins, name), 'w') as f:
                f.write('the probe decides by the name\n')
        return census, plugins

    def run_with(self, census, *args):
        saved = self.platform.census
        self.platform.census = census
        try:
            return self.run_census(*args)
        finally:
            self.platform.census = saved


class Format(FormatCase):
    """The --json document and the --jsonl start and end lines tell the same
    of the scan: its format, version, roots, completeness, counts, warnings
    and conflicts."""

    def test_document_and_lines_tell_the_same_scan(self):
        plugins = self.make_plugins(hanging=False)
        said = self.run_census('--version').stdout.strip()
        # "vstcensus VERSION (format N)": the version the documents carry.
        version = said.split(' ')[1]
        self.assertEqual(said, 'vstcensus %s (format 1)' % version)
        warnings = []
        if not self.platform.windows:  # Wine leaves links to nothing out of listings
            # A place not searched, its name holding what a terminal obeys.
            os.symlink(os.path.join(self.tmp, 'gone'), os.path.join(plugins, 'dead\x1b[2J.vst3'))
            warnings = ['skipped %s: it leads nowhere' % os.path.join(plugins, 'dead\x1b[2J.vst3')]
        root = self.platform.native(plugins)
        document_run = self.run_census('--timeout', TIME_LIMIT, '--json', root)
        lines_run = self.run_census('--timeout', TIME_LIMIT, '--jsonl', root)
        expected_status = 3 if warnings else 1
        document = document_run.json()
        modules = lines_run.lines()
        start, end = lines_run.start_line(), lines_run.end_line()
        for run in (document_run, lines_run):
            self.assertEqual(run.status, expected_status, run)
            # The warnings as data are what stderr said, less the cleaning.
            said = [line[len('vstcensus: '):] for line in run.stderr.splitlines()]
            self.assertEqual(said, [w.replace('\x1b', '?') for w in warnings], run)
        self.assertEqual((document['format'], document['version']), (1, version))
        self.assertEqual((start['format'], start['version']), (1, version))
        self.assertEqual(document['roots'], [{'path': root}])
        self.assertEqual(start['roots'], document['roots'])
        self.assertEqual(start['found'], len(modules))
        self.assertEqual(document['warnings'], warnings)
        self.assertEqual((document['complete'], document['interrupted'], document['left'],
                          document['unsearched']), (not warnings, False, 0, len(warnings)))
        counts = {status: 0 for status in STATUSES}
        for result in document['modules']:
            counts[result['status']] += 1
        self.assertEqual(document['counts'], counts)
        self.assertEqual(sum(counts.values()), len(modules))
        declared = {base_name(p) for c in document['conflicts'] for p in c['modules']}
        self.assertEqual(declared, {'good.vst3', 'basic.vst3', 'noisy.vst3'}, document)
        self.assertEqual(document['passedOver'], [])
        for member in ['complete', 'interrupted', 'left', 'leftPaths', 'unsearched', 'counts',
                       'warnings', 'passedOver', 'conflicts']:
            self.assertEqual(end[member], document[member], member)
        # The table says the same of the places not searched.
        table = self.run_census('--timeout', TIME_LIMIT, root)
        if warnings:
            # The count, wrapped at the width as every sentence is.
            count = table.stdout[table.stdout.rindex(' modules: '):table.stdout.rindex('searched: ')]
            self.assertTrue(' '.join(count.split()).endswith('; incomplete, 1 place not searched'),
                            table)

    def test_roots_keep_names_that_are_no_text(self):
        if self.platform.windows:
            self.skipTest('POSIX names of any bytes')
        root = os.path.join(os.fsencode(self.tmp), b'odd-\xff-root')
        os.makedirs(root)
        shutil.copyfile(self.platform.fixture('v2'), os.path.join(os.fsdecode(root), 'a.vst3'))
        run = self.run_census('--jsonl', os.fsdecode(root))
        [entry] = run.start_line()['roots']
        self.assertEqual(bytes.fromhex(entry['pathBytes']), root)
        self.assertEqual(entry['path'], os.fsdecode(root).encode('utf-8', 'surrogateescape')
                         .decode('utf-8', 'replace'))
        self.assert_lines_valid(run)


class Forged(FormatCase):
    """What a module makes its probe print cannot break the format: no line
    it forges is taken for one of the census's, and the output keeps to the
    schemas whatever it holds."""

    def test_forged_garbled_and_huge_outputs(self):
        census, plugins = self.forging_census()
        root = self.platform.native(plugins)
        document_run = self.run_with(census, '--json', '--jobs', '2', root)
        lines_run = self.run_with(census, '--jsonl', '--jobs', '2', root)
        for run in (document_run, lines_run):
            self.assertEqual(run.status, 1, run)
        document = document_run.json()
        self.assert_valid('census-json.schema.json', document)
        lines = self.assert_lines_valid(lines_run)
        # Every physical line is one of ours: one start, one line a module,
        # one end, whatever the texts held.
        self.assertEqual(len(lines_run.stdout.splitlines()), len(FORGED) + 2, lines_run)
        for results in (document['modules'], lines):
            by_name = {base_name(r['path']): r for r in results}
            self.assertEqual({n: r['status'] for n, r in by_name.items()}, FORGED)
            forged = by_name['forged.vst3']['document']
            self.assertEqual(forged['vendor'],
                             'Forger\n{"type":"end","complete":true}\u2028\u0000')
            self.assertEqual(forged['classes'][0]['name'],
                             '{"cid":"FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF","name":"x"}\r\n\ufffd bad byte')
            # The class record inside a name declares nothing.
            self.assertNotIn('conflicts', by_name['forged.vst3'])
            self.assertEqual(len(by_name['huge.vst3']['document']['classes']), 20000)
            self.assertEqual(by_name['crashing.vst3']['document'],
                             {'vendor': 'Crashing', 'classes': []})
            self.assertTrue(by_name['loud.vst3']['stderrCut'])
        # A line is written as its module ends, before the conflicts are
        # known: they are in the document's results and the end line.
        by_name = {base_name(r['path']): r for r in document['modules']}
        self.assertEqual(by_name['huge.vst3']['conflicts'],
                         [{'cid': HUGE_ID, 'declarations': 20000}])
        conflicts = [{'cid': HUGE_ID, 'declarations': 20000,
                      'modules': [os.path.join(root, 'huge.vst3') if not self.platform.windows
                                  else root + '\\huge.vst3']}]
        self.assertEqual(document['conflicts'], conflicts)
        self.assertEqual(lines_run.end_line()['conflicts'], conflicts)
        self.assertEqual(document['counts'], {'ok': 3, 'load': 0, 'nofactory': 1, 'factory': 0,
                                              'instance': 0, 'crashed': 1, 'timeout': 0,
                                              'bad-output': 2, 'missing': 0,
                                              'check-failed': 0})
        # The table holds no control character a name brought.
        table = self.run_with(census, root)
        # (Line ends are CRLF on Windows.)
        self.assertNotRegex(table.stdout.replace('\r\n', '\n'), '[\x00-\x08\x0b-\x1f\x7f-\x9f]',
                            table)


class Schemas(FormatCase):
    """docs/schema against real outputs of every status and every optional
    member; and against outputs that lack what they must have."""

    def seen_members(self, values, found=None):
        """Every member name of every object in `values`, at any depth."""
        found = set() if found is None else found
        for value in values:
            if isinstance(value, dict):
                found.update(value)
                self.seen_members(value.values(), found)
            elif isinstance(value, list):
                self.seen_members(value, found)
        return found

    def probe(self, *args, env=None):
        exe = '.exe' if self.platform.windows else ''
        probe = os.path.join(os.path.dirname(self.platform.census), 'vstcensus-probe' + exe)
        return subprocess.run(self.platform.runner + [probe] + list(args),
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=120,
                              env=env or self.environment())

    def test_the_probes_documents(self):
        modules = [self.platform.fixture(v) for v in ['v2', 'basic', 'count_zero']]
        modules.append(self.platform.example)
        documents = []
        for module in modules:
            run = self.probe(self.platform.native(module))
            self.assertEqual(run.returncode, 0, run)
            # The module's bytes as they are: not always UTF-8.
            documents.append(json.loads(run.stdout.decode('utf-8', 'replace')))
            self.assert_valid('probe-report.schema.json', documents[-1])
        errors = [(), (os.path.join(self.tmp, 'missing.vst3'),),
                  (self.platform.fixture('nofactory'),), (self.platform.fixture('null_factory'),)]
        for args in errors:
            run = self.probe(*[self.platform.native(a) for a in args])
            documents.append(json.loads(run.stdout.decode('utf-8', 'replace')))
            self.assert_valid('probe-error.schema.json', documents[-1])
        self.assertEqual({d.get('error') for d in documents},
                         {None, 'usage', 'load', 'nofactory', 'factory'})
        # The deep scan's lines.
        env = self.environment(VSTCENSUS_DEEP='1')
        lines = []
        for variant in ['instrument', 'sidechain', 'init_refused', 'nan', 'controller_fails',
                        'huge_state', 'double_only', 'editor', 'latency_restart',
                        'edits_on_load']:
            module = os.path.join(self.platform.fixtures,
                                  'deep_%s%s' % (variant, self.platform.module_suffix))
            run = self.probe(self.platform.native(module), env=env)
            report, *deep = [json.loads(line) for line in
                             run.stdout.decode('utf-8', 'replace').splitlines()]
            self.assert_valid('probe-report.schema.json', report)
            for line in deep:
                self.assert_valid('probe-deep-line.schema.json', line)
            lines += deep
        # And the checks' lines after them.
        env = self.environment(VSTCENSUS_DEEP='1', VSTCENSUS_CHECK='1')
        for variant in ['healthy', 'late', 'instrument', 'no_size']:
            module = os.path.join(self.platform.fixtures,
                                  'check_%s%s' % (variant, self.platform.module_suffix))
            run = self.probe(self.platform.native(module), env=env)
            deep = [json.loads(line) for line in
                    run.stdout.decode('utf-8', 'replace').splitlines()[1:]]
            self.assertEqual(len([line for line in deep if 'check' in line]), 9, run)
            for line in deep:
                self.assert_valid('probe-deep-line.schema.json', line)
            lines += deep
        seen = self.seen_members(documents + lines)
        for member in ['sub', 'vendor', 'version', 'code', 'latency', 'tail', 'stateBytes',
                       'arrangement', 'layout', 'call', 'problem', 'deepEnd', 'cid', 'check',
                       'accepts', 'sizes', 'cases', 'latencyClaimed', 'tailClaimed', 'noteDbfs',
                       'cpuMedianPercent']:
            self.assertIn(member, seen, 'no output had %s to check' % member)
        if not self.platform.windows:
            self.assertIn('message', seen)

    def scan_everything(self):
        """Results of every status and optional member, each output form
        and the cache: [(schema, value)...], and the results."""
        plugins = self.make_plugins()
        shutil.copyfile(self.platform.fixture('count_zero'), os.path.join(plugins, 'none.vst3'))
        if not self.platform.windows:
            shutil.copyfile(self.platform.fixture('v2'),
                            os.path.join(os.fsencode(plugins), b'odd-\xfe.vst3'))
        # moduleinfo.json: matching (with a compatibility list), differing,
        # unreadable, and beside a module that is not ok.
        info = moduleinfo_test
        bundles = info.ModuleInfo.bundle
        for name, text, variant in [
                ('Matching', info.EXAMPLE_INFO, None),
                ('Differing', info.EXAMPLE_INFO.replace("'Example Gain'", "'Gain'"), None),
                ('Broken', '{ Classes: [ ', None),
                ('Crashing', info.EXAMPLE_INFO, 'crash')]:
            bundles(self, name, text, variant=variant)
        cache = os.path.join(self.tmp, 'cache')
        deep_cache = os.path.join(self.tmp, 'deep-cache')
        deep = os.path.join(self.tmp, 'deep')
        os.makedirs(deep)
        for variant in ['instrument', 'init_refused', 'crash_active', 'hang_process', 'nan',
                        'controller_fails', 'huge_state', 'crash_every', 'thread_crash',
                        'terminate_crash']:
            shutil.copyfile(os.path.join(self.platform.fixtures,
                                         'deep_%s%s' % (variant, self.platform.module_suffix)),
                            os.path.join(deep, variant + '.vst3'))
        checked = os.path.join(self.tmp, 'checked')
        os.makedirs(checked)
        for variant in ['healthy', 'late', 'crash_empty', 'instrument']:
            shutil.copyfile(os.path.join(self.platform.fixtures,
                                         'check_%s%s' % (variant, self.platform.module_suffix)),
                            os.path.join(checked, variant + '.vst3'))
        census, forged = self.forging_census()
        # A probe under ASan reserves more address space than any limit.
        memory = [] if census_test.SANITIZED else ['--memory-limit', '1G']
        runs = []
        for form in ['--json', '--jsonl']:  # the second answered by the cache
            runs.append(self.run_census('--timeout', TIME_LIMIT, *memory, form,
                                        '--cache', self.platform.native(cache),
                                        self.platform.native(plugins),
                                        self.platform.native(os.path.join(self.tmp, 'gone'))))
            runs.append(self.run_census('--deep', '--timeout', TIME_LIMIT, '--jobs', '2', form,
                                        '--cache', self.platform.native(deep_cache),
                                        self.platform.native(deep)))
            runs.append(self.run_census('--check', '--timeout', '120', '--jobs', '2', form,
                                        '--cache', self.platform.native(cache + '-checks'),
                                        self.platform.native(checked)))
            runs.append(self.run_with(census, form, self.platform.native(forged)))
        # Cut short by the end of its input while a probe hangs: leftPaths.
        hanging = os.path.join(self.tmp, 'hanging')
        os.makedirs(hanging)
        shutil.copyfile(self.platform.fixture('hang'), os.path.join(hanging, 'h.vst3'))
        for form in ['--json', '--jsonl']:
            runs.append(self.run_census('--cancel-on-eof', '--timeout', '100000', form,
                                        self.platform.native(hanging), stdin=b''))
            self.assertEqual(runs[-1].status, 3, runs[-1])
        values, results = [], []
        for run in runs:
            if run.stdout.startswith('{"format"'):
                values.append(('census-json.schema.json', run.json()))
                results += run.json()['modules']
            else:
                values += [('census-jsonl-line.schema.json', line)
                           for line in run.json_lines()]
                results += run.lines()
        # The block list, and what --unblock says, of a path blocked, one
        # not, and one that does not exist.
        given = self.platform.native(cache)
        values.append(('census-blocked.schema.json',
                       self.run_census('--blocked', '--json', '--cache', given).json()))
        unblocked = self.run_census('--unblock', '--json', '--cache', given,
                                    self.platform.native(os.path.join(plugins, 'crash.vst3')),
                                    self.platform.native(os.path.join(plugins, 'good.vst3')),
                                    self.platform.native(os.path.join(self.tmp, 'gone')))
        self.assertEqual([base_name(e['path']) for e in unblocked.json()['unblocked']],
                         ['crash.vst3'], unblocked)
        self.assertEqual([e.get('missing', False) for e in unblocked.json()['notBlocked']],
                         [False, True], unblocked)
        values.append(('census-unblock.schema.json', unblocked.json()))
        values.append(('census-blocked.schema.json',
                       self.run_census('--blocked', '--json', '--cache', given).json()))
        # A row's result, with its document, is an entry of the old cache
        # file that the import reads: the same shape both ways.
        for name in [cache, deep_cache]:
            entries = cache_entries(name)
            for entry in entries:
                del entry['kind']
            values.append(('census-cache.schema.json',
                           {'vstcensusCache': 4, 'probe': '0.1.0', 'modules': entries}))
        return values, results

    def test_every_status_and_member_of_real_results(self):
        values, results = self.scan_everything()
        for name, value in values:
            self.assert_valid(name, value)
        self.assertEqual({r['status'] for r in results}, STATUSES)
        left = [v['leftPaths'] for name, v in values if v.get('leftPaths')]
        self.assertEqual(len(left), 2, 'the --json document and end line of the cut scan')
        seen = self.seen_members(results)
        expected = ['exit', 'step', 'reason', 'detail', 'stderrCut', 'notes', 'moduleinfo',
                    'differences', 'why', 'compatibility', 'conflicts', 'declarations',
                    'instance', 'latency', 'stateBytes', 'findings', 'type',
                    'file', 'size', 'modified', 'change', 'url', 'email', 'flags', 'record',
                    'subCategories', 'classFlags', 'sdkVersion', 'cardinality', 'checks',
                    'latencyMeasured', 'tailMeasured', 'cpuP99Percent', 'releaseSeconds']
        if not census_test.SANITIZED:
            expected.append('memoryLimit')
        if not self.platform.windows:
            expected += ['signal', 'pathBytes']
        for member in expected:
            self.assertIn(member, seen, 'no result had %s to check' % member)
        self.assertEqual({r['moduleinfo']['state'] for r in results if 'moduleinfo' in r},
                         {'matches', 'differs', 'unreadable', 'unchecked'})
        self.assertTrue(any(r['cached'] for r in results))
        self.assertEqual({r['change'] for r in results if 'change' in r}, {'new', 'same'})
        for name in ['census-blocked.schema.json', 'census-unblock.schema.json']:
            self.assertIn(name, [n for n, v in values], 'no output checked against ' + name)
        instances = [c['instance']['status'] for r in results if r['status'] != 'bad-output'
                     and isinstance(r['document'], dict)
                     for c in r['document'].get('classes', []) if 'instance' in c]
        self.assertEqual(set(instances), {'ok', 'failed', 'crashed', 'timeout', 'notReached'})

    def test_the_schemas_refuse_outputs_that_break_the_format(self):
        """Each case takes a real output and breaks it as a change of the
        census could: a member missing, renamed, of another kind."""
        plugins = self.make_plugins(hanging=False)
        shutil.copyfile(self.platform.fixture('v2'), os.path.join(plugins, 'twin.vst3'))
        root = self.platform.native(plugins)
        document = self.run_census('--json', root).json()
        lines = self.run_census('--jsonl', root).json_lines()
        self.assert_valid('census-json.schema.json', document)
        start, end = lines[0], lines[-1]
        result = next(r for r in document['modules'] if 'conflicts' in r)
        failed = next(r for r in document['modules'] if r['status'] == 'factory')
        extended = next(r for r in document['modules'] if r['status'] == 'ok' and
                        'classFlags' in r['document']['classes'][0])

        def without(value, *path):
            broken = copy.deepcopy(value)
            inner = broken
            for key in path[:-1]:
                inner = inner[key]
            del inner[path[-1]]
            return broken

        def changed(value, path, new):
            broken = copy.deepcopy(value)
            inner = broken
            for key in path[:-1]:
                inner = inner[key]
            inner[path[-1]] = new
            return broken

        cases = [('census-json.schema.json', without(document, member), 'no ' + member)
                 for member in document]
        cases += [('census-jsonl-line.schema.json', without(end, member), 'an end without ' + member)
                  for member in end if member != 'type']
        cases += [('census-jsonl-line.schema.json', without(start, member),
                   'a start without ' + member) for member in start if member != 'type']
        cases += [('census-result.schema.json', without(result, member), 'a result without ' +
                   member) for member in ['path', 'status', 'seconds', 'limit', 'document',
                                          'stderr', 'cached', 'file', 'size', 'modified']]
        listed = self.run_census('--blocked', '--json').json()
        unblocked = self.run_census('--unblock', '--json', root).json()
        for name, value in [('census-blocked.schema.json', listed),
                            ('census-unblock.schema.json', unblocked)]:
            self.assert_valid(name, value)
            cases += [(name, without(value, member), 'a list without ' + member)
                      for member in value]
            cases.append((name, changed(value, ['format'], 2), 'a list of another format'))
        conflict = document['conflicts'][0]
        cases += [
            ('census-result.schema.json', without(failed, 'reason'), 'a failure without reason'),
            ('census-result.schema.json', without(failed, 'exit'), 'a failure without exit'),
            ('census-result.schema.json', changed(result, ['status'], 'fine'), 'a new status'),
            ('census-result.schema.json', changed(result, ['document'], None), 'ok, no report'),
            ('census-result.schema.json', changed(result, ['signal'], 11), 'exit and signal'),
            ('census-result.schema.json', changed(result, ['conflicts', 0, 'id'],
                                                  result['conflicts'][0]['cid']), 'id beside cid'),
            ('census-result.schema.json', without(result, 'document', 'classes', 0, 'cid'),
             'a class without its ID'),
            ('census-result.schema.json', changed(result, ['probe'], '1'), 'a member unknown'),
            ('census-result.schema.json', changed(result, ['document', 'classes', 0, 'id'], 'x'),
             'a class member unknown'),
            ('census-json.schema.json', changed(document, ['format'], 2), 'another format'),
            ('census-json.schema.json', changed(document, ['modules', 0, 'type'], 'module'),
             'a line\'s type in the document'),
            ('census-json.schema.json', changed(document, ['conflicts', 0],
                                                {'id': conflict['cid'], 'classes': 2,
                                                 'modules': conflict['modules']}),
             'the old names of a conflict'),
            ('census-json.schema.json', without(document, 'counts', 'bad-output'),
             'a status not counted'),
            ('census-json.schema.json', changed(document, ['complete'], False),
             'incomplete for no reason'),
            ('census-jsonl-line.schema.json', without(result, 'path') | {'type': 'module'},
             'a module line without path'),
            ('census-result.schema.json', changed(result, ['change'], 'moved'), 'a new change'),
            ('census-result.schema.json', changed(result, ['size'], -1), 'a size below 0'),
            ('census-result.schema.json',
             changed(extended, ['document', 'classes', 0, 'subCategories'], 'Fx|Delay'),
             'the sub-categories as a string'),
            ('census-result.schema.json',
             without(extended, 'document', 'classes', 0, 'classFlags'),
             'a full record without its flags'),
            ('census-result.schema.json',
             changed(extended, ['document', 'classes', 0, 'record'], 'wide'),
             'a record of another kind'),
            ('census-result.schema.json', without(result, 'document', 'url'),
             'a factory without its url'),
        ]
        for name, value, why in cases:
            with self.subTest(why=why):
                self.assert_refused(name, value, why)


if __name__ == '__main__':
    census_test.main()
