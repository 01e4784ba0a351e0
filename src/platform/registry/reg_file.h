// The settings tree and its text form, the .reg export format:
//
//   Windows Registry Editor Version 5.00
//
//   [HKEY_CURRENT_USER\Software\Classes\Tessaro.Video]
//   "Language"=dword:00000002
//   @="default value"
//   "Path"=hex(2):25,00,48,00,...,00,00
//
// Key and value names compare without regard to case and keep the spelling they were first
// written with. Data is kept as the raw bytes Windows stores (DWORDs little-endian, strings
// UTF-16LE with their terminating NUL), so values of types this program never writes survive a
// round trip untouched.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaro::registry {

enum class ValueType : uint32_t {
  None = 0,
  Sz = 1,
  ExpandSz = 2,
  Binary = 3,
  Dword = 4,
  MultiSz = 7,
  Qword = 11,
};

struct Value {
  ValueType type = ValueType::None;
  std::vector<uint8_t> data;

  static Value Dword(uint32_t v);
  static Value String(std::string_view utf8, ValueType type = ValueType::Sz);

  // The DWORD, or nothing when the value has another type or a wrong size.
  std::optional<uint32_t> AsDword() const;
  // The text of a REG_SZ or REG_EXPAND_SZ value (up to its first NUL), else nothing.
  std::optional<std::string> AsString() const;

  friend bool operator==(const Value&, const Value&) = default;
};

class Key {
 public:
  explicit Key(std::string name = {}) : name_(std::move(name)) {}

  const std::string& Name() const { return name_; }

  const Key* SubKey(std::string_view name) const;
  Key* SubKey(std::string_view name);
  // Creates the subkey when absent.
  Key& CreateSubKey(std::string_view name);
  bool DeleteSubKey(std::string_view name);
  std::vector<std::string> SubKeyNames() const;

  // "" names the key's default value ("@" in the file).
  const Value* GetValue(std::string_view name) const;
  void SetValue(std::string_view name, Value v);
  bool DeleteValue(std::string_view name);
  std::vector<std::string> ValueNames() const;
  bool HasValues() const { return !values_.empty(); }
  bool HasSubKeys() const { return !subkeys_.empty(); }

  // Walks a backslash-separated path; empty components are not allowed.
  const Key* Find(std::string_view path) const;
  Key* Find(std::string_view path);
  Key* CreatePath(std::string_view path);

 private:
  template <class T>
  struct Named {
    std::string name;
    T item;
  };
  std::string name_;
  // Keyed by the upper-cased name; the stored name keeps the original spelling.
  std::map<std::string, Named<Value>> values_;
  std::map<std::string, Named<std::unique_ptr<Key>>> subkeys_;

  friend std::string FormatRegText(const Key& root);
};

// Splits "A\B\C" into its components; nothing when a component is empty.
std::optional<std::vector<std::string_view>> SplitPath(std::string_view path);

struct ParseError {
  size_t line = 0;
  std::string message;
};

// Largest file and line the parser takes; anything larger counts as damage, not as settings.
inline constexpr size_t kMaxFileBytes = 64u << 20;
inline constexpr size_t kMaxLineBytes = 1u << 20;

// Parses a whole file. Accepts UTF-8 with or without a byte-order mark, UTF-16LE with a mark,
// and CRLF line ends. Anything it does not understand is an error: the caller treats the file as
// damaged rather than guessing.
std::unique_ptr<Key> ParseRegText(std::string_view text, ParseError* error);

std::string FormatRegText(const Key& root);

}  // namespace tessaro::registry
