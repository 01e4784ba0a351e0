// M3U playlist files: reading with bounded memory whatever the file holds, and writing.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaro {

// Longest line taken as a path; longer lines are skipped without being kept in memory.
inline constexpr size_t kM3uMaxLine = 16384;

// Reads the playlist at `path` line by line and calls `entry` with every line that names a
// file: blank lines, comments and directives ("#..."), and lines naming another .m3u are
// skipped. A line keeps its blanks; a relative one is resolved against the playlist's folder.
// Encoding: a UTF-8 or UTF-16 byte-order mark as marked; otherwise each line as UTF-8 when it
// is valid UTF-8, else as Windows-1251. `entry` returns false to stop reading. Returns false
// when the file cannot be opened.
bool ReadM3u(const std::string& path, const std::function<bool(std::string&&)>& entry);

// The lines of a written playlist: "#EXTM3U", then every path as stored, each ending in CR LF.
std::string M3uText(const std::vector<std::string_view>& paths);
// Writes M3uText to `path` in UTF-8 without a byte-order mark, replacing the file through a
// rename so a failed write leaves the old file intact. False on any failure.
bool WriteM3u(const std::string& path, const std::vector<std::string_view>& paths);

// Decoding helpers, exposed for tests.
bool IsValidUtf8(std::string_view s);
std::string Cp1251ToUtf8(std::string_view s);

}  // namespace tessaro
