/*
 * Holds a mimeapps.list as a vector of lines, each with its own line end, so Bytes rebuilds the
 * input byte for byte until an edit changes a line. Every edit first asks KeyLines for the key's
 * line indices across all instances of the group, then rewrites or erases just those lines.
 * SetIds, Insert and the erasures set changed_ only when text really differs or lines come or go.
 * DefaultResolver parses every file once at construction and caches per id whether
 * FindDesktopEntry found it, so repeated lookups do not touch the file system again.
 */
#include "system/mimeapps_list.h"

#include <algorithm>
#include <functional>

namespace tessaro::mimeapps {
namespace fs = std::filesystem;
namespace {

// A trailing "\r" is stripped with the blanks, but a leading one stays.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

}  // namespace

std::vector<std::string> SplitIds(std::string_view value) {
  std::vector<std::string> ids;
  size_t start = 0;
  // "<=" makes the piece after the last ";" count; start then becomes size + 1 and the loop ends.
  // Example: "a; ;b" gives "a", an empty piece that is dropped, and "b".
  while (start <= value.size()) {
    size_t end = value.find(';', start);
    if (end == std::string_view::npos) end = value.size();
    const std::string_view id = Trim(value.substr(start, end - start));
    if (!id.empty()) ids.emplace_back(id);
    start = end + 1;
  }
  return ids;
}

// A final line without "\n" gets eol "", so Bytes adds no newline the input lacked; "a\n" yields
// one line, not a trailing empty one, and empty input yields no lines.
List::List(std::string_view bytes) {
  size_t pos = 0;
  while (pos < bytes.size()) {
    const size_t nl = bytes.find('\n', pos);
    size_t end = nl == std::string_view::npos ? bytes.size() : nl;
    // "\r" is split off only when it directly precedes "\n"; a lone "\r" stays in the text, and
    // end > pos guards an empty line.
    const bool crlf = nl != std::string_view::npos && end > pos && bytes[end - 1] == '\r';
    if (crlf) --end;
    const char* eol = nl == std::string_view::npos ? "" : crlf ? "\r\n" : "\n";
    lines_.push_back(Line{std::string(bytes.substr(pos, end - pos)), eol});
    pos = nl == std::string_view::npos ? bytes.size() : nl + 1;
  }
}

std::string List::Bytes() const {
  std::string out;
  size_t n = 0;
  for (const Line& l : lines_) n += l.text.size() + l.eol.size();
  out.reserve(n);
  for (const Line& l : lines_) out.append(l.text).append(l.eol);
  return out;
}

// Example: "  [Default Applications] " gives "Default Applications"; "[]" gives an empty group
// name.
std::optional<std::string> List::Header(const std::string& text) {
  const std::string_view t = Trim(text);
  if (t.size() < 2 || t.front() != '[' || t.back() != ']') return std::nullopt;
  return std::string(t.substr(1, t.size() - 2));
}

std::optional<std::string> List::KeyOf(const std::string& text) {
  const std::string_view t = Trim(text);
  // Comment lines and header lines are never keys; "text/plain = a;" gives the key "text/plain".
  if (t.empty() || t.front() == '#' || t.front() == '[') return std::nullopt;
  const size_t eq = t.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  return std::string(Trim(t.substr(0, eq)));
}

std::string List::ValueOf(const std::string& text) {
  const size_t eq = text.find('=');
  // Only the first "=" splits, so later "=" belong to the value; no "=" gives an empty value.
  return eq == std::string::npos ? std::string() : std::string(Trim(text.substr(eq + 1)));
}

std::string List::Eol() const {
  size_t crlf = 0, lf = 0;
  // The empty end of an unterminated last line adds to neither count, so ties and files with no
  // line ends give "\n".
  for (const Line& l : lines_) (l.eol == "\r\n" ? crlf : lf) += l.eol.empty() ? 0 : 1;
  return crlf > lf ? "\r\n" : "\n";
}

std::vector<size_t> List::KeyLines(std::string_view group, std::string_view key) const {
  std::vector<size_t> found;
  bool inGroup = false;
  for (size_t i = 0; i < lines_.size(); ++i) {
    if (auto h = Header(lines_[i].text)) {
      // Any other header ends the group, so lines of every duplicate instance of the group are
      // collected, in file order.
      inGroup = *h == group;
      continue;
    }
    if (!inGroup) continue;
    if (auto k = KeyOf(lines_[i].text); k && *k == key) found.push_back(i);
  }
  return found;
}

std::optional<std::vector<std::string>> List::Get(std::string_view group,
                                                  std::string_view key) const {
  const std::vector<size_t> at = KeyLines(group, key);
  if (at.empty()) return std::nullopt;
  // A present key with an empty value gives an empty vector, unlike an absent key, which gives
  // nothing.
  return SplitIds(ValueOf(lines_[at.back()].text));
}

void List::SetIds(size_t line, const std::vector<std::string>& ids) {
  std::string& text = lines_[line].text;
  std::string value;
  for (const std::string& id : ids) value += id + ";";
  // Everything up to and including the first "=" stays as written; the value is rebuilt with a ";"
  // after each id. Example: "x = a;b" with ids {b, a} becomes "x =b;a;".
  const std::string rewritten = text.substr(0, text.find('=') + 1) + value;
  if (rewritten != text) {
    text = rewritten;
    changed_ = true;
  }
}

void List::Insert(std::string_view group, std::string line) {
  const std::string eol = Eol();
  // After the last line that is not blank in the first instance of the group.
  std::optional<size_t> after;
  bool inGroup = false, seen = false;
  for (size_t i = 0; i < lines_.size(); ++i) {
    if (auto h = Header(lines_[i].text)) {
      // Only the first instance of the group is a candidate; the scan stops at the next header
      // after it.
      if (seen) break;
      inGroup = *h == group;
      seen = inGroup;
      // With no keys yet, the header itself is the anchor, so the new line goes right after it.
      if (inGroup) after = i;
      continue;
    }
    if (inGroup && !Trim(lines_[i].text).empty()) after = i;
  }
  changed_ = true;
  if (after) {
    // An unterminated anchor line gets an end first, otherwise the new line would join it.
    if (lines_[*after].eol.empty()) lines_[*after].eol = eol;
    lines_.insert(lines_.begin() + static_cast<ptrdiff_t>(*after) + 1, Line{std::move(line), eol});
    return;
  }
  if (!lines_.empty()) {
    if (lines_.back().eol.empty()) lines_.back().eol = eol;
    // A new group is separated from the preceding text by one blank line, unless the file already
    // ends with one.
    if (!Trim(lines_.back().text).empty()) lines_.push_back(Line{"", eol});
  }
  lines_.push_back(Line{"[" + std::string(group) + "]", eol});
  lines_.push_back(Line{std::move(line), eol});
}

void List::PutFirst(std::string_view group, std::string_view key, std::string_view id) {
  const std::vector<size_t> at = KeyLines(group, key);
  if (at.empty()) {
    Insert(group, std::string(key) + "=" + std::string(id) + ";");
    return;
  }
  // Example: lines "x=a;b;" and "x=b;c;" with id "b" become "x=b;a;" and "x=c;".
  for (size_t n = 0; n < at.size(); ++n) {
    std::vector<std::string> ids = SplitIds(ValueOf(lines_[at[n]].text));
    ids.erase(std::remove(ids.begin(), ids.end(), id), ids.end());
    if (n == 0) ids.insert(ids.begin(), std::string(id));
    SetIds(at[n], ids);
  }
}

void List::RemoveKey(std::string_view group, std::string_view key) {
  const std::vector<size_t> at = KeyLines(group, key);
  // Erasing from the back keeps the remaining indices valid.
  for (auto it = at.rbegin(); it != at.rend(); ++it)
    lines_.erase(lines_.begin() + static_cast<ptrdiff_t>(*it));
  if (!at.empty()) changed_ = true;
}

void List::RemoveId(std::string_view group, std::string_view key, std::string_view id) {
  const std::vector<size_t> at = KeyLines(group, key);
  for (auto it = at.rbegin(); it != at.rend(); ++it) {
    std::vector<std::string> ids = SplitIds(ValueOf(lines_[*it].text));
    // Occurrences without the id are left untouched, spacing included.
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) continue;
    ids.erase(std::remove(ids.begin(), ids.end(), id), ids.end());
    if (ids.empty()) {
      lines_.erase(lines_.begin() + static_cast<ptrdiff_t>(*it));
      changed_ = true;
    } else {
      SetIds(*it, ids);
    }
  }
}

// dataHome is searched before every data dir, and the first hit wins.
std::optional<fs::path> FindDesktopEntry(const xdg::Dirs& dirs, std::string_view id) {
  std::vector<fs::path> bases{dirs.dataHome};
  bases.insert(bases.end(), dirs.dataDirs.begin(), dirs.dataDirs.end());
  // Each "-" may be a folder separator: try the id as it stands, then each split.
  std::function<std::optional<fs::path>(const fs::path&, std::string_view)> find =
      [&](const fs::path& dir, std::string_view rest) -> std::optional<fs::path> {
    // File-system errors go to ec and count as not found instead of throwing.
    std::error_code ec;
    if (fs::is_regular_file(dir / std::string(rest), ec)) return dir / std::string(rest);
    for (size_t dash = rest.find('-'); dash != std::string_view::npos;
         dash = rest.find('-', dash + 1)) {
      const fs::path sub = dir / std::string(rest.substr(0, dash));
      if (fs::is_directory(sub, ec))
        if (auto p = find(sub, rest.substr(dash + 1))) return p;
    }
    return std::nullopt;
  };
  // An empty id or one holding "/" is never looked up.
  if (id.empty() || id.find('/') != std::string_view::npos) return std::nullopt;
  for (const fs::path& base : bases)
    if (auto p = find(base / "applications", id)) return p;
  return std::nullopt;
}

DefaultResolver::DefaultResolver(xdg::Dirs dirs) : dirs_(std::move(dirs)) {
  // Unreadable files are skipped, so files_ keeps the order of MimeAppsFiles without them.
  for (const fs::path& f : dirs_.MimeAppsFiles())
    if (auto bytes = xdg::ReadFile(f)) files_.emplace_back(*bytes);
}

std::optional<std::string> DefaultResolver::Default(std::string_view type) const {
  for (const List& file : files_) {
    const auto ids = file.Get(kDefaultGroup, type);
    if (!ids) continue;
    // An id that is not installed falls through to the next id, then to the next file.
    for (const std::string& id : *ids) {
      auto it = installed_.find(id);
      if (it == installed_.end())
        it = installed_.emplace(id, FindDesktopEntry(dirs_, id).has_value()).first;
      if (it->second) return id;
    }
  }
  return std::nullopt;
}

}  // namespace tessaro::mimeapps
