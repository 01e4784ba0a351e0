// The command-line grammar shared by a first start and a hand-over from a second start: paths of
// files, folders and playlists, and the switches -FULLSCREEN, -INSTALL, -TOP<n>, -LEFT<n>.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tessaro {

struct CommandLineAction {
  enum class Kind { ToggleFullScreen, Install, SetTop, SetLeft };
  Kind kind;
  int32_t value = 0;  // the edge for SetTop and SetLeft
  friend bool operator==(const CommandLineAction&, const CommandLineAction&) = default;
};

struct ParsedCommandLine {
  // True when the list carried at least one entry besides the program path; only then are the
  // paths handed to the playlist (which replaces its contents, even with an empty list).
  bool result = false;
  std::vector<std::string> paths;
  std::vector<CommandLineAction> actions;  // in command-line order
};

// `args` starts with the program path. Each further entry is trimmed of blanks and control
// characters and skipped when empty. An entry starting with "-" is a switch: upper-cased,
// the first of "-FULLSCREEN", "-INSTALL", "-TOP", "-LEFT" it contains decides its effect, and a
// switch containing none of them is ignored. -TOP takes the integer formed by the entry's
// characters from the 5th on, -LEFT from the 6th on; when they do not form one, the edge stays.
// Any other entry is a path, kept with its letters unchanged; "/" starts absolute paths on this
// platform, so it does not introduce switches.
ParsedCommandLine ParseCommandLine(const std::vector<std::string>& args);

}  // namespace tessaro
