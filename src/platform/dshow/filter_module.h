// For filter modules: a class factory and the DllGetClassObject body.
//
//   extern "C" HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** ppv) {
//     return tessaro::dshow::GetClassObject<MySplitter, MyDecoder>(clsid, iid, ppv);
//   }
//
// Each listed class declares `static constexpr CLSID kCLSID` and a default constructor.
#pragma once

#include "platform/dshow/interfaces.h"

namespace tessaro::dshow {

template <class T>
class ClassFactory final : public com::ComObject<com::IClassFactory> {
 public:
  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    ComPtr<T> object(new T());
    return object->QueryInterface(iid, ppv);
  }
  HRESULT LockServer(BOOL32) override { return S_OK; }
};

template <class... Classes>
HRESULT GetClassObject(REFCLSID clsid, REFIID iid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  HRESULT hr = CLASS_E_CLASSNOTAVAILABLE;
  // The first class whose id matches answers; the rest are not asked.
  static_cast<void>((
      (clsid == Classes::kCLSID
           ? (hr =
                  ComPtr<com::IClassFactory>(new ClassFactory<Classes>())->QueryInterface(iid, ppv),
              true)
           : false) ||
      ...));
  return hr;
}

}  // namespace tessaro::dshow
