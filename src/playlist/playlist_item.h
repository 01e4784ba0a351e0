// One playlist entry.
#pragma once

#include <cstdint>
#include <string>

namespace tessaro {

struct TPlayListItem {
  // Fixed at creation, so the metadata thread may read them while it holds the entry.
  const std::string FilePath;  // as added: not normalised, may be relative
  const std::string name;      // file name without folder and last extension
  const std::string ext;       // the extension without its dot, letters as in the path

  // Touched only on the UI thread.
  bool played = false;     // started in the current pass
  bool mediainfo = false;  // duration filled in by the metadata thread
  int64_t duration = 0;    // 100-ns units; 0 until known

  TPlayListItem(std::string path, std::string displayName, std::string extension)
      : FilePath(std::move(path)), name(std::move(displayName)), ext(std::move(extension)) {}
};

}  // namespace tessaro
