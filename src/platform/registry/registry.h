// The per-user settings store: a typed hierarchical store in the registry's shape, kept as a .reg
// text file at $XDG_CONFIG_HOME/tessaro/registry.reg.
//
// Every read loads the file afresh, so values written by another process are seen at once.
// Every change is made under an advisory lock on a companion lock file: the file is re-read, the
// change applied, and the result written to a temporary file, flushed and renamed over the old
// one. Two processes therefore never lose each other's values, and a process killed in the
// middle of a write leaves either the old file or the new one.
//
// A damaged file (not parseable) is renamed aside, reported once on stderr, and the store starts
// empty. A file that exists but cannot be read is never replaced: changes fail instead.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/reg_file.h"

namespace tessaro::registry {

inline constexpr std::string_view kCurrentUser = "HKEY_CURRENT_USER";

// A key as it was in the file when it was opened; later changes are not seen through it.
class KeySnapshot {
 public:
  KeySnapshot(std::shared_ptr<const Key> root, const Key* key)
      : root_(std::move(root)), key_(key) {}
  const Value* GetValue(std::string_view name) const { return key_->GetValue(name); }
  std::vector<std::string> ValueNames() const { return key_->ValueNames(); }
  std::vector<std::string> SubKeyNames() const { return key_->SubKeyNames(); }

 private:
  std::shared_ptr<const Key> root_;
  const Key* key_;
};

class Store {
 public:
  explicit Store(std::filesystem::path file);
  // The current user's store at $XDG_CONFIG_HOME/tessaro/registry.reg (~/.config when unset),
  // resolved at each call.
  static Store CurrentUser();

  const std::filesystem::path& File() const { return file_; }

  // Paths are full, starting with the root key: "HKEY_CURRENT_USER\Software\...".
  std::optional<KeySnapshot> OpenKey(std::string_view path) const;
  bool KeyExists(std::string_view path) const { return OpenKey(path).has_value(); }
  std::optional<Value> GetValue(std::string_view path, std::string_view name) const;

  // Each returns false when the change could not be stored (or, for deletions, when there was
  // nothing to delete).
  bool CreateKey(std::string_view path);
  bool SetValue(std::string_view path, std::string_view name, Value v);  // creates the key
  bool DeleteValue(std::string_view path, std::string_view name);
  bool DeleteKeyTree(std::string_view path);
  // Applies several changes as one atomic update. `change` returns false to store nothing.
  bool Update(const std::function<bool(Key& root)>& change);

  // The whole tree as it is in the file now (empty when absent or damaged).
  std::shared_ptr<const Key> Load() const;

 private:
  enum class LoadStatus { Ok, Missing, Damaged, Unreadable };
  LoadStatus LoadLocked(std::unique_ptr<Key>& out, bool holdingLock) const;

  std::filesystem::path file_;
};

}  // namespace tessaro::registry
