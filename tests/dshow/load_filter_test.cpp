/*
 * Checks LoadFilterFromFile, which loads a shared module by path and creates a filter of the given
 * class from it. The tests cover a successful load, the distinct HRESULT for each kind of failure,
 * and a ModuleCache. Once the cache holds a loaded module handle, later calls use that handle
 * instead of the path.
 */
#include <gtest/gtest.h>

#include "platform/dshow/load_filter.h"
#include "test_module_ids.h"

namespace tessaro::dshow::test {
namespace {

TEST(LoadFilterFromFile, CreatesAFilterFromTheModule) {
  ComPtr<IBaseFilter> filter;
  ASSERT_EQ(LoadFilterFromFile(DSHOW_TEST_MODULE, kModuleFilterClsid, nullptr,
                               filter.ReleaseAndGetAddressOf()),
            S_OK);
  ASSERT_TRUE(filter);
  CLSID clsid;
  // The created object reports the class it was asked for, and it exposes an "In" pin.
  filter->GetClassID(&clsid);
  EXPECT_EQ(clsid, kModuleFilterClsid);
  ComPtr<IPin> in;
  EXPECT_EQ(filter->FindPin("In", in.ReleaseAndGetAddressOf()), S_OK);
}

TEST(LoadFilterFromFile, Failures) {
  struct Case {
    const char* what;
    const char* path;
    CLSID clsid;
    HRESULT expected;
  } cases[] = {
      {"missing file", "/nonexistent/Filters/LAVSplitter.so", kModuleFilterClsid,
       ERROR_MOD_NOT_FOUND_HR},
      {"no export", DSHOW_TEST_MODULE_NOEXPORT, kModuleFilterClsid, ERROR_PROC_NOT_FOUND_HR},
      {"unknown class", DSHOW_TEST_MODULE, kUnknownClsid, CLASS_E_CLASSNOTAVAILABLE},
      {"factory returns no object", DSHOW_TEST_MODULE, kEmptyFactoryClsid, E_FAIL},
  };
  for (const Case& c : cases) {
    ComPtr<IBaseFilter> filter;
    EXPECT_EQ(LoadFilterFromFile(c.path, c.clsid, nullptr, filter.ReleaseAndGetAddressOf()),
              c.expected)
        << c.what;
    // Whatever the failure, the out pointer is left empty.
    EXPECT_FALSE(filter) << c.what;
  }
}

TEST(LoadFilterFromFile, ModuleCacheIsFilledOnceAndReused) {
  ModuleCache cache;
  ComPtr<IBaseFilter> a, b;
  ASSERT_EQ(
      LoadFilterFromFile(DSHOW_TEST_MODULE, kModuleFilterClsid, &cache, a.ReleaseAndGetAddressOf()),
      S_OK);
  // The first successful load stores the module handle in the cache.
  void* module = cache.handle;
  ASSERT_NE(module, nullptr);
  // The cached module serves later calls, whatever the path says.
  ASSERT_EQ(LoadFilterFromFile("/nonexistent/module.so", kModuleFilterClsid, &cache,
                               b.ReleaseAndGetAddressOf()),
            S_OK);
  EXPECT_EQ(cache.handle, module);
  // The module is reused, but each call creates a new filter object.
  EXPECT_NE(a.Get(), b.Get());  // a fresh filter each time

  ModuleCache failed;
  EXPECT_EQ(LoadFilterFromFile("/nonexistent/module.so", kModuleFilterClsid, &failed,
                               b.ReleaseAndGetAddressOf()),
            ERROR_MOD_NOT_FOUND_HR);
  // A failed load leaves a fresh cache with no handle.
  EXPECT_EQ(failed.handle, nullptr);
}

}  // namespace
}  // namespace tessaro::dshow::test
