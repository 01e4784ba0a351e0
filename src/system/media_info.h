// The media-information library (libmediainfo), bound at run time through its plain C interface
// with wide-character strings. The playlist reads durations with it and the file-information
// window its text report; a missing library means neither, without a message.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tessaro {

// The entry points of one loaded library. Delete is optional: older builds lack it, and a
// handle that cannot be deleted is simply kept.
struct TMediaInfoApi {
  void* (*New)() = nullptr;
  size_t (*Open)(void* handle, const wchar_t* file) = nullptr;
  const wchar_t* (*Get)(void* handle, int streamKind, size_t streamNumber,
                        const wchar_t* parameter, int infoKind, int searchKind) = nullptr;
  const wchar_t* (*Inform)(void* handle, size_t reserved) = nullptr;
  void (*Close)(void* handle) = nullptr;
  void (*Delete)(void* handle) = nullptr;
};

// Loads the library file at `path` (once per path for the life of the process; it is never
// unloaded) and returns its entry points when all five used functions are present, else
// nullptr. Safe to call from any thread.
const TMediaInfoApi* LoadMediaInfo(const std::string& path);

// One library handle. Not shared between threads; each user makes its own.
class TMediaInfo {
 public:
  explicit TMediaInfo(const TMediaInfoApi& api);
  ~TMediaInfo();
  TMediaInfo(const TMediaInfo&) = delete;
  TMediaInfo& operator=(const TMediaInfo&) = delete;

  bool Valid() const { return handle_ != nullptr; }
  // Opens and analyses the file (a UTF-8 path); false when the library cannot read it.
  bool Open(const std::string& path);
  void Close();
  // The general stream's duration, or nothing when the file has none the library can tell.
  std::optional<int64_t> DurationUnits();
  // The library's default text report of the open file, in UTF-8.
  std::string Inform();

 private:
  const TMediaInfoApi& api_;
  void* handle_ = nullptr;
};

// The library's duration text (milliseconds, possibly with a fraction) in 100-ns units; the
// decimal point is always ".", whatever the locale. Nothing for an empty or malformed text or a
// duration that is not positive.
std::optional<int64_t> ParseDurationMs(std::wstring_view text);

}  // namespace tessaro
