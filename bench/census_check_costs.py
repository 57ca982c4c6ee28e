#!/usr/bin/env python3
"""Where the time of --check goes: runs the probe as the census runs it
under --check (VSTCENSUS_DEEP=1 VSTCENSUS_CHECK=1) on each module given, or
on the zam plug-ins of /usr/lib/vst3, and prints for each module the CPU
time of the plain report, of the deep part and of each check, in ms. Each
check's line is written as the check ends, so the CPU the probe has used
when a line arrives (its /proc/PID/schedstat, in nanoseconds: steady on a
loaded machine, where wall time is not; counted here to the scheduler's
tick, 4 ms) marks where one check ends and the next begins. The figures of
docs/benchmarks-census.md, "Where --check spends its time".

    bench/census_check_costs.py [BUILD_DIR [MODULE...]]   (Linux only)
"""
import glob
import json
import os
import subprocess
import sys

ROUNDS = int(os.environ.get('ROUNDS', 3))
COLUMNS = ['plain', 'deep', 'sampleSizes', 'buses', 'state', 'processing', 'latency', 'tail',
           'reactivation', 'notes', 'cpu']


def cpu_ns(pid):
    with open(f'/proc/{pid}/schedstat') as stat:
        return int(stat.read().split()[0])


def one_run(probe, module):
    """The CPU ns each part of one probe run took, by COLUMNS."""
    environment = dict(os.environ, VSTCENSUS_DEEP='1', VSTCENSUS_CHECK='1')
    for name in ('FAKE_PLUGIN_LOG', 'FAKE_PLUGIN_STDOUT', 'VSTCENSUS_FULL_RECORDS'):
        environment.pop(name, None)
    process = subprocess.Popen([probe, module], stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, env=environment)
    parts = dict.fromkeys(COLUMNS, 0)
    last = 0
    for line in process.stdout:
        try:
            now = max(cpu_ns(process.pid), last)
        except OSError:  # the process has ended: its last line is its end
            now = last
        record = json.loads(line)
        part = record.get('check') or ('deep' if 'instance' in record else
                                       'plain' if 'classes' in record else None)
        if part in parts:
            parts[part] += now - last
            last = now
    process.wait()
    return parts


def median(values):
    values = sorted(values)
    return values[len(values) // 2]


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else 'build/posix'
    probe = os.path.join(build, 'vstcensus-probe')
    modules = sys.argv[2:] or sorted(glob.glob('/usr/lib/vst3/*.vst3'))
    print(f'CPU ms, median of {ROUNDS} runs; load: {open("/proc/loadavg").read().split()[0]}')
    print('module'.ljust(20) + ''.join(column.rjust(13) for column in COLUMNS + ['all']))
    for module in modules:
        runs = [one_run(probe, module) for _ in range(ROUNDS)]
        cells = [median([run[column] for run in runs]) / 1e6 for column in COLUMNS]
        cells.append(median([sum(run.values()) for run in runs]) / 1e6)
        name = os.path.basename(module.rstrip('/'))
        name = name.rsplit('.', 1)[0]
        print(name[:19].ljust(20) + ''.join(f'{cell:13.1f}' for cell in cells))
    print(f'load after: {open("/proc/loadavg").read().split()[0]}')


if __name__ == '__main__':
    main()
