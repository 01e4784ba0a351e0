/*
 * Holds the colour adjustment twice: as GLSL sources and as CPU functions that follow the fragment
 * shader step by step. The steps run in order: sharpen, hue rotation, brightness and contrast,
 * saturation, vibrance. It also has the "place" shaders, which turn an NV12 or BGR frame into RGB,
 * and the YUV-to-RGB matrix those shaders use. Each shader body is written once and prefixed by
 * Header for GLSL 330 core, desktop 120 or ES 100.
 */
#include "video/adjust.h"

#include <algorithm>
#include <cmath>

namespace tessaro::video {

const char* ConstantName(int idx) {
  // Outside kFirstConstant..kLastConstant the result is nullptr. Inside, the index is shifted to
  // start at 0 in kConstantNames.
  if (idx < kFirstConstant || idx > kLastConstant) return nullptr;
  return kConstantNames[idx - kFirstConstant];
}

std::array<PSConstantSlot, 6> InitialConstants() {
  // Six slots: the first four are set, to 0, 0, 0 and 1; the last two are unset.
  return {{{0.0f, 1}, {0.0f, 1}, {0.0f, 1}, {1.0f, 1}, {0.0f, 0}, {0.0f, 0}}};
}

bool AdjustIsNeutral(const std::array<PSConstantSlot, 6>& c) {
  // A slot never set reads 0 in the shader. Only an exact 0 hue gives the identity rotation:
  // other multiples of 360 leave a rounding residue in the sine.
  auto value = [&](size_t i) { return c[i].count ? c[i].value : 0.0f; };
  // !(x > 0) accepts 0, negatives and NaN for the last two slots, because the shader acts on those
  // only when they are positive.
  return value(0) == 0 && value(1) == 0 && value(2) == 0 && value(3) == 1 &&
         !(value(4) > 0) && !(value(5) > 0);
}

namespace {

// The arithmetic is written once; the headers map the few words that differ between variants.
constexpr const char* kAdjustBody = R"(
uniform sampler2D S0;
uniform vec2 p1;
uniform float Brightness;
uniform float Contrast;
uniform float Saturation;
uniform float Vibrance;
uniform float sharp_strength;
VARYING_IN vec2 uv;
FLAT_IN vec3 hue;  // a, b, m of the rotation, the same for every pixel

const vec3 kLuma = vec3(0.212599993, 0.715200007, 0.0722000003);

void main() {
  vec4 c = TEX(S0, uv);
  vec4 p = c;
  // The taps are only fetched when they can matter: zero or negative strength leaves P = C.
  if (sharp_strength > 0.0) {
    vec4 taps = TEX(S0, uv + p1 * vec2(0.24, -0.72)) + TEX(S0, uv + p1 * vec2(-0.72, -0.24)) +
                TEX(S0, uv + p1 * vec2(0.72, 0.24)) + TEX(S0, uv + p1 * vec2(-0.24, 0.72));
    vec4 d = c - 0.25 * taps;
    p = c + vec4(sharp_strength * dot(d.rgb, vec3(0.325278014, 1.09425604, 0.110466003)));
  }
  float a = hue.x, b = hue.y, m = hue.z;
  vec3 rgb = vec3(m * p.r + a * p.g + b * p.b, b * p.r + m * p.g + a * p.b,
                  a * p.r + b * p.g + m * p.b);

  vec3 q = (rgb - 0.5) * (1.0 + Contrast) + Brightness + 0.5;

  vec4 o = vec4(Saturation * q + (1.0 - Saturation) * dot(q, kLuma), p.a);

  if (Vibrance > 0.0) {
    float spread = max(o.r, max(o.g, o.b)) - min(o.r, min(o.g, o.b));
    float f = 1.0 + Vibrance * (1.0 - spread);
    o = f * o + (1.0 - f) * dot(o.rgb, kLuma);
  }
  FRAG_OUT = o;
}
)";

// Positions come in target pixels with the half-pixel offset of integer pixel centres; adding it
// back puts texel centres on GL's half-integer pixel centres. The hue rotation depends on its
// uniform alone, so its coefficients are worked out per vertex rather than per pixel.
constexpr const char* kAdjustVertexBody = R"(
uniform vec2 target;
uniform float Hue;
ATTRIBUTE vec4 position;
ATTRIBUTE vec2 texcoord;
VARYING_OUT vec2 uv;
FLAT_OUT vec3 hue;
void main() {
  vec2 p = (position.xy + 0.5) / target;
  gl_Position = vec4(p.x * 2.0 - 1.0, 1.0 - p.y * 2.0, 0.0, 1.0);
  uv = texcoord;
  float theta = 6.28318548 * fract(Hue * 0.00138888892 + 0.5) - 3.14159274;
  float s = sin(theta) * 0.57735002;
  float c = cos(theta);
  hue = vec3(2.0 * (s * s - c * s), 2.0 * (s * s + c * s), 1.0 - 4.0 * s * s);
}
)";

// The quad's positions, -1 to 1, become uv 0 to 1.
constexpr const char* kPlaceVertexBody = R"(
uniform float flip;
ATTRIBUTE vec2 position;
VARYING_OUT vec2 uv;
void main() {
  // flip 1: row 0 of the frame lands on row 0 of the target texture, so that texture coordinate
  // v = 0 is the top of the picture in the adjustment pass. flip -1: drawn straight into the
  // window, row 0 at the top.
  uv = position * 0.5 + 0.5;
  gl_Position = vec4(position.x, position.y * flip, 0.0, 1.0);
}
)";

// Luma comes from one texture's red channel and chroma from the other's red and green. The offset
// is subtracted before the matrix, as YuvToRgbMatrix supplies them.
constexpr const char* kPlaceNv12Body = R"(
uniform sampler2D Yt;
uniform sampler2D UVt;
uniform mat3 yuv;
uniform vec3 yuvOffset;
VARYING_IN vec2 uv;
void main() {
  vec3 c = vec3(TEX(Yt, uv).r, TEX(UVt, uv).rg) - yuvOffset;
  FRAG_OUT = vec4(yuv * c, 1.0);
}
)";

// Reverses the sampled channel order: the texture's blue comes out as red.
constexpr const char* kPlaceRgbBody = R"(
uniform sampler2D Yt;
VARYING_IN vec2 uv;
void main() {
  FRAG_OUT = vec4(TEX(Yt, uv).bgr, 1.0);
}
)";

// 330 core uses in/out, flat, texture() and a declared fragColor. Otherwise it is ES 100 with
// highp or desktop 120, using attribute/varying and texture2D, and flat falls back to a plain
// varying. `es` matters only for the non-330 variants.
std::string Header(GlslVariant v, bool es, bool fragment) {
  if (v == GlslVariant::k330) {
    return fragment ? "#version 330 core\n#define VARYING_IN in\n#define FLAT_IN flat in\n"
                      "#define TEX texture\nout vec4 fragColor;\n#define FRAG_OUT fragColor\n"
                    : "#version 330 core\n#define ATTRIBUTE in\n#define VARYING_OUT out\n"
                      "#define FLAT_OUT flat out\n";
  }
  std::string h = es ? "#version 100\nprecision highp float;\n" : "#version 120\n";
  return h + (fragment ? "#define VARYING_IN varying\n#define FLAT_IN varying\n"
                         "#define TEX texture2D\n#define FRAG_OUT gl_FragColor\n"
                       : "#define ATTRIBUTE attribute\n#define VARYING_OUT varying\n"
                         "#define FLAT_OUT varying\n");
}

}  // namespace

std::string AdjustVertexShader(GlslVariant v, bool es) {
  return Header(v, es, false) + kAdjustVertexBody;
}
std::string AdjustFragmentShader(GlslVariant v, bool es) {
  return Header(v, es, true) + kAdjustBody;
}

std::string PlaceVertexShader(GlslVariant v, bool es) {
  return Header(v, es, false) + kPlaceVertexBody;
}
std::string PlaceFragmentShader(GlslVariant v, bool es, bool nv12) {
  // The same vertex shader serves both fragment bodies; `nv12` picks the body.
  return Header(v, es, true) + (nv12 ? kPlaceNv12Body : kPlaceRgbBody);
}

YuvMatrixId ResolveMatrix(YuvMatrixId m, int height) {
  if (m != YuvMatrixId::kUntagged) return m;
  // Untagged frames taller than 576 rows count as BT.709, the rest as BT.601. For example, 720
  // gives BT.709 and 576 gives BT.601.
  return height > 576 ? YuvMatrixId::kBt709 : YuvMatrixId::kBt601;
}

YuvMatrix YuvToRgbMatrix(const YuvColour& colour, int height) {
  // BT.601 weights, used for kBt601 and for any matrix without its own case.
  float kr = 0.299f, kb = 0.114f;
  switch (ResolveMatrix(colour.matrix, height)) {
    case YuvMatrixId::kBt709: kr = 0.2126f, kb = 0.0722f; break;
    case YuvMatrixId::kSmpte240m: kr = 0.212f, kb = 0.087f; break;
    case YuvMatrixId::kBt2020: kr = 0.2627f, kb = 0.0593f; break;
    default: break;
  }
  const float kg = 1 - kr - kb;
  const bool full = colour.fullRange;
  // Limited range stretches luma by 255/219 and chroma by 255/224. The chroma offset is 128/255 in
  // both ranges.
  const float ky = full ? 1.0f : 255.0f / 219.0f, kc = full ? 1.0f : 255.0f / 224.0f;
  const float rv = 2 * (1 - kr) * kc, bu = 2 * (1 - kb) * kc;
  const float gu = -2 * (1 - kb) * kb / kg * kc, gv = -2 * (1 - kr) * kr / kg * kc;
  // Column-major, as a GLSL mat3 reads it: entries 0–2 weigh Y, 3–5 Cb and 6–8 Cr. Example: BT.601
  // limited gives rv = 2 * 0.701 * 255/224 ≈ 1.596.
  return {{ky, ky, ky, 0, gu, bu, rv, gv, 0},
          {full ? 0.0f : 16.0f / 255.0f, 128.0f / 255.0f, 128.0f / 255.0f}};
}

Rgba YuvToRgb(uint8_t y, uint8_t cb, uint8_t cr, bool bt709) {
  // The bool form is always limited range. Its height is unused because the matrix is named
  // explicitly.
  return YuvToRgb(y, cb, cr, {bt709 ? YuvMatrixId::kBt709 : YuvMatrixId::kBt601, false}, 0);
}

Rgba YuvToRgb(uint8_t y, uint8_t cb, uint8_t cr, const YuvColour& colour, int height) {
  const YuvMatrix ym = YuvToRgbMatrix(colour, height);
  const auto& m = ym.m;
  const float c[3] = {y / 255.0f - ym.offset[0], cb / 255.0f - ym.offset[1],
                      cr / 255.0f - ym.offset[2]};
  // Output channel i sums m[3k + i] * c[k] over the three inputs, the same product as mat3 * vec3.
  auto row = [&](int i) { return m[i] * c[0] + m[3 + i] * c[1] + m[6 + i] * c[2]; };
  return {row(0), row(1), row(2), 1.0f};
}

float Luma(const Rgba& c) {
  return 0.212599993f * c.r + 0.715200007f * c.g + 0.0722000003f * c.b;
}

Rgba Sharpen(const Rgba& c, const std::array<Rgba, 4>& taps, float sharp_strength) {
  Rgba sum;
  for (const Rgba& t : taps) {
    sum.r += t.r;
    sum.g += t.g;
    sum.b += t.b;
  }
  const float dr = c.r - 0.25f * sum.r, dg = c.g - 0.25f * sum.g, db = c.b - 0.25f * sum.b;
  // e is computed before the strength test. A strength of zero, below zero or NaN returns c
  // unchanged, as the shader's skipped branch does.
  const float e = sharp_strength * (0.325278014f * dr + 1.09425604f * dg + 0.110466003f * db);
  if (!(sharp_strength > 0)) return c;
  // One offset added to all four channels, alpha included, as the shader adds vec4(e).
  return {c.r + e, c.g + e, c.b + e, c.a + e};
}

Rgba RotateHue(const Rgba& p, float hue) {
  const float x = hue * 0.00138888892f + 0.5f;
  // Gives theta in [-π, π), with hue 0 giving theta 0, so s = 0, c = 1 and the identity. Example:
  // hue 180 gives x 0.75 and theta π/2, so s² = 1/3, a = b = 2/3 and m = -1/3.
  const float theta = 6.28318548f * (x - std::floor(x)) - 3.14159274f;
  const float s = std::sin(theta) * 0.57735002f;
  const float c = std::cos(theta);
  const float a = 2 * (s * s - c * s), b = 2 * (s * s + c * s), m = 1 - 4 * s * s;
  return {m * p.r + a * p.g + b * p.b, b * p.r + m * p.g + a * p.b, a * p.r + b * p.g + m * p.b,
          p.a};
}

Rgba BrightnessContrast(const Rgba& c, float brightness, float contrast) {
  // Contrast scales around 0.5, then brightness is added. Example: 0.7 with contrast 0.5 and
  // brightness 0.1 gives 0.2 * 1.5 + 0.1 + 0.5 = 0.9.
  auto f = [&](float x) { return (x - 0.5f) * (1 + contrast) + brightness + 0.5f; };
  return {f(c.r), f(c.g), f(c.b), c.a};
}

Rgba Saturate(const Rgba& q, float saturation, float alpha) {
  // Saturation 1 leaves q unchanged and 0 gives its luma grey. Alpha is passed in because the
  // shader takes it from the sharpened pixel.
  const float l = (1 - saturation) * Luma(q);
  return {saturation * q.r + l, saturation * q.g + l, saturation * q.b + l, alpha};
}

Rgba Vibrance(const Rgba& s, float vibrance) {
  if (!(vibrance > 0)) return s;
  const float spread = std::max({s.r, s.g, s.b}) - std::min({s.r, s.g, s.b});
  // Pixels with little spread between channels are pushed hardest; a spread of 1 gives f = 1 and
  // no change. Example: vibrance 0.5 and spread 0.2 give f = 1.4.
  const float f = 1 + vibrance * (1 - spread);
  const float l = (1 - f) * Luma(s);
  return {f * s.r + l, f * s.g + l, f * s.b + l, f * s.a + l};
}

Rgba Adjust(const Sampler& sample, float u, float v, const AdjustParams& p) {
  std::array<Rgba, 4> taps;
  // The taps are always sampled, unlike in the shader. Sharpen discards them when the strength is
  // not positive.
  for (size_t i = 0; i < taps.size(); ++i)
    taps[i] = sample(u + p.tap * kTapOffsets[i][0], v + p.tap * kTapOffsets[i][1]);
  const Rgba sharpened = Sharpen(sample(u, v), taps, p.sharp_strength);
  const Rgba rotated = RotateHue(sharpened, p.hue);
  const Rgba q = BrightnessContrast(rotated, p.brightness, p.contrast);
  // Same order as the shader, with the sharpened alpha carried into saturation.
  return Vibrance(Saturate(q, p.saturation, sharpened.a), p.vibrance);
}

}  // namespace tessaro::video
