/* The least a host must do to probe a module: load it, call its optional
 * InitDll, call its factory entry point and end the process without
 * detaching the module. The argument is the module file itself; no bundle
 * lookup, no output. */
#include <windows.h>

typedef BOOL (*InitDllProc)(void);
typedef void* (*GetPluginFactoryProc)(void);

int wmain(int argc, wchar_t* argv[]) {
  if (argc < 2) return 2;
  /* LOAD_WITH_ALTERED_SEARCH_PATH wants a full path. */
  wchar_t path[MAX_PATH];
  DWORD length = GetFullPathNameW(argv[1], MAX_PATH, path, NULL);
  if (length == 0 || length >= MAX_PATH) return 1;
  HMODULE module = LoadLibraryExW(path, NULL, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!module) return 1;
  InitDllProc init = (InitDllProc)(void*)GetProcAddress(module, "InitDll");
  GetPluginFactoryProc getFactory =
      (GetPluginFactoryProc)(void*)GetProcAddress(module, "GetPluginFactory");
  if (!getFactory) return 1;
  if (init) init();
  if (!getFactory()) return 1;
  TerminateProcess(GetCurrentProcess(), 0);
  return 0;
}
