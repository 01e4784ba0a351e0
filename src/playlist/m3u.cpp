/*
 * Reads playlists of one path per line in UTF-8, Windows-1251 or UTF-16, and writes them as lines
 * ending in CRLF. ReadM3u picks the encoding from a byte-order mark, splits the stream into lines
 * while decoding, and hands each line to LineReader. LineReader skips blanks, comments and nested
 * playlists, prefixes relative paths with the playlist's folder, and calls the caller's entry
 * function until it returns false. WriteM3u writes a temporary file and renames it over the
 * target.
 */
#include "playlist/m3u.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <memory>

#include "platform/common/text.h"

namespace tessaro {

namespace {

// Windows-1251, bytes 0x80 ... 0xBF; 0xC0 ... 0xFF are U+0410 ... U+044F in order.
constexpr std::array<char16_t, 64> kCp1251High{
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,  //
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,  //
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  //
    0xFFFD, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,  //
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,  //
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,  //
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,  //
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457};

enum class TEncoding { Bytes, Utf16Le, Utf16Be };

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};

class LineReader {
 public:
  // entry is held by reference, so the function passed in must outlive the reader.
  LineReader(std::string folder, const std::function<bool(std::string&&)>& entry)
      : folder_(std::move(folder)), entry_(entry) {}

  // Feeds one decoded line (UTF-8); false once the receiver wants no more.
  bool Line(std::string&& line) {
    size_t first = 0;
    size_t last = line.size();
    while (first < last && static_cast<unsigned char>(line[first]) <= ' ') ++first;
    while (last > first && static_cast<unsigned char>(line[last - 1]) <= ' ') --last;
    // Only these checks use the trimmed range; the line is passed on untrimmed.
    if (first == last || line[first] == '#') return true;
    if (EndsWithNoCase(line, ".m3u")) return true;  // a playlist never includes another one
    if (!folder_.empty() && line[0] != '/' && line.find("://") == std::string::npos)
      line = folder_ + line;
    return entry_(std::move(line));
  }

 private:
  std::string folder_;  // ends with "/", or empty for the working directory
  const std::function<bool(std::string&&)>& entry_;
};

}  // namespace

// Lead bytes C0, C1 and F5 to FF fail at once. E0 80 80 decodes to 0, below 0x800, and fails as
// overlong; ED A0 80 gives D800, a surrogate.
bool IsValidUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    size_t n = 0;
    char32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    }
    if (c >= 0xC2 && c <= 0xDF) {
      n = 1;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 2;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    for (size_t k = 1; k <= n; ++k) {
      // A sequence cut off by the end of s is invalid.
      if (i + k >= s.size()) return false;
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if ((n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp < 0xE000))
      return false;
    i += n + 1;
  }
  return true;
}

std::string Cp1251ToUtf8(std::string_view s) {
  std::u16string u16;
  u16.reserve(s.size());
  // Each byte becomes exactly one UTF-16 unit, so the reserve is exact.
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x80)
      u16.push_back(c);
    else if (c < 0xC0)
      u16.push_back(kCp1251High[c - 0x80]);
    else
      u16.push_back(static_cast<char16_t>(0x0410 + (c - 0xC0)));
  }
  return Utf16ToUtf8(u16);
}

// Returns false only when the file cannot be opened; stopping early at the receiver's request
// still returns true.
bool ReadM3u(const std::string& path, const std::function<bool(std::string&&)>& entry) {
  std::unique_ptr<FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) return false;
  const size_t slash = path.rfind('/');
  LineReader lines(slash == std::string::npos ? std::string() : path.substr(0, slash + 1), entry);

  std::array<unsigned char, 65536> buf{};
  size_t got = std::fread(buf.data(), 1, buf.size(), file.get());
  size_t pos = 0;
  TEncoding encoding = TEncoding::Bytes;
  bool bomUtf8 = false;
  // Only the first block is checked for a mark. Without one, each line's encoding is judged
  // separately in endLine.
  if (got >= 3 && buf[0] == 0xEF && buf[1] == 0xBB && buf[2] == 0xBF) {
    bomUtf8 = true;
    pos = 3;
  } else if (got >= 2 && buf[0] == 0xFF && buf[1] == 0xFE) {
    encoding = TEncoding::Utf16Le;
    pos = 2;
  } else if (got >= 2 && buf[0] == 0xFE && buf[1] == 0xFF) {
    encoding = TEncoding::Utf16Be;
    pos = 2;
  }

  std::string bytes;     // the line so far, as read (8-bit files)
  std::u16string units;  // the line so far (UTF-16 files)
  bool tooLong = false;  // the line passed kM3uMaxLine: dropped up to its end
  int pendingByte = -1;  // first byte of a UTF-16 unit split across reads

  // A line from an 8-bit file stays as is after a UTF-8 mark or when it is valid UTF-8, and is
  // otherwise decoded as Windows-1251. Lines of both kinds can therefore mix in one file.
  auto endLine = [&]() -> bool {
    bool more = true;
    if (!tooLong) {
      if (encoding != TEncoding::Bytes)
        more = lines.Line(Utf16ToUtf8(units));
      else if (bomUtf8 || IsValidUtf8(bytes))
        more = lines.Line(std::move(bytes));
      else
        more = lines.Line(Cp1251ToUtf8(bytes));
    }
    bytes.clear();
    units.clear();
    tooLong = false;
    return more;
  };

  while (got > 0) {
    for (; pos < got; ++pos) {
      if (encoding == TEncoding::Bytes) {
        const char c = static_cast<char>(buf[pos]);
        // CR and LF each end a line, so CRLF yields an extra empty line, which LineReader skips.
        if (c == '\n' || c == '\r') {
          if (!endLine()) return true;
        } else if (!tooLong) {
          // Past kM3uMaxLine the collected part is discarded and the rest up to the line end is
          // ignored, so an over-long line gives no entry.
          if (bytes.size() >= kM3uMaxLine) {
            tooLong = true;
            bytes.clear();
          } else {
            bytes.push_back(c);
          }
        }
        continue;
      }
      // A unit's first byte may end one block and its second begin the next; pendingByte carries
      // it across.
      if (pendingByte < 0) {
        pendingByte = buf[pos];
        continue;
      }
      // Surrogate pairs stay as two units and are joined by Utf16ToUtf8 when the line ends.
      const char16_t u = encoding == TEncoding::Utf16Le
                             ? static_cast<char16_t>(pendingByte | (buf[pos] << 8))
                             : static_cast<char16_t>((pendingByte << 8) | buf[pos]);
      pendingByte = -1;
      if (u == u'\n' || u == u'\r') {
        if (!endLine()) return true;
      } else if (!tooLong) {
        if (units.size() >= kM3uMaxLine) {
          tooLong = true;
          units.clear();
        } else {
          units.push_back(u);
        }
      }
    }
    // fread returns 0 both at end of file and on a read error, so either ends the loop.
    got = std::fread(buf.data(), 1, buf.size(), file.get());
    pos = 0;
  }
  // Flushes a last line that has no line break. An odd leftover byte of UTF-16 input is dropped.
  if (!bytes.empty() || !units.empty()) endLine();
  return true;
}

std::string M3uText(const std::vector<std::string_view>& paths) {
  std::string text = "#EXTM3U\r\n";
  for (std::string_view p : paths) {
    text.append(p);
    text.append("\r\n");
  }
  return text;
}

bool WriteM3u(const std::string& path, const std::vector<std::string_view>& paths) {
  const std::string text = M3uText(paths);
  // The temporary file sits beside the target, so the rename stays within one directory and file
  // system.
  std::string temp = path + ".XXXXXX";
  const int fd = mkstemp(temp.data());
  if (fd < 0) return false;
  size_t done = 0;
  bool ok = true;
  // A write returning 0 or an error ends the loop as a failure.
  while (ok && done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n > 0)
      done += static_cast<size_t>(n);
    else
      ok = false;
  }
  // A playlist is an ordinary document: the usual permissions, not mkstemp's private ones.
  const mode_t mask = umask(0);
  // umask can be read only by setting it, so it is set to 0 and restored at once. With a mask of
  // 022 the file gets 0644.
  umask(mask);
  ok = ok && fchmod(fd, 0666 & ~mask) == 0;
  // close runs in every case, and its failure also counts.
  ok = (close(fd) == 0) && ok;
  if (ok && std::rename(temp.c_str(), path.c_str()) == 0) return true;
  // On any failure the temporary file is removed and the target is left untouched.
  std::remove(temp.c_str());
  return false;
}

}  // namespace tessaro
