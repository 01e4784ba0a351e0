// A filter module for the LoadFilterFromFile tests.
#include "platform/dshow/filter_module.h"
#include "platform/dshow/renderer.h"
#include "test_module_ids.h"

namespace tessaro::dshow::test {
namespace {

// A renderer that accepts every media type and reports success for every sample without doing
// anything else, so a load test only checks that the module hands out a usable filter.
class ModuleRenderer final : public CBaseRenderer {
 public:
  static constexpr CLSID kCLSID = kModuleFilterClsid;
  ModuleRenderer() : CBaseRenderer("Module renderer", kCLSID) {}
  HRESULT CheckMediaType(const AM_MEDIA_TYPE&) override { return S_OK; }
  HRESULT DoRenderSample(IMediaSample*) override { return S_OK; }
};

// A factory that reports success without handing out an object.
class EmptyFactory final : public com::ComObject<com::IClassFactory> {
 public:
  HRESULT CreateInstance(IUnknown*, REFIID, void** ppv) override {
    *ppv = nullptr;
    return S_OK;
  }
  HRESULT LockServer(BOOL32) override { return S_OK; }
};

}  // namespace
}  // namespace tessaro::dshow::test

// The loader looks this entry point up by name. kEmptyFactoryClsid gets a fresh EmptyFactory
// queried for iid, and every other clsid is passed on to GetClassObject for ModuleRenderer.
extern "C" tessaro::com::HRESULT DllGetClassObject(const tessaro::com::GUID& clsid,
                                                   const tessaro::com::GUID& iid, void** ppv) {
  using namespace tessaro::dshow::test;
  // The temporary ComPtr holds the new factory only for the QueryInterface call, so what ppv keeps
  // is whatever reference that call hands out.
  if (clsid == kEmptyFactoryClsid)
    return tessaro::com::ComPtr<tessaro::com::IClassFactory>(new EmptyFactory())
        ->QueryInterface(iid, ppv);
  return tessaro::dshow::GetClassObject<ModuleRenderer>(clsid, iid, ppv);
}
