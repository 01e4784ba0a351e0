/*
 * Implements the settings tree (Key and Value) and its .reg text form. Key keeps values and
 * subkeys in maps keyed by the upper-cased name, and each entry stores the spelling it was first
 * created with. ParseRegText checks the size, handles a byte-order mark and rejects NULs. It then
 * hands the text to Parser, which reads it line by line into a fresh root through CreatePath and
 * SetValue. FormatRegText walks the tree back out and picks, for each value, the dword, quoted or
 * hex form that reproduces its bytes exactly.
 */
#include "platform/registry/reg_file.h"

#include <cstdio>

#include "platform/common/text.h"

namespace tessaro::registry {
namespace {

constexpr std::string_view kHeader = "Windows Registry Editor Version 5.00";

// Encodes UTF-8 as UTF-16LE, low byte first, plus a two-byte NUL terminator: "A" gives
// 41,00,00,00. The reserve counts that terminator.
std::vector<uint8_t> Utf16Bytes(std::string_view utf8) {
  std::u16string w = Utf8ToUtf16(utf8);
  std::vector<uint8_t> out;
  out.reserve((w.size() + 1) * 2);
  for (char16_t c : w) {
    out.push_back(static_cast<uint8_t>(c & 0xFF));
    out.push_back(static_cast<uint8_t>(c >> 8));
  }
  out.push_back(0);
  out.push_back(0);
  return out;
}

// Pairs bytes low byte first and drops an odd trailing byte, so 5 bytes give 2 units. NULs in the
// data stay in the result.
std::u16string FromUtf16Bytes(const uint8_t* p, size_t n) {
  std::u16string w;
  w.reserve(n / 2);
  for (size_t i = 0; i + 1 < n; i += 2) w += static_cast<char16_t>(p[i] | (p[i + 1] << 8));
  return w;
}

}  // namespace

// Stores v little-endian, 0x12345678 becoming 78,56,34,12, the layout AsDword reads back.
Value Value::Dword(uint32_t v) {
  return {ValueType::Dword,
          {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
           static_cast<uint8_t>(v >> 24)}};
}

Value Value::String(std::string_view utf8, ValueType type) {
  return {type, Utf16Bytes(utf8)};
}

// A Dword-tagged value of any size other than 4 yields nothing, so FormatValue writes such data as
// hex(4).
std::optional<uint32_t> Value::AsDword() const {
  if (type != ValueType::Dword || data.size() != 4) return std::nullopt;
  return static_cast<uint32_t>(data[0]) | (static_cast<uint32_t>(data[1]) << 8) |
         (static_cast<uint32_t>(data[2]) << 16) | (static_cast<uint32_t>(data[3]) << 24);
}

// Bytes 61,00,00,00 decode to u"a\0" and are cut at the NUL to "a". Without any NUL the whole text
// is returned.
std::optional<std::string> Value::AsString() const {
  if (type != ValueType::Sz && type != ValueType::ExpandSz) return std::nullopt;
  std::u16string w = FromUtf16Bytes(data.data(), data.size());
  if (auto nul = w.find(u'\0'); nul != std::u16string::npos) w.resize(nul);
  return Utf16ToUtf8(w);
}

// ---- Key ----

const Key* Key::SubKey(std::string_view name) const {
  // Lookup goes through the upper-cased name, so "software" finds a subkey created as "Software".
  auto it = subkeys_.find(UpperUtf8(name));
  return it == subkeys_.end() ? nullptr : it->second.item.get();
}

Key* Key::SubKey(std::string_view name) {
  return const_cast<Key*>(static_cast<const Key*>(this)->SubKey(name));
}

// An existing entry is returned untouched, keeping its spelling and contents. Only a newly
// inserted one is filled in.
Key& Key::CreateSubKey(std::string_view name) {
  auto [it, inserted] = subkeys_.try_emplace(UpperUtf8(name));
  if (inserted) it->second = {std::string(name), std::make_unique<Key>(std::string(name))};
  return *it->second.item;
}

bool Key::DeleteSubKey(std::string_view name) {
  return subkeys_.erase(UpperUtf8(name)) > 0;
}

// Names come out in map order, that is sorted by upper-cased name, not in insertion order.
std::vector<std::string> Key::SubKeyNames() const {
  std::vector<std::string> out;
  for (const auto& [_, k] : subkeys_) out.push_back(k.name);
  return out;
}

const Value* Key::GetValue(std::string_view name) const {
  auto it = values_.find(UpperUtf8(name));
  return it == values_.end() ? nullptr : &it->second.item;
}

// On a repeat the stored name keeps its first spelling while the data is replaced.
void Key::SetValue(std::string_view name, Value v) {
  auto [it, inserted] = values_.try_emplace(UpperUtf8(name));
  if (inserted) it->second.name = std::string(name);
  it->second.item = std::move(v);
}

bool Key::DeleteValue(std::string_view name) {
  return values_.erase(UpperUtf8(name)) > 0;
}

std::vector<std::string> Key::ValueNames() const {
  std::vector<std::string> out;
  for (const auto& [_, v] : values_) out.push_back(v.name);
  return out;
}

// An empty path, or a leading, trailing or doubled backslash, produces an empty part and so
// nothing. "A\B" yields {"A", "B"}. The parts view into path and live only as long as its buffer.
std::optional<std::vector<std::string_view>> SplitPath(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t end = path.find('\\', start);
    std::string_view part = path.substr(start, end == std::string_view::npos ? end : end - start);
    if (part.empty()) return std::nullopt;
    parts.push_back(part);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return parts;
}

// SplitPath never yields an empty list, so Find("") returns null rather than this key.
const Key* Key::Find(std::string_view path) const {
  auto parts = SplitPath(path);
  if (!parts) return nullptr;
  const Key* k = this;
  for (auto p : *parts)
    if (!(k = k->SubKey(p))) return nullptr;
  return k;
}

Key* Key::Find(std::string_view path) {
  return const_cast<Key*>(static_cast<const Key*>(this)->Find(path));
}

// Reuses existing keys and creates each missing one along the path, returning the last. A path
// with an empty part fails in SplitPath before anything is created.
Key* Key::CreatePath(std::string_view path) {
  auto parts = SplitPath(path);
  if (!parts) return nullptr;
  Key* k = this;
  for (auto p : *parts) k = &k->CreateSubKey(p);
  return k;
}

// ---- Parsing ----

namespace {

// Keeps the read position, the line count and a sticky failure flag. Fail records only the first
// error, and NextLine stops once failed_ is set, so the first error ends the parse.
class Parser {
 public:
  Parser(std::string_view text, ParseError* err) : text_(text), err_(err) {}

  // The header must be the first non-blank line. Each "[path]" line selects the key that the
  // following value lines go into, creating it if needed. A key line starting "[-" is rejected as
  // malformed.
  std::unique_ptr<Key> Run() {
    auto root = std::make_unique<Key>();
    std::string line;
    bool sawHeader = false;
    Key* current = nullptr;
    while (NextLine(line)) {
      std::string_view l = TrimRight(line);
      if (!sawHeader) {
        if (l.empty()) continue;
        if (l != kHeader) return Fail("not a registry file (missing header)");
        sawHeader = true;
        continue;
      }
      if (l.empty() || l.front() == ';') continue;
      if (l.front() == '[') {
        if (l.back() != ']' || l.size() < 3 || l[1] == '-') return Fail("malformed key line");
        current = root->CreatePath(l.substr(1, l.size() - 2));
        if (!current) return Fail("key path with an empty component");
        continue;
      }
      if (l.front() != '"' && l.front() != '@') return Fail("unexpected text");
      if (!current) return Fail("value outside of any key");
      if (!ParseValueLine(std::string(l), *current)) return nullptr;
    }
    // NextLine can end the loop by failing on an over-long line, which only failed_ reveals here.
    if (failed_) return nullptr;
    if (!sawHeader) return Fail("empty file");
    return root;
  }

 private:
  // Returns nullptr so that Run can write "return Fail(...)", while bool functions use "Fail(...),
  // false".
  std::nullptr_t Fail(std::string msg) {
    if (err_ && !failed_) *err_ = {lineNo_, std::move(msg)};
    failed_ = true;
    return nullptr;
  }

  static std::string_view TrimRight(std::string_view s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
  }

  // Counts one line per call, continuation lines included, so an error reports the last line read.
  // A final line without '\n' is still returned, and CRLF loses its '\r'. The length is checked
  // before copying.
  bool NextLine(std::string& out) {
    if (failed_ || pos_ >= text_.size()) return false;
    size_t end = text_.find('\n', pos_);
    if (end == std::string_view::npos) end = text_.size();
    ++lineNo_;
    if (end - pos_ > kMaxLineBytes) {
      Fail("line too long");
      return false;
    }
    out.assign(text_.substr(pos_, end - pos_));
    if (!out.empty() && out.back() == '\r') out.pop_back();
    pos_ = end + 1;
    return true;
  }

  // Reads a quoted string starting at s[i] == '"', unescaping \\ and \".
  bool ReadQuoted(std::string_view s, size_t& i, std::string& out) {
    out.clear();
    for (++i; i < s.size(); ++i) {
      char c = s[i];
      if (c == '"') {
        ++i;
        return true;
      }
      if (c == '\\') {
        // Any other escape, or a backslash at the very end, is an error. On success i is left just
        // past the closing quote.
        if (i + 1 >= s.size() || (s[i + 1] != '\\' && s[i + 1] != '"')) return false;
        c = s[++i];
      }
      out += c;
    }
    return false;
  }

  // For "@" the name stays empty, the key's default value. After '=' exactly one form is accepted:
  // a quoted string ending the line, "dword:" with one to eight hex digits, or a hex form.
  bool ParseValueLine(std::string line, Key& key) {
    size_t i = 0;
    std::string name;
    if (line[0] == '@') {
      i = 1;
    } else if (!ReadQuoted(line, i, name)) {
      return Fail("malformed value name"), false;
    }
    if (i >= line.size() || line[i] != '=') return Fail("missing '='"), false;
    std::string_view data = std::string_view(line).substr(i + 1);

    if (!data.empty() && data.front() == '"') {
      size_t j = 0;
      std::string text;
      // j != data.size() rejects anything after the closing quote, such as "x"y.
      if (!ReadQuoted(data, j, text) || j != data.size()) return Fail("malformed string"), false;
      key.SetValue(name, Value::String(text));
      return true;
    }
    if (data.starts_with("dword:")) {
      std::string_view hex = data.substr(6);
      if (hex.empty() || hex.size() > 8) return Fail("malformed dword"), false;
      // At most eight digits fit in 32 bits, so no bits are shifted out; "dword:1f" gives 31.
      uint32_t v = 0;
      for (char c : hex) {
        int d = HexDigit(c);
        if (d < 0) return Fail("malformed dword"), false;
        v = (v << 4) | static_cast<uint32_t>(d);
      }
      key.SetValue(name, Value::Dword(v));
      return true;
    }
    if (data.starts_with("hex")) return ParseHex(data, name, key);
    return Fail("unknown value type"), false;
  }

  static int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // Accepts "hex:" for Binary and "hex(T):" where T is one to eight hex digits, e.g. "hex(2):" for
  // ExpandSz. Any type number is kept as written, so unknown types round-trip.
  bool ParseHex(std::string_view data, const std::string& name, Key& key) {
    uint32_t type = static_cast<uint32_t>(ValueType::Binary);
    size_t i = 3;
    if (i < data.size() && data[i] == '(') {
      size_t close = data.find(')', i);
      // close == i + 1 rejects "hex():", and close > i + 9 rejects more than eight digits.
      if (close == std::string_view::npos || close == i + 1 || close > i + 9)
        return Fail("malformed hex type"), false;
      type = 0;
      for (size_t k = i + 1; k < close; ++k) {
        int d = HexDigit(data[k]);
        if (d < 0) return Fail("malformed hex type"), false;
        type = (type << 4) | static_cast<uint32_t>(d);
      }
      i = close + 1;
    }
    if (i >= data.size() || data[i] != ':') return Fail("malformed hex value"), false;
    std::string body(data.substr(i + 1));
    // A trailing backslash continues the byte list on the next line.
    std::string next;
    // Leading blanks of each continuation line are dropped, matching the two-space indent
    // AppendHex writes.
    while (!body.empty() && body.back() == '\\') {
      body.pop_back();
      if (!NextLine(next)) return Fail("unterminated hex continuation"), false;
      std::string_view cont = TrimRight(next);
      size_t s = cont.find_first_not_of(" \t");
      if (s != std::string_view::npos) body.append(cont.substr(s));
    }
    // Bytes must be exactly two hex digits separated by single commas. An empty list gives no
    // bytes, while "01,", "1" and "01,,02" fail.
    std::vector<uint8_t> bytes;
    size_t k = 0;
    while (k < body.size()) {
      if (k + 2 > body.size()) return Fail("malformed hex byte"), false;
      int hi = HexDigit(body[k]), lo = HexDigit(body[k + 1]);
      if (hi < 0 || lo < 0) return Fail("malformed hex byte"), false;
      bytes.push_back(static_cast<uint8_t>(hi << 4 | lo));
      k += 2;
      if (k < body.size()) {
        if (body[k] != ',' || k + 1 == body.size()) return Fail("malformed hex list"), false;
        ++k;
      }
    }
    key.SetValue(name, Value{static_cast<ValueType>(type), std::move(bytes)});
    return true;
  }

  std::string_view text_;
  ParseError* err_;
  size_t pos_ = 0;
  size_t lineNo_ = 0;
  bool failed_ = false;
};

// Escapes only backslash and quote, the two escapes ReadQuoted accepts.
std::string QuoteName(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

bool HasControlChars(std::string_view s) {
  for (unsigned char c : s)
    if (c < 0x20) return true;
  return false;
}

// col is the current output line's width, starting after the "name=hex:" prefix. After a comma
// that takes it past 76, the list breaks with a backslash and a two-space indent, and col restarts
// at 2. No break follows the last byte.
void AppendHex(std::string& out, size_t prefixLen, const std::vector<uint8_t>& bytes) {
  // Wrap like the export format does: lines of at most ~80 columns, continued with "\".
  size_t col = prefixLen;
  char buf[4];
  for (size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(buf, sizeof buf, "%02x", bytes[i]);
    out += buf;
    col += 2;
    if (i + 1 < bytes.size()) {
      out += ',';
      ++col;
      if (col > 76) {
        out += "\\\n  ";
        col = 2;
      }
    }
  }
}

// The quoted form is chosen only for Sz data that re-encodes to the very same bytes and has no
// control characters. Data with no terminator, an embedded NUL or an odd length therefore goes out
// as hex(1) and parses back unchanged. Other types use "hex(T):" with T in lowercase hex.
void FormatValue(std::string& out, const std::string& name, const Value& v) {
  std::string line = name.empty() ? "@" : QuoteName(name);
  line += '=';
  if (auto d = v.AsDword()) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "dword:%08x", *d);
    line += buf;
  } else if (auto s = v.AsString();
             s && v.type == ValueType::Sz && !HasControlChars(*s) && Value::String(*s) == v) {
    line += QuoteName(*s);
  } else {
    if (v.type == ValueType::Binary) {
      line += "hex:";
    } else {
      char buf[16];
      std::snprintf(buf, sizeof buf, "hex(%x):", static_cast<unsigned>(v.type));
      line += buf;
    }
    out += line;
    AppendHex(out, line.size(), v.data);
    out += '\n';
    return;
  }
  out += line;
  out += '\n';
}

// A key is written when it has values or no subkeys, so an empty leaf survives and its ancestors
// are recreated by CreatePath on reading. The root, with its empty path, gets no section; only its
// subkeys are written.
void FormatKey(std::string& out, const std::string& path, const Key& key) {
  // A key with no values but with subkeys is implied by its subkeys' sections.
  if (!path.empty() && (key.HasValues() || !key.HasSubKeys())) {
    out += '[' + path + "]\n";
    for (const auto& name : key.ValueNames()) FormatValue(out, name, *key.GetValue(name));
    out += '\n';
  }
  for (const auto& sub : key.SubKeyNames())
    FormatKey(out, path.empty() ? sub : path + '\\' + sub, *key.SubKey(sub));
}

}  // namespace

std::unique_ptr<Key> ParseRegText(std::string_view text, ParseError* error) {
  if (text.size() > kMaxFileBytes) {
    if (error) *error = {0, "file too large"};
    return nullptr;
  }
  std::string converted;
  if (text.starts_with("\xEF\xBB\xBF")) {
    text.remove_prefix(3);
  } else if (text.starts_with("\xFF\xFE")) {
    auto w = FromUtf16Bytes(reinterpret_cast<const uint8_t*>(text.data()) + 2, text.size() - 2);
    converted = Utf16ToUtf8(w);
    text = converted;
  }
  // UTF-16 text without a mark would contain NULs in its ASCII characters, so it is rejected here
  // rather than misread.
  if (text.find('\0') != std::string_view::npos) {
    if (error) *error = {0, "binary data"};
    return nullptr;
  }
  return Parser(text, error).Run();
}

// The blank line after the header matches the export layout; Parser skips it.
std::string FormatRegText(const Key& root) {
  std::string out(kHeader);
  out += "\n\n";
  FormatKey(out, {}, root);
  return out;
}

}  // namespace tessaro::registry
