// A private freedesktop environment for a test: temporary XDG_DATA_HOME, XDG_CONFIG_HOME,
// XDG_CONFIG_DIRS and a temporary first XDG_DATA_DIRS folder (the machine-wide one) in front of
// /usr/share, so the shared MIME database stays visible. Restores the variables afterwards.
#pragma once

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <utility>

namespace tessaro::testing {

class XdgSandbox {
 public:
  XdgSandbox() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tessaro-xdg-XXXXXX").string();
    root_ = ::mkdtemp(tmpl.data());
    for (const char* d : {"data", "config", "etc", "sys", "home"})
      std::filesystem::create_directories(root_ / d);
    Set("HOME", root_ / "home");
    Set("XDG_DATA_HOME", DataHome());
    Set("XDG_CONFIG_HOME", ConfigHome());
    Set("XDG_CONFIG_DIRS", root_ / "etc");
    // /usr/share for the shared MIME database; not /usr/local/share, where a run of the program
    // as root outside any sandbox may have left machine-wide entries of ours.
    Set("XDG_DATA_DIRS", (SystemData().string() + ":/usr/share"));
    Set("XDG_CURRENT_DESKTOP", std::nullopt);
  }
  ~XdgSandbox() {
    for (auto& [name, old] : saved_) {
      if (old)
        ::setenv(name.c_str(), old->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  XdgSandbox(const XdgSandbox&) = delete;
  XdgSandbox& operator=(const XdgSandbox&) = delete;

  const std::filesystem::path& Root() const { return root_; }
  std::filesystem::path DataHome() const { return root_ / "data"; }
  std::filesystem::path ConfigHome() const { return root_ / "config"; }
  std::filesystem::path SystemConfig() const { return root_ / "etc"; }
  std::filesystem::path SystemData() const { return root_ / "sys"; }
  std::filesystem::path UserList() const { return ConfigHome() / "mimeapps.list"; }

  void Set(const std::string& name, std::optional<std::filesystem::path> value) {
    if (!saved_.count(name)) {
      const char* old = std::getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value)
      ::setenv(name.c_str(), value->c_str(), 1);
    else
      ::unsetenv(name.c_str());
  }

  // Installs a desktop entry of another program in the user's applications folder.
  void InstallOtherApp(const std::string& id) const {
    std::filesystem::create_directories(DataHome() / "applications");
    std::ofstream(DataHome() / "applications" / id)
        << "[Desktop Entry]\nType=Application\nName=Other\nExec=/bin/true %F\n";
  }

  static std::string Read(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  static void Write(const std::filesystem::path& p, const std::string& bytes) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
  }

  // Runs a shell command; its standard output without the last line end, or nothing when the
  // command failed.
  static std::optional<std::string> Run(const std::string& command) {
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return std::nullopt;
    std::string out;
    std::array<char, 512> buf{};
    size_t n = 0;
    while ((n = std::fread(buf.data(), 1, buf.size(), pipe)) > 0) out.append(buf.data(), n);
    if (::pclose(pipe) != 0) return std::nullopt;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  static bool HasTool(const std::string& tool) {
    return Run("command -v " + tool + " >/dev/null 2>&1").has_value();
  }

 private:
  std::filesystem::path root_;
  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace tessaro::testing
