// The module's only export: the class factory entry point.
#include "filters/splitter/lav_splitter.h"
#include "platform/dshow/filter_module.h"

extern "C" __attribute__((visibility("default"))) tessaro::com::HRESULT DllGetClassObject(
    tessaro::com::REFCLSID clsid, tessaro::com::REFIID iid, void** ppv) {
  return tessaro::dshow::GetClassObject<tessaro::filters::TLavSplitter>(clsid, iid, ppv);
}
