#!/usr/bin/env python3
"""Tests of what is installed beside the programs: the man pages (they render
without warnings, and vstcensus.1 documents every long option --help lists),
the bash and zsh completions (run for real), and the install rules.

    docs_test.py --census CENSUS --source DIR --build DIR --version VERSION \
        [unittest arguments]
"""
import argparse
import gzip
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

ARGS = None


def help_long_options(help_text):
    """The long options of CLI11's help, from the option column only: the
    descriptions mention options too ("300 with --deep")."""
    options = []
    for line in help_text.splitlines():
        match = re.match(r'\s{2}(?:-\w,)?--([\w-]+)', line)
        if match:
            options.append('--' + match.group(1))
    return options


def page_option_tags(page):
    """The text of each .TP tag under the page's OPTIONS section."""
    lines = page.splitlines()
    start = lines.index('.SH OPTIONS')
    tags = []
    for i in range(start + 1, len(lines)):
        if lines[i].startswith('.SH '):
            break
        if lines[i] == '.TP' and i + 1 < len(lines):
            tags.append(lines[i + 1])
    return tags


def undocumented(options, page):
    """The options that no entry of the page's OPTIONS section names: an
    option counts only as a whole word of a tag, so --no-cache's entry does
    not document --cache."""
    tags = ' '.join(tag.replace('\\-', '-') for tag in page_option_tags(page))
    return [o for o in options if not re.search(re.escape(o) + r'(?![\w-])', tags)]


def census_help():
    return subprocess.run([ARGS.census, '--help'], capture_output=True, text=True,
                          check=True).stdout


def read_page(name):
    with open(os.path.join(ARGS.source, 'docs', 'man', name), encoding='utf-8') as f:
        return f.read()


class ManPages(unittest.TestCase):
    PAGES = ['vstcensus.1', 'vstcensus-probe.1']

    def test_each_page_renders_without_a_warning(self):
        for name in self.PAGES:
            path = os.path.join(ARGS.source, 'docs', 'man', name)
            with self.subTest(page=name):
                groff = subprocess.run(['groff', '-man', '-ww', '-z', path],
                                       capture_output=True, text=True)
                self.assertEqual((groff.returncode, groff.stderr), (0, ''))
                man = subprocess.run(['man', '--warnings', '-l', path], capture_output=True,
                                     text=True, env=dict(os.environ, MANWIDTH='80',
                                                         LANG='C.UTF-8'))
                self.assertEqual((man.returncode, man.stderr), (0, ''))
                for section in ['NAME', 'SYNOPSIS', 'DESCRIPTION', 'OPTIONS', 'EXIT STATUS',
                                'ENVIRONMENT', 'EXAMPLES']:
                    self.assertIn('\n' + section + '\n', man.stdout)
                # A dash that starts a word (an option) is typed \-, a minus
                # sign, which every system renders as one that can be searched
                # for and pasted; a bare - may become a hyphen.
                text = [line for line in read_page(name).splitlines()
                        if not line.startswith('.\\"')]
                self.assertEqual([line for line in text
                                  if re.search(r'(?<![\\\w])-(?=[-\w])', line)], [])

    def test_every_long_option_of_help_has_an_entry(self):
        options = help_long_options(census_help())
        self.assertIn('--one-file-system', options)  # the help was read
        self.assertEqual(undocumented(options, read_page('vstcensus.1')), [])

    def test_the_check_notices_a_missing_entry(self):
        page = '\n'.join(['.SH OPTIONS', '.TP', '.B \\-\\-no\\-cache', 'No cache.', '.TP',
                          '.BR \\-j ", " \\-\\-jobs " \\fIN\\fR"', 'Jobs.',
                          '.SH EXAMPLES', '.TP', '.B \\-\\-deep', 'An example.'])
        cases = [
            (['--jobs', '--no-cache'], []),
            (['--cache'], ['--cache']),  # only --no-cache's entry
            (['--job'], ['--job']),
            (['--deep'], ['--deep']),  # outside OPTIONS
        ]
        for options, missing in cases:
            with self.subTest(options=options):
                self.assertEqual(undocumented(options, page), missing)
        help_text = ('Options:\n  -h,--help          Print this\n'
                     '  -t,--timeout SECONDS   seconds (300 with --deep)\n'
                     '  --json Excludes: --jsonl    one document\n')
        self.assertEqual(help_long_options(help_text), ['--help', '--timeout', '--json'])

    def test_pages_name_the_projects_version(self):
        for name in self.PAGES:
            with self.subTest(page=name):
                header = next(line for line in read_page(name).splitlines()
                              if line.startswith('.TH '))
                self.assertIn('"vstcensus %s"' % ARGS.version, header)
        self.assertIn('"vstcensus %s (format 1)"' % ARGS.version, read_page('vstcensus.1'))
        self.assertIn('"vstcensus\\-probe %s (format 3)"' % ARGS.version,
                      read_page('vstcensus-probe.1'))


class CompletionCase(unittest.TestCase):
    """A folder of awkward names to complete in, as the current folder."""

    NAMES = ['a b.vst3', 'new\nline.vst3', '[x].vst3', 'xy.vst3', '-dash.vst3']

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix='vstcensus-completion-')
        self.addCleanup(shutil.rmtree, self.tmp)
        os.mkdir(os.path.join(self.tmp, 'dir one'))
        for name in self.NAMES:
            open(os.path.join(self.tmp, name), 'w').close()


class BashCompletion(CompletionCase):
    SCRIPT = 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); ' \
             '"$FUNCTION"; for w in "${COMPREPLY[@]}"; do printf "%s\\0" "$w"; done'

    def complete(self, *words, function='_vstcensus'):
        """The replies to the command line `words`, the last being the word
        under the cursor, as bash splits it (--opt=value is --opt = value)."""
        script = os.path.join(ARGS.source, 'completion', 'vstcensus.bash')
        run = subprocess.run(['bash', '--norc', '--noprofile', '-c', self.SCRIPT, 'bash', script]
                             + list(words), capture_output=True, cwd=self.tmp,
                             env=dict(os.environ, FUNCTION=function))
        self.assertEqual((run.returncode, run.stderr), (0, b''), words)
        return sorted(w.decode() for w in run.stdout.split(b'\0')[:-1])

    def test_options_and_their_values(self):
        every_name = sorted(self.NAMES + ['dir one'])
        cases = [
            (('vstcensus', '--pro'), ['--probe', '--progress']),
            (('vstcensus', '--progress', ''), ['always', 'auto', 'never']),
            (('vstcensus', '--progress', '='), ['always', 'auto', 'never']),
            (('vstcensus', '--progress', '=', 'al'), ['always']),
            (('vstcensus', '--progress=n'), ['--progress=never']),  # = not a word break
            (('vstcensus', '--cache', ''), every_name),
            (('vstcensus', '--cache', '=', 'x'), ['xy.vst3']),
            (('vstcensus', '--probe', 'd'), ['dir one']),
            (('vstcensus', '--unblock', 'a'), ['a b.vst3']),
            (('vstcensus', '--json', '-q', 'd'), ['dir one']),
            (('vstcensus', '-t', ''), []),
            (('vstcensus', '--memory-limit', ''), []),
            (('vstcensus', '-j', '2', 'x'), ['xy.vst3']),
            (('vstcensus', '--', '-'), ['-dash.vst3']),
            (('vstcensus', "'a"), ['a b.vst3']),
            (('vstcensus', 'nothing-here'), []),
            # What a word on the line excludes is not offered.
            (('vstcensus', '--json', '--jso'), ['--json']),
            (('vstcensus', '--jsonl', '--jso'), ['--jsonl']),
            (('vstcensus', '--no-cache', '--ca'), ['--cancel-on-eof']),
            (('vstcensus', '--blocked', '--un'), []),
        ]
        for words, expected in cases:
            with self.subTest(words=words):
                self.assertEqual(self.complete(*words), expected)

    def test_every_long_option_of_help_completes(self):
        offered = self.complete('vstcensus', '--')
        options = help_long_options(census_help())
        self.assertEqual([o for o in options if o not in offered], [])

    def test_awkward_names_complete_as_one_word_each(self):
        cases = [
            ('a', ['a b.vst3']),
            ('new', ['new\nline.vst3']),  # a line end in the name
            ('[', ['[x].vst3']),  # a glob's brackets match only themselves
            ('[x]', ['[x].vst3']),
            ('*', []),
            ('x', ['xy.vst3']),
        ]
        for typed, expected in cases:
            with self.subTest(typed=typed):
                self.assertEqual(self.complete('vstcensus', typed), expected)

    def test_the_probe_takes_one_module(self):
        cases = [
            (('vstcensus-probe', 'a'), ['a b.vst3']),
            (('vstcensus-probe', '--v'), ['--version']),
            (('vstcensus-probe', 'a b.vst3', 'x'), []),
        ]
        for words, expected in cases:
            with self.subTest(words=words):
                self.assertEqual(self.complete(*words, function='_vstcensus_probe'), expected)


class ZshCompletion(CompletionCase):
    def offered(self, line):
        """The words zsh's completion offers for `line` (a Tab at its end)."""
        if not shutil.which('zsh'):
            self.skipTest('zsh is not installed (setup.sh installs it)')
        helper = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'zsh_complete.zsh')
        run = subprocess.run(['zsh', '-f', helper, os.path.join(ARGS.source, 'completion'), line],
                             capture_output=True, cwd=self.tmp, timeout=60,
                             env=dict(os.environ, HOME=self.tmp, TERM='dumb'))
        self.assertEqual(run.returncode, 0, run)
        return set(re.findall('\x01([^\x01\x02]*)\x02', run.stdout.decode()))

    def test_options_values_and_paths(self):
        options = help_long_options(census_help())
        cases = [
            ('vstcensus --', set(options)),
            ('vstcensus --pro', {'--probe', '--progress'}),
            ('vstcensus --progress=', {'auto', 'always', 'never'}),
            ('vstcensus --cache=d', {'dir one'}),
            ('vstcensus a', {'a b.vst3'}),
            ('vstcensus-probe --', {'--version'}),
            ('vstcensus-probe x', {'xy.vst3'}),
        ]
        for line, expected in cases:
            with self.subTest(line=line):
                offered = self.offered(line)
                self.assertEqual(expected - offered, set(), offered)
        # Excluded by what is already on the line.
        self.assertNotIn('--jsonl', self.offered('vstcensus --json --js'))


class Install(unittest.TestCase):
    def test_pages_and_completions_are_installed(self):
        prefix = tempfile.mkdtemp(prefix='vstcensus-install-')
        self.addCleanup(shutil.rmtree, prefix)
        run = subprocess.run(['cmake', '--install', ARGS.build, '--prefix', prefix],
                             capture_output=True, text=True)
        self.assertEqual(run.returncode, 0, run.stderr)
        installed = {
            'share/man/man1/vstcensus.1.gz': 'docs/man/vstcensus.1',
            'share/man/man1/vstcensus-probe.1.gz': 'docs/man/vstcensus-probe.1',
            'share/bash-completion/completions/vstcensus': 'completion/vstcensus.bash',
            'share/bash-completion/completions/vstcensus-probe': 'completion/vstcensus.bash',
            'share/zsh/vendor-completions/_vstcensus': 'completion/_vstcensus',
        }
        for target, source in installed.items():
            with self.subTest(file=target):
                opener = gzip.open if target.endswith('.gz') else open
                with opener(os.path.join(prefix, target), 'rb') as got, \
                        open(os.path.join(ARGS.source, source), 'rb') as kept:
                    self.assertEqual(got.read(), kept.read())


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument('--census', required=True)
    parser.add_argument('--source', required=True)
    parser.add_argument('--build', required=True)
    parser.add_argument('--version', required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest)


if __name__ == '__main__':
    main()
