// Usage: graph_decode FILE [--pix nv12|rgb32|rgb24] [--untimed] [--compare]
//
// Builds "LAV source" → "LAV Video decoder"/"LAV Audio decoder" → null renderers from the
// modules in Filters/ beside this program, plays the file to its end and prints the streams,
// the duration, the frame and sample counts and the decode speed. --untimed (the default for
// speed) runs without a clock; without it the graph plays in real time. --compare also decodes
// the video with a plain libavcodec loop (same thread count, same output conversion) and
// prints the ratio of the two speeds.
#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "filters/ffmpeg/demuxer.h"
#include "filters/ffmpeg/video_decoder.h"
#include "filters/lav_settings.h"
#include "platform/dshow/graph.h"
#include "platform/dshow/load_filter.h"
#include "support/null_renderers.h"

using namespace tessaro;
using namespace tessaro::dshow;
using namespace tessaro::filters;
using Clock = std::chrono::steady_clock;

namespace {

// readlink does not terminate its result, hence sizeof buf - 1 and buf[n] = 0; on failure modules
// are looked for under ./Filters.
std::string ExeDir() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  buf[n] = 0;
  return std::filesystem::path(buf).parent_path().string();
}

// Returns an empty pointer when the filter is null or has no pin with that id, so callers can test
// it with if.
ComPtr<IPin> Pin(IBaseFilter* f, const char* id) {
  ComPtr<IPin> p;
  if (f) f->FindPin(id, p.ReleaseAndGetAddressOf());
  return p;
}

// Loads from dir/Filters/module and prints the HRESULT in hex on failure; the empty result makes
// main stop.
ComPtr<IBaseFilter> Load(const std::string& dir, const char* module, const CLSID& clsid) {
  ComPtr<IBaseFilter> f;
  HRESULT hr =
      LoadFilterFromFile(dir + "/Filters/" + module, clsid, nullptr, f.ReleaseAndGetAddressOf());
  if (FAILED(hr))
    std::fprintf(stderr, "cannot load %s: 0x%08X\n", module, static_cast<unsigned>(hr));
  return f;
}

// The reference: demux and decode the first video stream with libavcodec directly.
double PlainDecodeSeconds(const std::string& file, ff::PixelOut out, int64_t* frames) {
  std::string err;
  auto dmx = ff::Demuxer::Open(file, &err);
  if (!dmx) return -1;
  const ff::StreamDesc* v = nullptr;
  for (const auto& s : dmx->Streams())
    if (s.group == ff::StreamGroup::Video) v = v ? v : &s;
  if (!v) return -1;
  auto dec = ff::VideoDecoderCore::Create(*v->stream->codecpar, 0, &err);
  if (!dec) return -1;
  auto pkt = ff::MakePacket();
  auto frame = ff::MakeFrame();
  std::vector<uint8_t> buf;
  *frames = 0;
  // Takes every frame the decoder has ready and converts it into buf, sized per frame in case the
  // picture size changes, so that the conversion cost matches the graph's output.
  auto drain = [&] {
    while (dec->Receive(frame.get()) == 0) {
      buf.resize(ff::LayoutOf(out, frame->width, frame->height).size);
      dec->Convert(*frame, out, buf.data());
      ++*frames;
      av_frame_unref(frame.get());
    }
  };
  auto t0 = Clock::now();
  while (dmx->ReadPacket(pkt.get()) >= 0) {
    if (pkt->stream_index == v->index) {
      AVRational tb = dmx->TimeBase(v->index);
      // Time stamps are rescaled from the stream's time base with ff::ToUnits before the packet
      // goes to the decoder.
      pkt->pts = ff::ToUnits(pkt->pts, tb);
      pkt->dts = ff::ToUnits(pkt->dts, tb);
      dec->Send(pkt.get());
      drain();
    }
    // Every packet is unreferenced, other streams' included, so that pkt can be reused for the
    // next read.
    av_packet_unref(pkt.get());
  }
  // Sending a null packet flushes the decoder; the last drain collects the frames it still held.
  dec->Send(nullptr);
  drain();
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE [--pix nv12|rgb32|rgb24] [--timed] [--compare]\n",
                 argv[0]);
    return 2;
  }
  std::string file = argv[1];
  std::string pix = "nv12";
  bool timed = false, compare = false;
  // Unknown arguments are ignored and later flags win, so "--timed --untimed" runs untimed.
  for (int i = 2; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--pix") && i + 1 < argc)
      pix = argv[++i];
    else if (!std::strcmp(argv[i], "--timed"))
      timed = true;
    else if (!std::strcmp(argv[i], "--untimed"))
      timed = false;
    else if (!std::strcmp(argv[i], "--compare"))
      compare = true;
  }
  // The two mappings must agree: the LAV format drives the graph's decoder, PixelOut the plain
  // loop; any other name falls back to NV12 in both.
  int32_t pixFmt = pix == "rgb32"   ? LAVOutPixFmt_RGB32
                   : pix == "rgb24" ? LAVOutPixFmt_RGB24
                                    : LAVOutPixFmt_NV12;
  ff::PixelOut pixOut = pix == "rgb32"   ? ff::PixelOut::RGB32
                        : pix == "rgb24" ? ff::PixelOut::RGB24
                                         : ff::PixelOut::NV12;

  const std::string dir = ExeDir();
  auto splitter = Load(dir, "LAVSplitter.so", CLSID_LAVSplitter);
  auto video = Load(dir, "LAVVideo.so", CLSID_LAVVideo);
  auto audio = Load(dir, "LAVAudio.so", CLSID_LAVAudio);
  if (!splitter || !video || !audio) return 1;

  auto graph = CreateFilterGraph();
  graph->AddFilter(splitter.Get(), "LAV source");
  HRESULT hr = splitter.As<IFileSourceFilter>()->Load(file, nullptr);
  if (FAILED(hr)) {
    std::fprintf(stderr, "%s: not a playable media file (0x%08X)\n", file.c_str(),
                 static_cast<unsigned>(hr));
    return 1;
  }
  auto select = splitter.As<IAMStreamSelect>();
  uint32_t count = 0;
  select->Count(&count);
  std::printf("%s\n", file.c_str());
  // Group indices 0 to 2 map to names; any other group prints as "other".
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t flags = 0, group = 0;
    std::string name;
    select->Info(static_cast<int32_t>(i), nullptr, &flags, nullptr, &group, &name, nullptr,
                 nullptr);
    static const char* kGroups[] = {"video", "audio", "subtitle"};
    std::printf("  stream %u  %-8s %s%s\n", i, group < 3 ? kGroups[group] : "other", name.c_str(),
                flags & AMSTREAMSELECTINFO_ENABLED ? "  [selected]" : "");
  }

  auto vs = video.As<ILAVVideoSettings>();
  // Every output format is switched off before the chosen one is switched on, leaving the decoder
  // that format alone.
  for (int f = 0; f < LAVOutPixFmt_NB; ++f) vs->SetPixelFormat(f, kComFalse);
  vs->SetPixelFormat(pixFmt, kComTrue);
  ComPtr<testing::NullRenderer> vOut(new testing::NullRenderer(MEDIATYPE_Video, {}));
  ComPtr<testing::NullRenderer> aOut(new testing::NullRenderer(MEDIATYPE_Audio, {}));
  bool hasVideo = false, hasAudio = false;
  if (auto p = Pin(splitter.Get(), "Video")) {
    graph->AddFilter(video.Get(), "LAV Video decoder");
    graph->AddFilter(vOut.Get(), "Video out");
    // True only if both the splitter-to-decoder and decoder-to-renderer connections succeed.
    hasVideo =
        SUCCEEDED(graph->Connect(p.Get(), Pin(video.Get(), "In").Get())) &&
        SUCCEEDED(graph->Connect(Pin(video.Get(), "Out").Get(), Pin(vOut.Get(), "In").Get()));
    if (!hasVideo) std::printf("  video: no decoder for this stream\n");
  }
  if (auto p = Pin(splitter.Get(), "Audio")) {
    graph->AddFilter(audio.Get(), "LAV Audio decoder");
    graph->AddFilter(aOut.Get(), "Audio out");
    hasAudio =
        SUCCEEDED(graph->Connect(p.Get(), Pin(audio.Get(), "In").Get())) &&
        SUCCEEDED(graph->Connect(Pin(audio.Get(), "Out").Get(), Pin(aOut.Get(), "In").Get()));
    if (!hasAudio) std::printf("  audio: no decoder for this stream\n");
  }
  // Removing the clock lets samples run as fast as they decode; with --timed the default sync
  // source paces them.
  if (!timed) graph.As<IMediaFilter>()->SetSyncSource(nullptr);
  // The graph knows the duration once the source feeds a connection.
  int64_t duration = 0;
  // The duration is in 100 ns units, hence the division by 1e7.
  graph.As<IMediaSeeking>()->GetDuration(&duration);
  std::printf("  duration %.3f s\n", duration / 1e7);

  auto t0 = Clock::now();
  graph.As<IMediaControl>()->Run();
  int32_t code = 0;
  // Real time needs the file's length; untimed decoding gets generous room too.
  int32_t limitMs = static_cast<int32_t>(std::max<int64_t>(60'000, duration / kUnitsPerMs * 3));
  hr = graph.As<IMediaEvent>()->WaitForCompletion(limitMs, &code);
  double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  graph.As<IMediaControl>()->Stop();
  // Success needs both a completed wait and the EC_COMPLETE event; a timeout or an error event
  // fails it.
  const bool reachedEnd = hr == S_OK && code == EC_COMPLETE;
  if (hr != S_OK)
    std::printf("  did not reach the end within %d s\n", limitMs / 1000);
  else if (code != EC_COMPLETE)
    std::printf("  stopped with an error (event 0x%X)\n", static_cast<unsigned>(code));

  if (hasVideo) {
    AM_MEDIA_TYPE mt = vOut->Type();
    const auto* vih = mt.FormatAs<VIDEOINFOHEADER2>();
    std::printf("  video: %lld frames, %dx%d %s, aspect %u:%u\n",
                static_cast<long long>(vOut->Count()), vih ? vih->rcSource.right : 0,
                vih ? vih->rcSource.bottom : 0, pix.c_str(), vih ? vih->dwPictAspectRatioX : 0,
                vih ? vih->dwPictAspectRatioY : 0);
  }
  if (hasAudio) {
    AM_MEDIA_TYPE mt = aOut->Type();
    const auto* wfx = mt.FormatAs<WAVEFORMATEX>();
    // The block-align check keeps the division from being by zero; bytes over block align gives
    // frames, e.g. 16-bit stereo has 4-byte frames.
    if (wfx && wfx->nBlockAlign)
      std::printf("  audio: %lld sample frames, %u Hz, %u channels, %u bits\n",
                  static_cast<long long>(aOut->Bytes() / wfx->nBlockAlign), wfx->nSamplesPerSec,
                  wfx->nChannels, wfx->wBitsPerSample);
  }
  // Real-time factor is media seconds over wall seconds: a 60 s file decoded in 6 s prints 10.0.
  std::printf("  %s in %.3f s: %.1f x real time", timed ? "played" : "decoded", seconds,
              duration > 0 ? duration / 1e7 / seconds : 0.0);
  if (hasVideo) std::printf(", %.1f frames/s", vOut->Count() / seconds);
  std::printf("\n");

  // The rate is taken now because the comparison below releases vOut.
  const double graphFps = hasVideo ? vOut->Count() / seconds : 0;
  const bool decodedSomething = (hasVideo && vOut->Count() > 0) || (hasAudio && aOut->Bytes() > 0);
  if (compare && hasVideo) {
    // Let the graph's threads go before the reference run.
    splitter.Reset(), video.Reset(), audio.Reset(), vOut.Reset(), aOut.Reset(), graph.Reset();
    int64_t plainFrames = 0;
    double plain = PlainDecodeSeconds(file, pixOut, &plainFrames);
    std::printf("  plain libavcodec loop: %lld frames in %.3f s, %.1f frames/s\n",
                static_cast<long long>(plainFrames), plain, plainFrames / plain);
    // Below 1 means the graph decodes slower than the plain loop.
    std::printf("  ratio graph/plain: %.3f\n", graphFps / (plainFrames / plain));
  }
  // Scripts rely on the exit code: playing nothing or stopping short is a failure.
  if (!reachedEnd || !decodedSomething) {
    std::fprintf(stderr, "%s: %s\n", file.c_str(),
                 !reachedEnd ? "did not play to its end" : "decoded nothing");
    return 1;
  }
  return 0;
}
