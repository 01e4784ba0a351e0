// Creating filters from module files without registration, and the module side of it.
#pragma once

#include <string>

#include "platform/dshow/interfaces.h"

namespace tessaro::dshow {

// Holds a loaded module for reuse. Once it holds one, that module is used for every later
// call and is never unloaded or reloaded, whatever path is given.
struct ModuleCache {
  void* handle = nullptr;
};

// The module export: extern "C" HRESULT DllGetClassObject(REFCLSID, REFIID, void**).
using DllGetClassObjectFn = HRESULT (*)(REFCLSID clsid, REFIID iid, void** ppv);
inline constexpr const char* kDllGetClassObject = "DllGetClassObject";

// Loads the module at `path` (or takes it from `cache`), asks its DllGetClassObject for the
// class factory of `clsid` and creates an IBaseFilter with it.
// Failures: a module that cannot be loaded, ERROR_MOD_NOT_FOUND_HR; no export,
// ERROR_PROC_NOT_FOUND_HR; otherwise the module's own result, and E_FAIL when CreateInstance
// succeeded without returning a filter. Modules stay loaded: filter objects run their code.
HRESULT LoadFilterFromFile(const std::string& path, REFCLSID clsid, ModuleCache* cache,
                           IBaseFilter** filter);

}  // namespace tessaro::dshow
