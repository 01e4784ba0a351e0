// The grabber on real files: its pictures are judged against frames the ffmpeg tool decodes at
// the key frame a request should land on, its memory by the process's resident size.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QObject>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "engine/event_pump.h"
#include "engine/player_messages.h"
#include "preview/previewer.h"
#include "support/fixtures.h"
#include "support/wait.h"

#if defined(TESSARO_TEST_ASAN) || defined(TESSARO_TEST_TSAN)
// From the sanitizer runtime (its header does not come with every compiler).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace tessaro::preview {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::LimitMs;
using test::PumpUntil;

// What the main window does with WM_PREVIEW_READY: take the grabber's newest picture.
class Owner final : public QObject {
 public:
  TBMPOut* grabber = nullptr;
  int messages = 0;
  int taken = 0;  // messages that found a picture
  QImage last;

 protected:
  bool event(QEvent* e) override {
    if (e->type() != TMessageEvent::EventType()) return QObject::event(e);
    if (static_cast<TMessageEvent*>(e)->Msg != WM_PREVIEW_READY) return true;
    ++messages;
    if (grabber) {
      QImage b = grabber->TakeBitmap();
      if (!b.isNull()) {
        ++taken;
        last = b;
      }
    }
    return true;
  }
};

struct Grab {
  Owner owner;
  std::unique_ptr<TBMPOut> grabber;

  explicit Grab(const fs::path& file, double scale = 1.0) {
    grabber = std::make_unique<TBMPOut>(file.string(), &owner, TESSARO_FILTERS_DIR, scale);
    owner.grabber = grabber.get();
  }
  // Until the worker waits with nothing to do and its messages have arrived.
  bool Settle() {
    return PumpUntil(
        [&] { return grabber->Idle() && owner.messages >= grabber->Pictures(); },
        std::chrono::milliseconds(LimitMs(15000)));
  }
  QImage Request(int32_t pos) {
    owner.last = QImage();
    grabber->make(pos);
    EXPECT_TRUE(Settle()) << pos;
    return owner.last;
  }
};

// The frame at `seconds` as the ffmpeg tool decodes and scales it, top-down.
QImage FfmpegFrame(const fs::path& file, double seconds, QSize size) {
  const std::string cmd = "ffmpeg -nostdin -v error -ss " + std::to_string(seconds) + " -i '" +
                          file.string() + "' -frames:v 1 -vf scale=" +
                          std::to_string(size.width()) + ":" + std::to_string(size.height()) +
                          ":flags=bilinear -f rawvideo -pix_fmt rgb24 -";
  QImage img(size, QImage::Format_RGB888);
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return {};
  bool ok = true;
  for (int y = 0; y < size.height() && ok; ++y)
    ok = std::fread(img.scanLine(y), 3, size_t(size.width()), p) == size_t(size.width());
  pclose(p);
  return ok ? img : QImage();
}

// Mean absolute difference per colour channel, 0 ... 255.
double Difference(const QImage& a, const QImage& b) {
  QImage x = a.convertToFormat(QImage::Format_RGB888);
  QImage y = b.convertToFormat(QImage::Format_RGB888);
  if (x.size() != y.size() || x.isNull()) return 255;
  double sum = 0;
  for (int row = 0; row < x.height(); ++row) {
    const uchar* p = x.constScanLine(row);
    const uchar* q = y.constScanLine(row);
    for (int i = 0; i < x.width() * 3; ++i) sum += std::abs(int(p[i]) - int(q[i]));
  }
  return sum / (double(x.width()) * x.height() * 3);
}

// The picture shows the key frame at `keySecond` of the fixtures (one a second, each a quarter
// turn of hue from the next): close to ffmpeg's decode of it, far from its neighbours'. The two
// scalers differ on fine detail (about 6 here); neighbouring key frames differ by 85 or more.
constexpr double kSameFrame = 20;
constexpr double kOtherFrame = 50;

void ExpectKeyFrame(const QImage& picture, const fs::path& file, int keySecond,
                    const char* what) {
  ASSERT_FALSE(picture.isNull()) << what;
  const QSize size = picture.size();
  EXPECT_LT(Difference(picture, FfmpegFrame(file, keySecond, size)), kSameFrame) << what;
  for (int other : {keySecond - 1, keySecond + 1}) {
    if (other < 0 || other > 5) continue;
    EXPECT_GT(Difference(picture, FfmpegFrame(file, other, size)), kOtherFrame)
        << what << ": looks like the key frame at " << other << " s";
  }
}

TEST(Grabber, FirstPictureIsTheStartAt180PixelsWide) {
  struct Case {
    const char* fixture;
    int height;
  };
  for (const Case& c : {Case{"preview_16x9.mkv", 101}, Case{"preview_4x3.mkv", 134},
                        Case{"preview_235.mkv", 76}}) {
    const fs::path file = testing::Fixture(c.fixture);
    Grab g(file);
    ASSERT_TRUE(g.Settle()) << c.fixture;
    EXPECT_EQ(g.owner.taken, 1) << c.fixture;
    EXPECT_EQ(g.owner.last.size(), QSize(180, c.height)) << c.fixture;
    EXPECT_EQ(g.grabber->Lengths(), 6000) << c.fixture;
    EXPECT_FALSE(g.grabber->FramedTime()) << c.fixture;
    ExpectKeyFrame(g.owner.last, file, 0, c.fixture);
  }
}

TEST(Grabber, RequestShowsTheKeyFrameAtOrBeforeItsPosition) {
  const fs::path file = testing::Fixture("preview_16x9.mkv");
  Grab g(file);
  ASSERT_TRUE(g.Settle());
  const int32_t lengths = g.grabber->Lengths();
  struct Case {
    const char* name;
    int32_t pos;
    int keySecond;
  };
  const Case cases[] = {
      {"inside a group", 2600, 2},
      {"on a key frame", 3000, 3},
      {"backwards", 1999, 1},
      {"below the start: 0", -5000, 0},
      {"the length itself", lengths, 5},
      {"beyond the end: the length - 1", lengths + 5000, 5},
  };
  for (const Case& c : cases) ExpectKeyFrame(g.Request(c.pos), file, c.keySecond, c.name);
  EXPECT_FALSE(g.grabber->Ended());
}

TEST(Grabber, BurstDuringAGrabEndsOnTheLastPosition) {
  const fs::path file = testing::Fixture("preview_16x9.mkv");
  Grab g(file);
  ASSERT_TRUE(g.Settle());
  const int64_t before = g.grabber->Grabs();
  g.grabber->make(1000);
  ASSERT_TRUE(test::WaitFor([&] { return g.grabber->Grabs() > before; }, LimitMs(5000) * 1ms));
  for (int i = 0; i < 199; ++i) g.grabber->make((i * 337) % 6000);
  g.grabber->make(4300);
  ASSERT_TRUE(g.Settle());
  // The grab in flight, then one for the newest pending request: never one per request.
  EXPECT_LE(g.grabber->Grabs() - before, 2);
  EXPECT_LE(g.grabber->Pictures(), 1 + g.grabber->Grabs());
  ExpectKeyFrame(g.owner.last, file, 4, "after the burst");
}

TEST(Grabber, TwoPicturesBeforeTheFirstMessageHandOverTheNewestOnce) {
  const fs::path file = testing::Fixture("preview_16x9.mkv");
  Grab g(file);
  ASSERT_TRUE(g.Settle());
  const int taken = g.owner.taken;
  // The owner handles no message while both grabs finish.
  for (int32_t pos : {1000, 3000}) {
    const int64_t pictures = g.grabber->Pictures();
    g.grabber->make(pos);
    ASSERT_TRUE(test::WaitFor(
        [&] { return g.grabber->Idle() && g.grabber->Pictures() > pictures; },
        LimitMs(5000) * 1ms));
  }
  ASSERT_TRUE(g.Settle());
  EXPECT_EQ(g.owner.taken, taken + 1) << "the second message finds nothing left";
  EXPECT_TRUE(g.grabber->TakeBitmap().isNull());
  ExpectKeyFrame(g.owner.last, file, 3, "the newest");
}

TEST(Grabber, DevicePixelPictureForAScaleFactor) {
  const fs::path file = testing::Fixture("preview_16x9.mkv");
  Grab g(file, 2.0);
  ASSERT_TRUE(g.Settle());
  QImage img = g.Request(2000);
  EXPECT_EQ(img.size(), QSize(360, 202));
  EXPECT_EQ(img.deviceIndependentSize(), QSizeF(180, 101));
  ExpectKeyFrame(img, file, 2, "at twice the pixels");
}

TEST(Grabber, KillDuringAGrabReturnsPromptlyAndEndsIt) {
  const fs::path file = testing::Fixture("h264_1080p.mkv");
  Grab g(file);
  ASSERT_TRUE(g.Settle());
  g.grabber->make(6000);
  ASSERT_TRUE(test::WaitFor([&] { return g.grabber->Grabs() == 1; }, LimitMs(5000) * 1ms));
  QElapsedTimer t;
  t.start();
  g.grabber->kill();
  EXPECT_LT(t.elapsed(), LimitMs(1000));
  EXPECT_TRUE(g.grabber->Ended());
  // Whatever the grab posted has been posted: its message may still come, and finds at most
  // that picture. Nothing is asked of a grabber that has ended.
  const int64_t pictures = g.grabber->Pictures();
  g.grabber->make(1000);
  QCoreApplication::processEvents();
  EXPECT_EQ(g.owner.messages, pictures);
  EXPECT_EQ(g.grabber->Grabs(), 1);
  g.grabber->kill();  // a second kill is harmless
}

TEST(Grabber, NothingToGrabEndsTheWorkerWithoutAMessage) {
  for (const char* fixture : {"text.mkv", "tone.mp3"}) {
    Grab g(testing::Fixture(fixture));
    ASSERT_TRUE(test::WaitFor([&] { return g.grabber->Ended(); }, LimitMs(10000) * 1ms))
        << fixture;
    g.grabber->make(1000);  // ignored
    QCoreApplication::processEvents();
    EXPECT_EQ(g.owner.messages, 0) << fixture;
    EXPECT_EQ(g.grabber->Pictures(), 0) << fixture;
  }
  Grab missing(fs::path("/nonexistent/clip.mkv"));
  EXPECT_TRUE(test::WaitFor([&] { return missing.grabber->Ended(); }, LimitMs(10000) * 1ms));
}

TEST(Grabber, DamagedStreamCostsOnlyThatRequest) {
  // The file's middle third is overwritten; its start is intact.
  const fs::path damaged = testing::Fixture("damaged.mkv");
  Grab g(damaged);
  ASSERT_TRUE(g.Settle());
  for (int32_t pos : {1000, 1200, 800}) g.Request(pos);
  EXPECT_FALSE(g.grabber->Ended());
  QImage start = g.Request(0);
  ASSERT_FALSE(start.isNull());
  EXPECT_LT(Difference(start, FfmpegFrame(testing::Fixture("h264_aac.mkv"), 0, start.size())),
            kSameFrame);
}

// The process's resident size; under a sanitizer, whose quarantine and history keep memory
// resident on purpose, the heap still allocated instead.
int64_t MemoryInUse() {
#if defined(TESSARO_TEST_ASAN) || defined(TESSARO_TEST_TSAN)
  return static_cast<int64_t>(__sanitizer_get_current_allocated_bytes());
#else
  std::ifstream statm("/proc/self/statm");
  int64_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident * sysconf(_SC_PAGESIZE);
#endif
}

TEST(Grabber, MemoryStaysFlatOverManyRequests) {
  const fs::path file = testing::Fixture("preview_16x9.mkv");
  Grab g(file);
  ASSERT_TRUE(g.Settle());
  auto requests = [&](int from, int to) {
    for (int i = from; i < to; ++i) {
      g.grabber->make((i * 611) % 6000);
      // Half the pictures are never taken: the grabber keeps only the newest.
      if (i % 2 == 0) {
        ASSERT_TRUE(g.Settle()) << i;
      } else {
        ASSERT_TRUE(test::WaitFor([&] { return g.grabber->Idle(); }, LimitMs(5000) * 1ms));
      }
    }
  };
  // ThreadSanitizer makes each grab's thread starts slow; it looks for races, the other builds
  // for growth.
  const int many = test::kThreadSanitizer ? 200 : 1000;
  requests(0, 10);
  const int64_t after10 = MemoryInUse();
  requests(10, many);
  ASSERT_TRUE(g.Settle());
  const int64_t afterMany = MemoryInUse();
  EXPECT_GE(g.grabber->Grabs(), many);
  // Keeping every picture would add 54 KB a request (53 MB over a thousand).
  EXPECT_LT(afterMany - after10, 8 << 20)
      << "after 10: " << after10 / 1024 << " KB, after " << many << ": " << afterMany / 1024
      << " KB";
}

}  // namespace
}  // namespace tessaro::preview
