// The picture-adjustment fragment shader: its uniforms, initial values, GLSL sources and a CPU
// reference of its arithmetic, one function per step.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

namespace tessaro::video {

// Constant registers c3..c8 and the uniform that stands for each.
inline constexpr int kFirstConstant = 3;
inline constexpr int kLastConstant = 8;
inline constexpr std::array<const char*, 6> kConstantNames = {
    "Brightness", "Contrast", "Hue", "Saturation", "Vibrance", "sharp_strength"};
const char* ConstantName(int idx);  // nullptr outside 3..8

// c0: the sharpening tap distance in texture coordinates.
inline constexpr float kTapDistance = 1.0f / 600.0f;

struct PSConstantSlot {
  float value = 0;
  int count = 0;  // 1 once the value is to be uploaded; 0 while never set (the uniform reads 0)
};

// Values of c3..c8 as an adjustment starts: brightness, contrast and hue 0, saturation 1, vibrance
// and sharpening never set.
std::array<PSConstantSlot, 6> InitialConstants();

// The adjustment pass would return every 8-bit picture unchanged with these constants (no
// brightness, contrast or hue change, saturation 1, no positive vibrance or sharpening), so it
// can be left out. NaN counts as a change.
bool AdjustIsNeutral(const std::array<PSConstantSlot, 6>& constants);

enum class GlslVariant {
  k120,  // GLSL 1.20 on desktop compatibility contexts, GLSL ES 1.00 on OpenGL ES 2
  k330,  // GLSL 3.30 core
};

// Sources of the adjustment pass; `es` picks the GLSL ES 1.00 header for the 1.20 variant.
std::string AdjustVertexShader(GlslVariant v, bool es);
std::string AdjustFragmentShader(GlslVariant v, bool es);

// The YCbCr coding of NV12 frames, as the stream's type tags it.
enum class YuvMatrixId : uint8_t { kUntagged, kBt601, kBt709, kSmpte240m, kBt2020 };
struct YuvColour {
  YuvMatrixId matrix = YuvMatrixId::kUntagged;
  bool fullRange = false;  // luma 0-255 rather than 16-235
};
// An untagged picture is BT.709 above 576 lines and BT.601 up to them, as the decoder's own RGB
// conversion assumes.
YuvMatrixId ResolveMatrix(YuvMatrixId m, int height);

// YCbCr to RGB: rgb = m * ((y, cb, cr) - offset), m column-major, values in 0..1.
struct YuvMatrix {
  std::array<float, 9> m;
  std::array<float, 3> offset;
};
YuvMatrix YuvToRgbMatrix(const YuvColour& c, int height);

// Sources of the pass that places the frame into the window-sized texture: NV12 from a luma and
// a two-channel chroma texture, or 32-bit RGB stored B, G, R, X in memory.
std::string PlaceVertexShader(GlslVariant v, bool es);
std::string PlaceFragmentShader(GlslVariant v, bool es, bool nv12);

// ---- CPU reference (single precision, as the shader computes) ----

struct Rgba {
  float r = 0, g = 0, b = 0, a = 0;
};

struct AdjustParams {
  float brightness = 0, contrast = 0, hue = 0, saturation = 1, vibrance = 0, sharp_strength = 0;
  float tap = kTapDistance;
};

float Luma(const Rgba& c);  // BT.709 weights
// Step 1: centre sample and the four rotated-grid taps in.
Rgba Sharpen(const Rgba& centre, const std::array<Rgba, 4>& taps, float sharp_strength);
// Offsets of the four taps in units of the tap distance.
inline constexpr std::array<std::array<float, 2>, 4> kTapOffsets = {
    {{0.24f, -0.72f}, {-0.72f, -0.24f}, {0.72f, 0.24f}, {-0.24f, 0.72f}}};
// Step 2: rotation by `hue` degrees about the grey axis; alpha kept.
Rgba RotateHue(const Rgba& p, float hue);
// Step 3.
Rgba BrightnessContrast(const Rgba& c, float brightness, float contrast);
// Step 4: alpha taken from `alpha`.
Rgba Saturate(const Rgba& q, float saturation, float alpha);
// Step 5: only for vibrance > 0.
Rgba Vibrance(const Rgba& s, float vibrance);

// The whole pass at texture coordinate (u, v), `sample` returning the filtered texture there.
using Sampler = std::function<Rgba(float u, float v)>;
Rgba Adjust(const Sampler& sample, float u, float v, const AdjustParams& p);

// Colour of an NV12 pixel of a picture `height` lines high as the placing pass computes it.
Rgba YuvToRgb(uint8_t y, uint8_t cb, uint8_t cr, const YuvColour& c, int height);
// The same for limited range, BT.709 or BT.601.
Rgba YuvToRgb(uint8_t y, uint8_t cb, uint8_t cr, bool bt709);

}  // namespace tessaro::video
