/*
 * Loads a filter from a module file without registration: it takes the module from the cache or
 * opens it with dlopen, asks the module's DllGetClassObject export for the class factory of the
 * class id, and has that factory create the IBaseFilter returned through the out pointer.
 */
#include "platform/dshow/load_filter.h"

#include <dlfcn.h>

namespace tessaro::dshow {

HRESULT LoadFilterFromFile(const std::string& path, REFCLSID clsid, ModuleCache* cache,
                           IBaseFilter** filter) {
  if (!filter) return E_POINTER;
  *filter = nullptr;
  void* module = cache ? cache->handle : nullptr;
  if (!module) {
    module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) return ERROR_MOD_NOT_FOUND_HR;
    // The handle is cached only after a successful load, so a failed dlopen is tried again on the
    // next call.
    if (cache) cache->handle = module;
  }
  auto entry = reinterpret_cast<DllGetClassObjectFn>(dlsym(module, kDllGetClassObject));
  if (!entry) return ERROR_PROC_NOT_FOUND_HR;

  ComPtr<com::IClassFactory> factory;
  HRESULT hr = entry(clsid, com::IClassFactory::kIID, factory.ReleaseAndGetVoidAddress());
  if (FAILED(hr)) return hr;
  if (!factory) return E_FAIL;
  hr = factory->CreateInstance(nullptr, IBaseFilter::kIID, reinterpret_cast<void**>(filter));
  if (SUCCEEDED(hr) && !*filter) return E_FAIL;
  return hr;
}

}  // namespace tessaro::dshow
