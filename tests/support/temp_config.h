// Points XDG_CONFIG_HOME at a fresh temporary folder for the life of a test.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

namespace tessaro::testing {

// Gives each test a fresh XDG_CONFIG_HOME. On destruction it restores the variable's earlier
// value, or unsets it when there was none. Copying is deleted so the restore and the removal run
// only once.
class TempConfigHome {
 public:
  TempConfigHome() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tessaro-cfg-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place, which is why it is given tmpl's own writable buffer.
    dir_ = ::mkdtemp(tmpl.data());
    if (const char* old = std::getenv("XDG_CONFIG_HOME")) old_ = old, hadOld_ = true;
    ::setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
  }
  ~TempConfigHome() {
    if (hadOld_)
      ::setenv("XDG_CONFIG_HOME", old_.c_str(), 1);
    else
      ::unsetenv("XDG_CONFIG_HOME");
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(dir_, ec);
  }
  TempConfigHome(const TempConfigHome&) = delete;
  TempConfigHome& operator=(const TempConfigHome&) = delete;

  const std::filesystem::path& Dir() const { return dir_; }
  std::filesystem::path RegistryFile() const { return dir_ / "tessaro" / "registry.reg"; }

 private:
  std::filesystem::path dir_;
  std::string old_;
  bool hadOld_ = false;
};

}  // namespace tessaro::testing
