#!/usr/bin/env python3
"""The resume proof: KILLS (50) random kill -9 of vstcensus during
cache-writing scans of COUNT (300) fixture modules (some slow, some
crashing, some hanging), each run resuming the last. After each kill it
checks that the cache reads, that the next run probes only modules that
had not finished (were running or not reached), and that a module that
crashed before a kill is still blocked; then it prints the figures of
docs/census.md ("The journal").

    bench/kill_resume.py [BUILD_DIR]   (default build/posix; Linux only)
"""
import json
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time

KILLS = int(os.environ.get('KILLS', 50))
COUNT = int(os.environ.get('COUNT', 300))
SEED = int(os.environ.get('SEED', 50))


def kill_leftovers(text):
    """The probes of a killed census are in groups of their own."""
    for pid in filter(str.isdigit, os.listdir('/proc')):
        try:
            with open('/proc/%s/cmdline' % pid, 'rb') as f:
                if text.encode() in f.read():
                    os.kill(int(pid), signal.SIGKILL)
        except OSError:
            pass


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else 'build/posix')
    subprocess.run(['cmake', '--build', build, '-j2', '--target', 'vstcensus', 'vstcensus-probe',
                    'fixture_modules'], check=True, stdout=subprocess.DEVNULL)
    work = tempfile.mkdtemp(prefix='vstcensus-kill-')
    try:
        run(build, work)
    finally:
        kill_leftovers(work)
        shutil.rmtree(work, True)


def run(build, work):
    plugins = os.path.join(work, 'plugins')
    os.makedirs(plugins)
    # Half good, a third slow (0.7 s), a tenth crashing, a fifteenth hanging,
    # mixed in name order so that no kind holds up the rest.
    rng = random.Random(SEED)
    variants = (['slow'] * (COUNT // 3) + ['crash'] * (COUNT // 10) +
                ['hang'] * (COUNT // 15))
    variants += ['v2'] * (COUNT - len(variants))
    rng.shuffle(variants)
    for i, variant in enumerate(variants):
        shutil.copyfile(os.path.join(build, 'fixtures', 'fake_%s.so' % variant),
                        os.path.join(plugins, 'm%03d-%s.vst3' % (i, variant)))
    cache = os.path.join(work, 'cache.json')
    command = [os.path.join(build, 'vstcensus'), '--jobs', '2', '--timeout', '1', '--jsonl',
               '--cache', cache, plugins]
    env = dict(os.environ, FAKE_SLOW_MS='700')
    env.pop('FAKE_PLUGIN_LOG', None)

    finished = {}   # name: status, of each result printed before a kill
    probes = 0      # results probed (not cached) and printed, over all runs
    wrong = []      # what broke the rules
    unreadable = 0
    progress = []   # results probed and printed by each killed run
    started = time.monotonic()
    for kill in range(KILLS + 1):
        process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.DEVNULL, env=env, start_new_session=True)
        # Read while it writes, or a full pipe would hold it up.
        try:
            stdout, _ = process.communicate(
                timeout=rng.uniform(0.1, 1.5) if kill < KILLS else None)
        except subprocess.TimeoutExpired:
            process.kill()
            stdout, _ = process.communicate()
        kill_leftovers(plugins)
        lines = stdout.split(b'\n')[:-1]
        if kill == KILLS:
            last_cached = sum(json.loads(line)['cached'] for line in lines)
        fresh = 0

        for line in lines:
            result = json.loads(line)
            name = os.path.basename(result['path'])
            if name in finished:
                if not result['cached'] or result['status'] != finished[name]:
                    wrong.append(('probed again or changed', kill, result))
            else:
                # Cached but never printed: journaled just before the kill.
                finished[name] = result['status']
                probes += not result['cached']
                fresh += not result['cached']
        if kill < KILLS:
            progress.append(fresh)
        if os.path.exists(cache):
            try:
                with open(cache) as f:
                    json.load(f)
            except ValueError:
                unreadable += 1
    seconds = time.monotonic() - started

    statuses = {}
    for status in finished.values():
        statuses[status] = statuses.get(status, 0) + 1
    print('modules %d, kills %d, seed %d, %d cores' % (COUNT, KILLS, SEED, os.cpu_count()))
    print('results printed over all runs: %d probed, each once; %d modules in all'
          % (probes, len(finished)))
    print('statuses:', ', '.join('%d %s' % (n, s) for s, n in sorted(statuses.items())))
    progress.sort()
    print('new results of a killed run: %d to %d, median %d; %d runs killed before any'
          % (progress[0], progress[-1], progress[len(progress) // 2], progress.count(0)))
    print('the unkilled last run found %d of %d in the cache' % (last_cached, len(finished)))
    print('cache unreadable after a kill: %d of %d' % (unreadable, KILLS))
    print('rules broken: %d' % len(wrong))
    for item in wrong[:10]:
        print('  ', item)
    print('wall time of all %d runs: %.1f s' % (KILLS + 1, seconds))
    if wrong or unreadable or len(finished) != COUNT:
        sys.exit(1)


if __name__ == '__main__':
    main()
