#!/usr/bin/env python3
"""End-to-end tests of why a module failed to load: the census on modules
that are no module, are built for another machine or system, need a library
that is not there, or sit in a bundle laid out for other platforms.

    diagnosis_test.py --census CENSUS --fixtures DIR --example BUNDLE --child CHILD \
        --platform windows|linux [--runner wine] [unittest arguments]
"""
import os
import platform
import shutil
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import census_test
from census_test import CensusTestCase, base_name, TIME_LIMIT


def minimal_elf(machine):
    """A 64-bit little-endian ELF shared object of one loadable segment."""
    header = b'\x7fELF' + bytes([2, 1, 1]) + bytes(9)
    header += struct.pack('<HHIQQQIHHHHHH', 3, machine, 1, 0, 64, 0, 0, 64, 56, 1, 0, 0, 0)
    segment = struct.pack('<IIQQQQQQ', 1, 5, 0, 0, 0, 256, 256, 0x1000)
    return (header + segment).ljust(256, b'\0')


def minimal_pe(machine):
    """A PE32+ DLL header with no sections."""
    dos = b'MZ'.ljust(0x3C, b'\0') + struct.pack('<I', 0x40)
    file_header = b'PE\0\0' + struct.pack('<HHIIIHH', machine, 0, 0, 0, 0, 240, 0x2022)
    optional = struct.pack('<H', 0x20B).ljust(60, b'\0') + struct.pack('<I', 0x200)
    optional = optional.ljust(108, b'\0') + struct.pack('<I', 16)
    return (dos + file_header + optional.ljust(240, b'\0')).ljust(0x200, b'\0')


def patched(source, destination, offset_of, value_bytes):
    with open(source, 'rb') as f:
        data = bytearray(f.read())
    at = offset_of(data)
    data[at:at + len(value_bytes)] = value_bytes
    with open(destination, 'wb') as f:
        f.write(data)


def pe_machine_offset(data):
    return struct.unpack_from('<I', data, 0x3C)[0] + 4


class Diagnosis(CensusTestCase):
    def own_folder(self):
        if self.platform.windows:
            return 'x86_64-win'
        return platform.machine() + '-linux'

    def bundle_suffix(self):
        return '.vst3' if self.platform.windows else '.so'

    def chain(self, name):
        return os.path.join(self.platform.fixtures, 'chain', name + self.platform.module_suffix)

    def write(self, relative, data):
        path = os.path.join(self.plugins, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, 'wb') as f:
            f.write(data)
        return path

    def copy(self, source, relative):
        path = os.path.join(self.plugins, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        shutil.copyfile(source, path)
        return path

    def make_failures(self):
        """Each kind of module the loader refuses, by name: (reason, words
        the detail must hold)."""
        self.plugins = os.path.join(self.tmp, 'plugins')
        os.makedirs(self.plugins)
        windows = self.platform.windows
        good = self.platform.fixture('v2')
        with open(good, 'rb') as f:
            good_bytes = f.read()
        cases = {}

        self.write('empty.vst3', b'')
        cases['empty.vst3'] = ('not-a-module', ['empty.vst3', 'empty file'])
        self.write('text.vst3', b'not a module\n')
        cases['text.vst3'] = ('not-a-module', ['neither a PE nor an ELF image'])
        self.write('cut_header.vst3', good_bytes[:40])
        cases['cut_header.vst3'] = ('not-a-module', ['ends inside its'])
        self.write('cut_tables.vst3', good_bytes[:300])
        cases['cut_tables.vst3'] = ('not-a-module', ['cut short'])

        # The machine field of a copy of a working module.
        if windows:
            foreign = [('x86.vst3', 0x14C, '32-bit x86 module'), ('arm64.vst3', 0xAA64, 'ARM64')]
            offset = pe_machine_offset
        else:
            foreign = [('aarch64.vst3', 183, '64-bit ARM (AArch64) module'),
                       ('arm.vst3', 40, '32-bit ARM')]
            offset = lambda data: 18
        for name, machine, words in foreign:
            patched(good, os.path.join(self.plugins, name), offset, struct.pack('<H', machine))
            cases[name] = ('wrong-architecture', [name, words])
        if windows:
            self.write('linux.vst3', minimal_elf(62))
            cases['linux.vst3'] = ('wrong-architecture', ['ELF module', 'x86-64'])
        else:
            self.write('windows.vst3', minimal_pe(0x8664))
            cases['windows.vst3'] = ('wrong-architecture', ['Windows (PE) module', 'x64'])

        # A library left out, directly and one level down.
        self.copy(self.chain('needs_leaf'), 'needs_leaf.vst3')
        cases['needs_leaf.vst3'] = ('missing-dependency', ['vstcensus_leaf'])
        self.copy(self.chain('needs_middle'), 'deep/needs_middle.vst3')
        self.copy(self.chain('vstcensus_middle'),
                  'deep/vstcensus_middle' + self.platform.module_suffix)
        cases['needs_middle.vst3'] = ('missing-dependency', ['vstcensus_leaf'])
        if windows:
            cases['needs_leaf.vst3'][1].extend(['needed by needs_leaf.vst3', 'PATH'])
            cases['needs_middle.vst3'][1].append(
                'needed by vstcensus_middle.dll, a library beside the module')
        else:
            self.copy(os.path.join(self.platform.fixtures, 'unresolved_symbol.so'),
                      'unresolved.vst3')
            cases['unresolved.vst3'] = ('unresolved-symbol',
                                        ['vstcensus_fixture_missing_function', 'unresolved.vst3'])

        # Bundles for other platforms only, and with a misnamed module.
        others = ['x86-win', 'arm64-win', 'MacOS', 'aarch64-linux', 'x86_64-linux', 'x86_64-win',
                  'Résumé ✓']
        others = [o for o in others if o != self.own_folder()]
        for folder in others:
            self.copy(good, os.path.join('Elsewhere.vst3', 'Contents', folder, 'Elsewhere.vst3'))
        separator = '\\' if self.platform.windows else '/'
        cases['Elsewhere.vst3'] = ('bundle-missing-platform',
                                   others + ['Contents' + separator + self.own_folder()])
        suffix = self.bundle_suffix()
        self.copy(good, os.path.join('Misnamed.vst3', 'Contents', self.own_folder(),
                                     'Example' + suffix))
        cases['Misnamed.vst3'] = ('bundle-module-misnamed', ['Misnamed' + suffix,
                                                             'Example' + suffix])
        return cases

    def test_each_refused_module_says_why(self):
        cases = self.make_failures()
        shutil.copytree(self.platform.example, os.path.join(self.plugins, 'Example.vst3'))
        run = self.scan(self.plugins)
        self.assertEqual(run.status, 1, run)
        results = {base_name(r['path']): r for r in run.json()['modules']}
        self.assertEqual(sorted(results), sorted(list(cases) + ['Example.vst3']), run)
        for name, (reason, words) in sorted(cases.items()):
            with self.subTest(module=name):
                result = results[name]
                self.assertEqual(result['status'], 'load', result)
                self.assertEqual(result.get('reason'), reason, result)
                for word in words:
                    self.assertIn(word, result['detail'])
        example = results['Example.vst3']
        self.assertEqual(example['status'], 'ok')
        self.assertNotIn('reason', example)
        self.assertNotIn('detail', example)

    def under_wine(self):
        return bool(self.platform.runner)

    def test_windows_library_gaps_name_the_library_and_function(self):
        """A function missing from a library that is there (error 127), and a
        delay-loaded library or function missing when first called: each
        named, and tried again on the next run, so installing the library
        mends the module without a --rescan."""
        if not self.platform.windows:
            self.skipTest('the Windows loader')
        self.plugins = os.path.join(self.tmp, 'plugins')
        exports = os.path.join(self.platform.fixtures, 'exports')
        newer = os.path.join(exports, 'vstcensus_exports.dll')
        older = os.path.join(exports, 'older', 'vstcensus_exports.dll')
        host = lambda variant: os.path.join(self.platform.fixtures, 'host_%s.dll' % variant)
        cases = [
            # folder, module, library beside it, status, reason, words
            # Windows refuses the load (127); Wine loads it and binds the
            # import to a stub that ends the probe when called.
            ('static_older', 'needs_export', older, 'crashed' if self.under_wine() else 'load',
             'unresolved-symbol',
             ['vstcensus_exports.dll has no function vstcensus_newer_function',
              'which static_older.vst3 imports']),
            ('static_newer', 'needs_export', newer, 'ok', None, []),
            ('delay_missing', 'delay_load', None, 'crashed', 'missing-dependency',
             ['vstcensus_exports.dll (delay-loaded by delay_missing.vst3)', '0xC06D007E',
              "init entry point"]),
            ('delay_older', 'delay_load', older, 'crashed', 'unresolved-symbol',
             ['vstcensus_exports.dll has no function vstcensus_newer_function', '0xC06D007F']),
            ('delay_newer', 'delay_load', newer, 'ok', None, []),
            # As GNU ld leaves a module: its delay imports not listed in the
            # directory the census reads. The probe names what was missing.
            ('unlisted_missing', 'delay_load', None, 'crashed', 'missing-dependency',
             ['vstcensus_exports.dll (delay-loaded by unlisted_missing.vst3)', '0xC06D007E',
              "init entry point"]),
            ('unlisted_older', 'delay_load', older, 'crashed', 'unresolved-symbol',
             ['vstcensus_exports.dll has no function vstcensus_newer_function', '0xC06D007F']),
        ]
        for folder, variant, library, *_ in cases:
            self.copy(host(variant), os.path.join(folder, folder + '.vst3'))
            if folder.startswith('unlisted'):
                unlist_delay_imports(os.path.join(self.plugins, folder, folder + '.vst3'))
            if library:
                self.copy(library, os.path.join(folder, 'vstcensus_exports.dll'))
        cache = self.platform.native(os.path.join(self.tmp, 'cache.json'))
        for attempt in ('first', 'second'):
            run = self.scan(self.plugins, '--cache', cache)
            results = {base_name(r['path']): r for r in run.json()['modules']}
            for folder, variant, library, status, reason, words in cases:
                with self.subTest(attempt=attempt, module=folder):
                    result = results[folder + '.vst3']
                    self.assertEqual((result['status'], result.get('reason')), (status, reason),
                                     result)
                    for word in words:
                        self.assertIn(word, result['detail'])
                    # Only a result that no other file can change is taken back.
                    self.assertEqual(result['cached'], attempt == 'second' and status == 'ok',
                                     result)
        # Installed beside the module, the library mends it on the next plain run.
        self.copy(newer, os.path.join('delay_missing', 'vstcensus_exports.dll'))
        self.copy(newer, os.path.join('static_older', 'vstcensus_exports.dll'))
        run = self.scan(self.plugins, '--cache', cache)
        results = {base_name(r['path']): r for r in run.json()['modules']}
        for name in ('delay_missing.vst3', 'static_older.vst3'):
            self.assertEqual(results[name]['status'], 'ok', results[name])


def unlist_delay_imports(path):
    """Clears a PE32+ image's delay-import directory (data directory 13)."""
    with open(path, 'r+b') as f:
        image = bytearray(f.read())
        optional = struct.unpack_from('<I', image, 0x3C)[0] + 24
        struct.pack_into('<II', image, optional + 112 + 13 * 8, 0, 0)
        f.seek(0)
        f.write(image)


if __name__ == '__main__':
    census_test.main()
