#include <dlfcn.h>

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  // The GL driver is unloaded at exit before the leak check, which would leave its own
  // allocations without a module name to suppress them by; keep it mapped.
  for (const char* lib : {"libGLX_mesa.so.0", "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so"})
    dlopen(lib, RTLD_LAZY | RTLD_NODELETE);
  ::testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
