// mimeapps.list files: a lossless editor for the user's file and the resolution of a MIME type's
// effective default over every file the MIME-apps rules name.
//
// The editor keeps the file as its lines with their own line ends and touches only the lines of
// the keys it is asked to change; everything else (comments, other groups, duplicate groups,
// CRLF line ends, bytes that are not UTF-8) is written back byte for byte.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "system/xdg_dirs.h"

namespace tessaro::mimeapps {

inline constexpr std::string_view kDefaultGroup = "Default Applications";
inline constexpr std::string_view kAddedGroup = "Added Associations";

// A value's list of desktop ids (";"-separated, empty items dropped).
std::vector<std::string> SplitIds(std::string_view value);

class List {
 public:
  explicit List(std::string_view bytes = {});
  std::string Bytes() const;
  bool Changed() const { return changed_; }

  // The ids of `key` in `group`; with duplicate groups or keys the last one wins, as the
  // desktop's own key-file reader has it. Nothing when the key is absent.
  std::optional<std::vector<std::string>> Get(std::string_view group, std::string_view key) const;
  // Puts `id` first in the key's list (the first occurrence keeps the others after it), removes
  // it from any other occurrence; adds the key (and the group) when missing.
  void PutFirst(std::string_view group, std::string_view key, std::string_view id);
  // Removes every line of the key in every instance of the group.
  void RemoveKey(std::string_view group, std::string_view key);
  // Removes `id` from every occurrence of the key; a key left without ids is removed.
  void RemoveId(std::string_view group, std::string_view key, std::string_view id);

 private:
  struct Line {
    std::string text;
    std::string eol;  // "\n", "\r\n" or "" (the last line without an end)
  };
  // The group a line opens, if it is a group header.
  static std::optional<std::string> Header(const std::string& text);
  // The key of a "key=value" line, if it is one.
  static std::optional<std::string> KeyOf(const std::string& text);
  static std::string ValueOf(const std::string& text);
  std::string Eol() const;
  // Indices of the lines holding `key` in `group`, in file order.
  std::vector<size_t> KeyLines(std::string_view group, std::string_view key) const;
  void SetIds(size_t line, const std::vector<std::string>& ids);
  void Insert(std::string_view group, std::string line);

  std::vector<Line> lines_;
  bool changed_ = false;
};

// The desktop entry a desktop id names, if installed in applications/ of the data folders
// (a "-" of the id may stand for a sub-folder).
std::optional<std::filesystem::path> FindDesktopEntry(const xdg::Dirs& dirs, std::string_view id);

// Resolves effective defaults with every mimeapps.list read once.
class DefaultResolver {
 public:
  explicit DefaultResolver(xdg::Dirs dirs);
  // The first installed id of the first file that names a default for `type`.
  std::optional<std::string> Default(std::string_view type) const;

 private:
  xdg::Dirs dirs_;
  std::vector<List> files_;
  mutable std::map<std::string, bool, std::less<>> installed_;
};

}  // namespace tessaro::mimeapps
