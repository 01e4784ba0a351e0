/*
 * Turns the program's argument list into a ParsedCommandLine. Each entry after the first is
 * trimmed, then either kept as a path or matched against the four switch names, and -TOP and -LEFT
 * read a signed integer from the rest of the entry. The helpers Trim and ParseInt keep no state.
 */
#include "system/command_line.h"

#include <charconv>
#include <optional>
#include <string_view>

#include "platform/common/text.h"

namespace tessaro {
namespace {

// Drops every byte at or below the space from both ends, so tabs, line ends and other control
// characters go too. Bytes of multibyte UTF-8 characters are above 0x7F and stay.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
  return s;
}

// Optional sign and decimal digits filling the whole text, within the 32-bit range.
std::optional<int32_t> ParseInt(std::string_view s) {
  // from_chars accepts a leading '-' but not '+', so a '+' is removed here by hand; "+-5" is then
  // refused rather than read as -5.
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    if (!s.empty() && s.front() == '-') return std::nullopt;
  }
  if (s.empty()) return std::nullopt;
  int32_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

ParsedCommandLine ParseCommandLine(const std::vector<std::string>& args) {
  ParsedCommandLine out;
  if (args.size() < 2) return out;
  out.result = true;
  using Kind = CommandLineAction::Kind;
  for (size_t i = 1; i < args.size(); ++i) {
    std::string_view arg = Trim(args[i]);
    if (arg.empty()) continue;
    // Only "-" starts a switch: "/" begins every absolute path here.
    if (arg.front() != '-') {
      out.paths.emplace_back(arg);
      continue;
    }
    const std::string upper = UpperUtf8(arg);
    // Matching uses find rather than a prefix test, so "--fullscreen" matches as well, and the
    // order of these tests decides an entry that names two switches.
    if (upper.find("-FULLSCREEN") != std::string::npos) {
      out.actions.push_back({Kind::ToggleFullScreen});
    } else if (upper.find("-INSTALL") != std::string::npos) {
      out.actions.push_back({Kind::Install});
    } else if (upper.find("-TOP") != std::string::npos) {
      // For "-TOP7" the text after the four characters is "7". The offset counts from the entry's
      // start, so "--TOP7" leaves "P7" and adds no action.
      if (auto v = ParseInt(arg.size() > 4 ? arg.substr(4) : std::string_view()))
        out.actions.push_back({Kind::SetTop, *v});
    } else if (upper.find("-LEFT") != std::string::npos) {
      if (auto v = ParseInt(arg.size() > 5 ? arg.substr(5) : std::string_view()))
        out.actions.push_back({Kind::SetLeft, *v});
    }
  }
  return out;
}

}  // namespace tessaro
