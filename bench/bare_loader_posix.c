/* The least a host must do to probe a module: load it, call its init entry
 * point (Linux modules expect ModuleEntry before anything else), call its
 * factory entry point and end the process without unloading anything. The
 * argument is the module file itself; no bundle lookup, no output. */
#include <dlfcn.h>
#include <stdbool.h>
#include <unistd.h>

typedef bool (*ModuleEntryProc)(void*);
typedef void* (*GetPluginFactoryProc)(void);

int main(int argc, char* argv[]) {
  if (argc < 2) return 2;
  void* module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!module) return 1;
  ModuleEntryProc init = (ModuleEntryProc)dlsym(module, "ModuleEntry");
  GetPluginFactoryProc getFactory = (GetPluginFactoryProc)dlsym(module, "GetPluginFactory");
  if (!getFactory) return 1;
  if (init) init(module);
  if (!getFactory()) return 1;
  _exit(0);
}
