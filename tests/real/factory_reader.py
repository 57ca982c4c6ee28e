#!/usr/bin/env python3
"""Reads a Linux VST 3 module's factory by hand, independently of the probe.

    factory_reader.py MODULE.so

Loads the module with ctypes, calls ModuleEntry and GetPluginFactory and walks
the factory's interface table slot by slot, then prints one JSON object with
every text field as the hex of its bytes (up to the first zero byte or the
field's capacity), so nothing is lost to decoding:

    {"vendor": HEX, "factory2": BOOL, "count": N,
     "classes": [{"cid": HEX, "category": HEX, "name": HEX,
                  "sub": HEX, "vendor": HEX, "version": HEX,
                  "basic": {"cid": HEX, "category": HEX, "name": HEX}}]}

"basic" is the same class read through the version-1 call, so the two reads
can be checked against each other. Like a host would, the reader keeps its
own standard output for the result and sends what the module prints on
descriptor 1 to standard error.
"""
import ctypes
import json
import os
import sys

# Slots of the factory's interface table (IPluginFactory, then IPluginFactory2).
QUERY_INTERFACE, RELEASE = 0, 2
GET_FACTORY_INFO, COUNT_CLASSES, GET_CLASS_INFO = 3, 4, 5
GET_CLASS_INFO2 = 7

# IPluginFactory2's ID: the words 0007B650 F24B4C0B A464EDB9 F00B2ABB, each
# stored most significant byte first, as Linux modules lay IDs out.
FACTORY2_IID = bytes.fromhex("0007B650F24B4C0BA464EDB9F00B2ABB")

# Record sizes, and (offset, capacity) of the fields read from them.
FACTORY_INFO_SIZE = 452  # vendor[64] url[256] email[128] flags
CLASS_INFO_SIZE = 116  # cid[16] cardinality category[32] name[64]
CLASS_INFO2_SIZE = 440  # ... classFlags sub[128] vendor[64] version[64] sdkVersion[64]
VENDOR = (0, 64)
CID = (0, 16)
CATEGORY = (20, 32)
NAME = (52, 64)
SUB = (120, 128)
CLASS_VENDOR = (248, 64)
VERSION = (312, 64)

INT32 = ctypes.c_int32
PTR = ctypes.c_void_p


def method(obj, slot, restype, *argtypes):
    """The function in `slot` of obj's interface table, bound to obj."""
    table = ctypes.cast(obj, ctypes.POINTER(PTR))[0]
    address = ctypes.cast(table, ctypes.POINTER(PTR))[slot]
    function = ctypes.CFUNCTYPE(restype, PTR, *argtypes)(address)
    return lambda *args: function(obj, *args)


def text(record, field):
    offset, capacity = field
    return record.raw[offset:offset + capacity].split(b"\0", 1)[0].hex()


def raw(record, field):
    offset, size = field
    return record.raw[offset:offset + size].hex()


def read_factory(path):
    module = ctypes.CDLL(path, mode=os.RTLD_NOW | os.RTLD_LOCAL)
    module_entry = module.ModuleEntry
    module_entry.restype, module_entry.argtypes = ctypes.c_bool, [PTR]
    module_entry(module._handle)
    get_factory = module.GetPluginFactory
    get_factory.restype, get_factory.argtypes = PTR, []
    factory = get_factory()
    if not factory:
        raise SystemExit("GetPluginFactory gave no factory")

    info = ctypes.create_string_buffer(FACTORY_INFO_SIZE)
    method(factory, GET_FACTORY_INFO, INT32, PTR)(info)

    factory2 = PTR()
    iid = ctypes.create_string_buffer(FACTORY2_IID, len(FACTORY2_IID))
    queried = method(factory, QUERY_INTERFACE, INT32, PTR, ctypes.POINTER(PTR))
    if queried(iid, ctypes.byref(factory2)) != 0:
        factory2 = PTR()

    count = method(factory, COUNT_CLASSES, INT32)()
    classes = []
    for index in range(count):
        basic = ctypes.create_string_buffer(CLASS_INFO_SIZE)
        method(factory, GET_CLASS_INFO, INT32, INT32, PTR)(index, basic)
        entry = {"basic": {"cid": raw(basic, CID), "category": text(basic, CATEGORY),
                           "name": text(basic, NAME)}}
        if factory2.value:
            info2 = ctypes.create_string_buffer(CLASS_INFO2_SIZE)
            method(factory2.value, GET_CLASS_INFO2, INT32, INT32, PTR)(index, info2)
            entry.update(cid=raw(info2, CID), category=text(info2, CATEGORY),
                         name=text(info2, NAME), sub=text(info2, SUB),
                         vendor=text(info2, CLASS_VENDOR), version=text(info2, VERSION))
        classes.append(entry)

    if factory2.value:
        method(factory2.value, RELEASE, ctypes.c_uint32)()
    method(factory, RELEASE, ctypes.c_uint32)()
    return {"vendor": text(info, VENDOR), "factory2": bool(factory2.value),
            "count": count, "classes": classes}


def main():
    if len(sys.argv) != 2:
        raise SystemExit("usage: factory_reader.py MODULE.so")
    sys.stdout.flush()
    result = os.fdopen(os.dup(1), "w")
    os.dup2(2, 1)
    result.write(json.dumps(read_factory(os.path.abspath(sys.argv[1]))) + "\n")
    result.flush()
    sys.stderr.flush()
    ctypes.CDLL(None).fflush(None)  # what the module printed through stdio
    # The module stays loaded to the end, as in a host; unloading it here
    # would only run its exit handlers for nothing.
    os._exit(0)


if __name__ == "__main__":
    main()
