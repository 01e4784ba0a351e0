#include <gtest/gtest.h>

#include <fstream>

#include "system/settings.h"
#include "platform/registry/registry.h"
#include "support/temp_config.h"
#include "system/class_keys.h"

namespace tessaro {
namespace {

using testing::TempConfigHome;

TEST(Settings, FirstStartKeepsEveryDefault) {
  TempConfigHome home;
  struct Case {
    const char* name;
    bool audio;
    int32_t def;
  } cases[] = {{"Language", false, 0}, {"Fill", false, 0},    {"StayOnTop", false, 0},
               {"HQ", false, 0},       {"EQ0", true, 100},    {"EQ9", true, 100},
               {"EQON", true, 0},      {"Volume", true, 100}, {"AMP", true, 0}};
  for (const auto& c : cases) {
    int32_t v = c.def;
    EXPECT_FALSE(ReadSetting(c.name, v, c.audio)) << c.name;  // no key: false even for 100
    EXPECT_EQ(v, c.def) << c.name;
  }
  int32_t x = 5, y = 5;
  EXPECT_FALSE(ReadLastPosition(x, y));
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 0);
}

TEST(Settings, WriteThenReadAndKeysAreIndependent) {
  TempConfigHome home;
  WriteSetting("Volume", 37, true);
  WriteSetting("EQ3", 150, true);
  int32_t v = 100;
  EXPECT_TRUE(ReadSetting("Volume", v, true));
  EXPECT_EQ(v, 37);
  v = 100;
  EXPECT_TRUE(ReadSetting("EQ4", v, true));  // key exists, value absent: default, true
  EXPECT_EQ(v, 100);
  v = 0;
  EXPECT_FALSE(ReadSetting("Volume", v, false));  // video key still absent
  EXPECT_EQ(v, 0);

  WriteSetting("Fill", 3, false);
  WriteSetting("HQ", -1, false);
  v = 0;
  EXPECT_TRUE(ReadSetting("fill", v, false));
  EXPECT_EQ(v, 3);
  EXPECT_TRUE(ReadSetting("HQ", v, false));
  EXPECT_EQ(v, -1);
  WriteSetting("Fill", 0, false);
  v = 1;
  EXPECT_FALSE(ReadSetting("Fill", v, false));  // a stored 0 reads as false
  EXPECT_EQ(v, 0);

  // The file stays a readable .reg text with the values under their exact names.
  std::ifstream in(home.RegistryFile());
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("[HKEY_CURRENT_USER\\Software\\Classes\\Tessaro.Audio]\n"
                      "\"EQ3\"=dword:00000096\n\"Volume\"=dword:00000025\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\"HQ\"=dword:ffffffff\n"), std::string::npos) << text;
}

TEST(Settings, ValueOfAnotherTypeReadsAsAbsent) {
  TempConfigHome home;
  registry::Store::CurrentUser().SetValue(kAudioClassKey, "Volume", registry::Value::String("80"));
  int32_t v = 100;
  EXPECT_TRUE(ReadSetting("Volume", v, true));
  EXPECT_EQ(v, 100);
}

TEST(Settings, DamagedFileGivesDefaultsAndIsThenReplaced) {
  TempConfigHome home;
  std::filesystem::create_directories(home.RegistryFile().parent_path());
  std::ofstream(home.RegistryFile())
      << "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\X\n";
  ::testing::internal::CaptureStderr();
  int32_t v = 100;
  EXPECT_FALSE(ReadSetting("Volume", v, true));
  EXPECT_EQ(v, 100);
  WriteSetting("Volume", 50, true);
  ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(ReadSetting("Volume", v, true));
  EXPECT_EQ(v, 50);
}

TEST(Settings, LastPosition) {
  struct Case {
    std::optional<int32_t> x, y;
    bool result;
  } cases[] = {
      {-100, 100, false},  // adds up to 0: no position
      {0, 0, false},      {std::nullopt, 300, true}, {-5, std::nullopt, true},
      {200, 150, true},   {INT32_MAX, 1, true},  // must not overflow into a false result
  };
  for (const auto& c : cases) {
    TempConfigHome home;
    if (c.x) WriteSetting("LastX", *c.x, false);
    if (c.y) WriteSetting("LastY", *c.y, false);
    if (!c.x && !c.y) WriteSetting("Fill", 1, false);
    int32_t x = 1, y = 1;
    EXPECT_EQ(ReadLastPosition(x, y), c.result);
    EXPECT_EQ(x, c.x.value_or(0));
    EXPECT_EQ(y, c.y.value_or(0));
  }
}

TEST(Settings, StartupPlacement) {
  // Two monitors side by side: primary 1920x1080 at the origin, a second 1280x1024 to its left.
  const ScreenRect primary{0, 0, 1920, 1080};
  const ScreenRect desktop{-1280, 0, 1920, 1080};
  const ScreenPoint centred{1920 / 2 - 885 / 2, 1080 / 2 - 589 / 2};
  struct Case {
    std::optional<ScreenPoint> stored;
    ScreenPoint expected;
  } cases[] = {
      {ScreenPoint{100, 200}, {100, 200}},
      {ScreenPoint{-1000, 300}, {-1000, 300}},  // on the second monitor
      {ScreenPoint{300, 5}, {300, 20}},         // top raised to 20
      {ScreenPoint{-1280, 0}, {-1280, 20}},     // left/top edges inclusive
      {ScreenPoint{1920, 300}, centred},        // right edge exclusive
      {ScreenPoint{300, 1080}, centred},        // bottom edge exclusive
      {ScreenPoint{5000, 300}, centred},        // a monitor that is gone
      {std::nullopt, centred},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StartupWindowPosition(c.stored, 885, 589, desktop, primary), c.expected)
        << (c.stored ? c.stored->x : -1) << "," << (c.stored ? c.stored->y : -1);
  }
  EXPECT_EQ(StartupWindowPosition(std::nullopt, 885, 589, desktop, primary),
            (ScreenPoint{518, 246}));
  // Halvings round toward zero, also for a window larger than the monitor.
  EXPECT_EQ(StartupWindowPosition(std::nullopt, 2001, 1101, primary, primary),
            (ScreenPoint{-40, -10}));
}

}  // namespace
}  // namespace tessaro
