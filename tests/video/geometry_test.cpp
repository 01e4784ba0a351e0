/*
 * Checks the geometry helpers against hand-worked numbers: where a picture lands in the window for
 * each display mode, when forced 16:9 warps a picture and by how much, the vertex strip the warp
 * is drawn with, and a display width derived from height and aspect.
 */
#include "video/geometry.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tessaro::video {
namespace {

TEST(PlacePicture, LetterboxesWithRoundingToNearestEven) {
  struct Case {
    int W, H;
    double aspect;
    TDisplayMode mode;
    TRect want;
  };
  // Bars come out equal on both sides (right is W minus left, bottom is H minus top). For example,
  // 16:9 in 800 x 800 is 450 rows high, so top is 175 and bottom 625; forced mode gives that same
  // rect for a 4:3 picture.
  const Case cases[] = {
      {1280, 720, 4.0 / 3, dmKeepAspectRatio, {160, 0, 1120, 720}},
      {800, 800, 16.0 / 9, dmKeepAspectRatio, {0, 175, 800, 625}},
      {1920, 1080, 4.0 / 3, dm16x9forced, {0, 0, 1920, 1080}},
      {800, 800, 4.0 / 3, dm16x9forced, {0, 175, 800, 625}},
      {101, 100, 1.0, dmFIll, {0, 0, 101, 100}},                   // left 0.5 -> 0
      {103, 100, 1.0, dmPartialCrop, {2, 0, 101, 100}},            // left 1.5 -> 2
      {400, 300, 16.0 / 9, dmKeepAspectRatio, {0, 38, 400, 262}},  // top 37.5 -> 38
      {640, 360, 0.0, dmKeepAspectRatio, {0, 0, 640, 360}},        // no aspect: the window's own
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.W << "x" << c.H << " aspect " << c.aspect);
    EXPECT_EQ(PlacePicture(c.W, c.H, c.aspect, c.mode), c.want);
  }
}

TEST(WarpFactor, OnlyForcedModeAndRatiosStrictlyBetweenBounds) {
  // 720 x 540 is 4:3, so the factor is (16/9 - 4/3) / 10, about 0.0444; ratios of exactly 1.6 or
  // 1.2, a ratio outside them, or a zero height give 0.
  EXPECT_NEAR(WarpFactor(720, 540, dm16x9forced), (16.0 / 9 - 4.0 / 3) / 10, 1e-12);
  EXPECT_NEAR(WarpFactor(720, 540, dm16x9forced), 0.0444, 1e-4);
  EXPECT_EQ(WarpFactor(1280, 800, dm16x9forced), 0);  // exactly 1.6
  EXPECT_EQ(WarpFactor(720, 600, dm16x9forced), 0);   // exactly 1.2
  EXPECT_EQ(WarpFactor(1920, 1080, dm16x9forced), 0);
  EXPECT_EQ(WarpFactor(720, 540, dmKeepAspectRatio), 0);
  EXPECT_EQ(WarpFactor(720, 0, dm16x9forced), 0);
}

TEST(BuildStrip, SpansTheTargetAndWarpsTowardTheNearerEdge) {
  const int W = 1920, H = 1080;
  const Strip flat = BuildStrip(W, H, 0);
  EXPECT_FLOAT_EQ(flat[0].x, -0.5f);
  EXPECT_FLOAT_EQ(flat[0].y, H - 0.5f);
  EXPECT_FLOAT_EQ(flat[0].v, 1.0f);
  EXPECT_FLOAT_EQ(flat[1].y, -0.5f);
  EXPECT_FLOAT_EQ(flat[1].v, 0.0f);
  EXPECT_NEAR(flat[359].x, W - 0.5f, 1e-3);
  // Unwarped, u follows x with its half-pixel offset undone, so it runs from 0 at the left edge to
  // 1 at the right.
  for (const StripVertex& v : flat) ASSERT_NEAR(v.u, (v.x + 0.5f) / W, 1e-6);

  const double k = WarpFactor(720, 540, dm16x9forced);
  const Strip warped = BuildStrip(W, H, k);
  // The expected shift is -k times the sine of the vertex index read as degrees.
  EXPECT_NEAR(warped[90].u, flat[90].u - k, 1e-6);    // sin 90 deg: the most shift, left half
  EXPECT_NEAR(warped[270].u, flat[270].u + k, 1e-6);  // sin 270 deg: right half, the other way
  EXPECT_NEAR(warped[180].u, flat[180].u, 1e-6);      // the centre stays
  EXPECT_EQ(warped[7].diffuse, 0xFFFFFFFFu);
}

TEST(DisplayWidth, FollowsHeightAndAspectWithoutDividingByZero) {
  // 576 * 16 / 9 = 1024; a zero denominator yields the last argument instead.
  EXPECT_EQ(DisplayWidth(576, 16, 9, 720), 1024);
  EXPECT_EQ(DisplayWidth(480, 4, 3, 720), 640);
  EXPECT_EQ(DisplayWidth(1, 5, 2, 9), 2);  // 2.5 ties to even
  EXPECT_EQ(DisplayWidth(3, 5, 2, 9), 8);  // 7.5 ties to even
  EXPECT_EQ(DisplayWidth(576, 16, 0, 720), 720);
  EXPECT_EQ(DisplayWidth(1080, 3000000000u, 1687500000u, 0), 1920) << "product past 32 bits";
}

}  // namespace
}  // namespace tessaro::video
