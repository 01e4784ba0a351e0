/*
 * Table-driven check of ParseCommandLine, where each case gives argv with the program name first,
 * the expected result, the paths kept and the actions in order. The cases pin down that an empty
 * argv or a lone program name yields false. They also pin down which spellings count as switches,
 * that a signed number may follow TOP or LEFT and an out-of-range one drops the action, and that
 * blank arguments vanish while paths are trimmed and kept in order.
 */
#include <gtest/gtest.h>

#include "system/command_line.h"

namespace tessaro {
namespace {

using Kind = CommandLineAction::Kind;

TEST(CommandLine, Grammar) {
  struct Case {
    std::vector<std::string> args;
    bool result;
    std::vector<std::string> paths;
    std::vector<CommandLineAction> actions;
  } cases[] = {
      {{"tessaro"}, false, {}, {}},
      {{}, false, {}, {}},
      {{"tessaro", "-fullscreen"}, true, {}, {{Kind::ToggleFullScreen}}},
      {{"tessaro", "-FULL-SCREEN"}, true, {}, {}},  // a switch, but without "-FULLSCREEN"
      {{"tessaro", "/FULLSCREEN"}, true, {"/FULLSCREEN"}, {}},  // "/" starts paths here
      {{"tessaro", "-TOP120"}, true, {}, {{Kind::SetTop, 120}}},
      {{"tessaro", "-top=120", "-TOP"}, true, {}, {}},
      {{"tessaro", "-LEFT-40"}, true, {}, {{Kind::SetLeft, -40}}},
      {{"tessaro", "-left+7"}, true, {}, {{Kind::SetLeft, 7}}},
      {{"tessaro", "-LEFT99999999999"}, true, {}, {}},  // out of range
      {{"tessaro", "-FULLSCREEN-TOP5"}, true, {}, {{Kind::ToggleFullScreen}}},
      {{"tessaro", "-install"}, true, {}, {{Kind::Install}}},
      {{"tessaro", "-regrepair"}, true, {}, {}},
      {{"tessaro", "  \t", ""}, true, {}, {}},
      {{"tessaro", " /Фильмы/Кино.MKV \r\n", "-TOP5", "b.mp3"},
       true,
       {"/Фильмы/Кино.MKV", "b.mp3"},
       {{Kind::SetTop, 5}}},
      {{"tessaro", "-LEFT10", "-FULLSCREEN", "-TOP-3"},
       true,
       {},
       {{Kind::SetLeft, 10}, {Kind::ToggleFullScreen}, {Kind::SetTop, -3}}},
  };
  for (const auto& c : cases) {
    std::string label;
    // Bracketing each argument keeps blank and padded arguments visible in a failure message.
    for (const auto& a : c.args) label += "[" + a + "]";
    ParsedCommandLine p = ParseCommandLine(c.args);
    EXPECT_EQ(p.result, c.result) << label;
    EXPECT_EQ(p.paths, c.paths) << label;
    EXPECT_EQ(p.actions, c.actions) << label;
  }
}

}  // namespace
}  // namespace tessaro
