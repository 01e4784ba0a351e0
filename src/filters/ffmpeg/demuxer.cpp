#include "filters/ffmpeg/demuxer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

namespace tessaro::ff {
namespace {

constexpr auto kOpenTimeout = std::chrono::seconds(20);

std::string Tag(const AVDictionary* meta, const char* key) {
  const AVDictionaryEntry* e = av_dict_get(meta, key, nullptr, 0);
  return e && e->value ? e->value : "";
}

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

}  // namespace

std::string LanguageName(const std::string& code) {
  static const std::map<std::string, std::string> kNames = {
      {"eng", "English"},    {"rus", "Русский"},    {"ukr", "Українська"},
      {"bel", "Беларуская"}, {"deu", "Deutsch"},    {"ger", "Deutsch"},
      {"fra", "Français"},   {"fre", "Français"},   {"spa", "Español"},
      {"ita", "Italiano"},   {"por", "Português"},  {"pol", "Polski"},
      {"ces", "Čeština"},    {"cze", "Čeština"},    {"slk", "Slovenčina"},
      {"slo", "Slovenčina"}, {"nld", "Nederlands"}, {"dut", "Nederlands"},
      {"swe", "Svenska"},    {"fin", "Suomi"},      {"nor", "Norsk"},
      {"dan", "Dansk"},      {"hun", "Magyar"},     {"ell", "Ελληνικά"},
      {"gre", "Ελληνικά"},   {"tur", "Türkçe"},     {"heb", "עברית"},
      {"ara", "العربية"},    {"hin", "हिन्दी"},      {"jpn", "日本語"},
      {"zho", "中文"},       {"chi", "中文"},       {"kor", "한국어"},
      {"kaz", "Қазақ"},      {"bul", "Български"},  {"srp", "Српски"},
      {"hrv", "Hrvatski"},   {"ron", "Română"},     {"rum", "Română"},
      {"lit", "Lietuvių"},   {"lav", "Latviešu"},   {"est", "Eesti"},
      {"tha", "ไทย"},        {"vie", "Tiếng Việt"}, {"ind", "Bahasa Indonesia"},
      {"fas", "فارسی"},      {"per", "فارسی"},      {"geo", "ქართული"},
      {"kat", "ქართული"},    {"arm", "Հայերեն"},    {"hye", "Հայերեն"},
      {"uzb", "Oʻzbek"},
  };
  static const std::map<std::string, std::string> kTwoLetter = {
      {"en", "eng"}, {"ru", "rus"}, {"uk", "ukr"}, {"be", "bel"}, {"de", "deu"}, {"fr", "fra"},
      {"es", "spa"}, {"it", "ita"}, {"pt", "por"}, {"pl", "pol"}, {"cs", "ces"}, {"sk", "slk"},
      {"nl", "nld"}, {"sv", "swe"}, {"fi", "fin"}, {"no", "nor"}, {"da", "dan"}, {"hu", "hun"},
      {"el", "ell"}, {"tr", "tur"}, {"he", "heb"}, {"ar", "ara"}, {"hi", "hin"}, {"ja", "jpn"},
      {"zh", "zho"}, {"ko", "kor"}, {"kk", "kaz"}, {"bg", "bul"}, {"sr", "srp"}, {"hr", "hrv"},
      {"ro", "ron"}, {"lt", "lit"}, {"lv", "lav"}, {"et", "est"}, {"th", "tha"}, {"vi", "vie"},
  };
  std::string c = Lower(code);
  if (auto two = kTwoLetter.find(c); two != kTwoLetter.end()) c = two->second;
  auto it = kNames.find(c);
  return it == kNames.end() ? "" : it->second;
}

std::string DescribeStream(const AVStream& st, StreamGroup group, int ordinal) {
  const AVCodecParameters& p = *st.codecpar;
  std::string lang = Lower(Tag(st.metadata, "language"));
  if (lang == "und") lang.clear();
  std::string title = Tag(st.metadata, "title");

  std::string name;
  if (!lang.empty()) {
    std::string full = LanguageName(lang);
    name = (full.empty() ? lang : full) + " [" + lang + "]";
  }
  if (!title.empty() && title != name) name += (name.empty() ? "" : " ") + title;
  if (name.empty()) {
    static const char* kKinds[] = {"Video", "Audio", "Subtitle"};
    name = std::string(kKinds[static_cast<int>(group)]) + " " + std::to_string(ordinal);
  }

  std::string detail = avcodec_get_name(p.codec_id);
  char buf[96];
  if (group == StreamGroup::Video && p.width > 0) {
    std::snprintf(buf, sizeof buf, ", %dx%d", p.width, p.height);
    detail += buf;
    AVRational fr = st.avg_frame_rate.num > 0 ? st.avg_frame_rate : st.r_frame_rate;
    if (fr.num > 0 && fr.den > 0) {
      std::snprintf(buf, sizeof buf, ", %.3g fps", av_q2d(fr));
      detail += buf;
    }
  } else if (group == StreamGroup::Audio) {
    if (p.sample_rate > 0) detail += ", " + std::to_string(p.sample_rate) + " Hz";
    if (p.ch_layout.nb_channels > 0) {
      char layout[64] = {};
      av_channel_layout_describe(&p.ch_layout, layout, sizeof layout);
      detail += ", ";
      detail += layout;
    }
  }
  return name + " (" + detail + ")";
}

Demuxer::~Demuxer() = default;

int Demuxer::Interrupt(void* self) {
  auto* d = static_cast<Demuxer*>(self);
  if (d->abort_) return 1;
  return d->openDeadline_ != std::chrono::steady_clock::time_point{} &&
         std::chrono::steady_clock::now() > d->openDeadline_;
}

std::unique_ptr<Demuxer> Demuxer::Open(const std::string& url, std::string* error,
                                       AVIOContext* io) {
  ConfigureLogging();
  auto fail = [&](std::string msg) {
    if (error) *error = std::move(msg);
    return nullptr;
  };
  std::unique_ptr<Demuxer> d(new Demuxer());
  AVFormatContext* raw = avformat_alloc_context();
  if (!raw) return fail("out of memory");
  raw->interrupt_callback = {&Demuxer::Interrupt, d.get()};
  if (io) {
    raw->pb = io;
    raw->flags |= AVFMT_FLAG_CUSTOM_IO;
  }
  raw->probesize = 5'000'000;
  raw->max_analyze_duration = 5 * AV_TIME_BASE;
  d->openDeadline_ = std::chrono::steady_clock::now() + kOpenTimeout;

  AVDictionary* opts = nullptr;
  av_dict_set(&opts, "rw_timeout", "15000000", 0);  // network reads, in microseconds
  int err = avformat_open_input(&raw, url.c_str(), nullptr, &opts);
  av_dict_free(&opts);
  if (err < 0) return fail("cannot open " + url + ": " + AvError(err));  // raw freed on failure
  d->ctx_.reset(raw);
  // The byte seek back to the first packet, for containers whose own seeking cannot find it.
  d->dataStart_ = raw->pb ? avio_tell(raw->pb) : -1;
  d->network_ = url.find("://") != std::string::npos && url.rfind("file:", 0) != 0;

  // Formats that accept any bytes (text shown as a picture) would make every file "media".
  const char* fmt = raw->iformat->name;
  if (!std::strcmp(fmt, "tty") || !std::strcmp(fmt, "ansi") || !std::strcmp(fmt, "bin"))
    return fail("not a media file: " + url);

  err = avformat_find_stream_info(raw, nullptr);
  d->openDeadline_ = {};
  if (err < 0) return fail("cannot read the streams of " + url + ": " + AvError(err));

  int ordinals[3] = {0, 0, 0};
  bool playable = false;
  for (unsigned i = 0; i < raw->nb_streams; ++i) {
    const AVStream* st = raw->streams[i];
    StreamGroup g;
    switch (st->codecpar->codec_type) {
      case AVMEDIA_TYPE_VIDEO:
        if (st->disposition & AV_DISPOSITION_ATTACHED_PIC) continue;  // cover art
        g = StreamGroup::Video;
        break;
      case AVMEDIA_TYPE_AUDIO:
        g = StreamGroup::Audio;
        break;
      case AVMEDIA_TYPE_SUBTITLE:
        g = StreamGroup::Subtitle;
        break;
      default:
        continue;
    }
    if (g != StreamGroup::Subtitle && avcodec_find_decoder(st->codecpar->codec_id) &&
        (g == StreamGroup::Audio ? st->codecpar->sample_rate > 0 : st->codecpar->width > 0))
      playable = true;
    StreamDesc s;
    s.index = static_cast<int>(i);
    s.group = g;
    s.language = Lower(Tag(st->metadata, "language"));
    s.title = Tag(st->metadata, "title");
    s.isDefault = st->disposition & AV_DISPOSITION_DEFAULT;
    s.name = DescribeStream(*st, g, ++ordinals[static_cast<int>(g)]);
    s.stream = st;
    d->streams_.push_back(std::move(s));
  }
  if (!playable) return fail("no playable audio or video stream in " + url);
  d->startTime_ = RescaleTime(raw->start_time, AV_TIME_BASE_Q, kUnitTimeBase);
  if (d->startTime_ == AV_NOPTS_VALUE) d->startTime_ = 0;
  d->continuity_.resize(raw->nb_streams);
  return d;
}

const StreamDesc* Demuxer::FindStream(int index) const {
  for (const auto& s : streams_)
    if (s.index == index) return &s;
  return nullptr;
}

int64_t Demuxer::Duration() const {
  if (ctx_->duration == AV_NOPTS_VALUE || ctx_->duration <= 0) return 0;
  return RescaleTime(ctx_->duration, AV_TIME_BASE_Q, kUnitTimeBase);
}

bool Demuxer::IsSeekable() const {
  return ctx_->pb ? (ctx_->pb->seekable & AVIO_SEEKABLE_NORMAL) != 0 : Duration() > 0;
}

const char* Demuxer::FormatName() const {
  return ctx_->iformat->name;
}

AVRational Demuxer::TimeBase(int streamIndex) const {
  return ctx_->streams[streamIndex]->time_base;
}

int Demuxer::ReadPacket(AVPacket* pkt) {
  if (positionLost_) return AVERROR(ESPIPE);
  atStart_ = false;
  if (!pending_.empty()) {
    av_packet_move_ref(pkt, pending_.front().get());
    pending_.pop_front();
  } else if (int err = av_read_frame(ctx_.get(), pkt); err < 0) {
    return err == AVERROR_EOF && EndedEarly() ? AVERROR(EIO) : err;
  }
  FixDiscontinuity(pkt);
  if (pkt->stream_index >= 0 && static_cast<unsigned>(pkt->stream_index) < ctx_->nb_streams) {
    int64_t t = ToUnits(pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts,
                        ctx_->streams[pkt->stream_index]->time_base);
    if (t != AV_NOPTS_VALUE) lastTime_ = lastTime_ == AV_NOPTS_VALUE ? t : std::max(lastTime_, t);
  }
  return 0;
}

bool Demuxer::EndedEarly() const {
  // A dropped connection can look like the end of the data. Short of both the data's size and
  // the duration, it is not the end.
  if (!network_ || !ctx_->pb || Duration() <= 0 || lastTime_ == AV_NOPTS_VALUE) return false;
  int64_t size = avio_size(ctx_->pb);
  if (size <= 0 || avio_tell(ctx_->pb) >= size) return false;
  return SubTime(lastTime_, startTime_) < Duration() - kUnitsPerSecond;
}

void Demuxer::FixDiscontinuity(AVPacket* pkt) {
  if (!(ctx_->iformat->flags & AVFMT_TS_DISCONT)) return;
  if (pkt->stream_index < 0) return;
  auto index = static_cast<size_t>(pkt->stream_index);
  if (index >= continuity_.size()) continuity_.resize(index + 1);
  Continuity& c = continuity_[index];
  const AVRational tb = ctx_->streams[index]->time_base;
  int64_t t = AddTime(pkt->dts != AV_NOPTS_VALUE ? pkt->dts : pkt->pts, c.offset);
  if (t == AV_NOPTS_VALUE) {
    pkt->pts = AddTime(pkt->pts, c.offset);
    return;
  }
  // Decode times never go back; a jump back (a join of two recordings, a restarted encoder)
  // or far ahead restarts the stream's time where it was expected to continue.
  const int64_t back = FromUnits(kUnitsPerSecond / 5, tb);
  const int64_t ahead = FromUnits(10 * kUnitsPerSecond, tb);
  if (c.next != AV_NOPTS_VALUE && (t < SubTime(c.next, back) || t > AddTime(c.next, ahead))) {
    c.offset = AddTime(c.offset, SubTime(c.next, t));
    t = c.next;
  }
  pkt->pts = AddTime(pkt->pts, c.offset);
  pkt->dts = AddTime(pkt->dts, c.offset);
  c.next = AddTime(t, std::max<int64_t>(pkt->duration, 1));
}

int Demuxer::VideoIndex() const {
  for (const auto& s : streams_)
    if (s.group == StreamGroup::Video) return s.index;
  return -1;
}

bool Demuxer::SeekContainer(int64_t target) {
  int ref = VideoIndex();
  if (ref >= 0) {
    int64_t ts = FromUnits(target, ctx_->streams[ref]->time_base);
    if (avformat_seek_file(ctx_.get(), ref, INT64_MIN, ts, ts, 0) >= 0) return true;
    return av_seek_frame(ctx_.get(), ref, ts, AVSEEK_FLAG_BACKWARD) >= 0;
  }
  int64_t ts = av_rescale(target, AV_TIME_BASE, kUnitsPerSecond);
  return avformat_seek_file(ctx_.get(), -1, INT64_MIN, ts, ts, 0) >= 0;
}

bool Demuxer::SeekFromDataStart(int64_t target) {
  pending_.clear();
  if (dataStart_ < 0 || !ctx_->pb || (ctx_->iformat->flags & AVFMT_NO_BYTE_SEEK) ||
      !(ctx_->pb->seekable & AVIO_SEEKABLE_NORMAL) ||
      av_seek_frame(ctx_.get(), -1, dataStart_, AVSEEK_FLAG_BYTE) < 0)
    return false;
  // Keep the packets from the last video key frame at or before the target; without video,
  // from the first packet that reaches it.
  const int video = VideoIndex();
  int64_t keyTime = AV_NOPTS_VALUE;
  bool videoRead = false;
  while (!abort_) {
    PacketPtr p = MakePacket();
    if (av_read_frame(ctx_.get(), p.get()) < 0) break;
    const AVRational tb = ctx_->streams[p->stream_index]->time_base;
    const int64_t t = ToUnits(p->pts != AV_NOPTS_VALUE ? p->pts : p->dts, tb);
    const bool late = t != AV_NOPTS_VALUE && t > AddTime(target, kUnitsPerMs);
    if (video < 0) {
      if (t != AV_NOPTS_VALUE && AddTime(t, ToUnits(p->duration, tb)) <= target) continue;
      pending_.push_back(std::move(p));
      break;
    }
    if (p->stream_index == video) {
      videoRead = true;
      if (keyTime != AV_NOPTS_VALUE && late) {
        pending_.push_back(std::move(p));
        break;
      }
      if (p->flags & AV_PKT_FLAG_KEY) {
        // A later key frame still before the target replaces the one before it.
        if (keyTime != AV_NOPTS_VALUE) pending_.clear();
        keyTime = t == AV_NOPTS_VALUE ? target : t;
      } else if (keyTime == AV_NOPTS_VALUE) {
        continue;  // undecodable without its key frame
      }
    } else if (keyTime == AV_NOPTS_VALUE && t != AV_NOPTS_VALUE &&
               t > AddTime(target, 10 * kUnitsPerSecond)) {
      break;  // video without key frames: no use reading the whole file
    }
    pending_.push_back(std::move(p));
  }
  if (abort_) return false;
  // Containers that cannot resume at a byte offset (Matroska resynchronises on a later cluster,
  // or at the end) may read no video at all: that is a failed seek, not a stream to play from
  // its first packet.
  if (video >= 0 && !videoRead) return false;
  if (video >= 0 && keyTime == AV_NOPTS_VALUE) {
    // No key frame marked: play from the first packet and let the decoder cope.
    pending_.clear();
    lastSeekTime_ = 0;
    return av_seek_frame(ctx_.get(), -1, dataStart_, AVSEEK_FLAG_BYTE) >= 0;
  }
  if (pending_.empty()) return false;
  lastSeekTime_ = keyTime == AV_NOPTS_VALUE ? std::max<int64_t>(0, SubTime(target, startTime_))
                                            : std::max<int64_t>(0, SubTime(keyTime, startTime_));
  return true;
}

int64_t Demuxer::ReadToKeyFrame(int video) {
  pending_.clear();
  for (int n = 0; n < 2000; ++n) {
    PacketPtr p = MakePacket();
    if (av_read_frame(ctx_.get(), p.get()) < 0) break;
    if (p->stream_index == video) {
      if (!(p->flags & AV_PKT_FLAG_KEY)) continue;  // undecodable without its key frame
      int64_t t = ToUnits(p->pts != AV_NOPTS_VALUE ? p->pts : p->dts, TimeBase(video));
      pending_.push_back(std::move(p));
      return t == AV_NOPTS_VALUE ? kMinTime : t;
    }
    // Other streams read before the key frame stay: what lies before the segment start is
    // dropped by the player, and what does not would be missing.
    pending_.push_back(std::move(p));
  }
  return AV_NOPTS_VALUE;
}

bool Demuxer::Seek(int64_t position) {
  abort_ = false;
  lastSeekTime_ = std::max<int64_t>(position, 0);
  // Nothing was read yet: the packets the container buffered while probing are still to come.
  if (position <= 0 && atStart_ && !positionLost_) return true;
  pending_.clear();
  lastTime_ = AV_NOPTS_VALUE;
  std::fill(continuity_.begin(), continuity_.end(), Continuity{});
  const int video = VideoIndex();
  const int64_t target = AddTime(std::max<int64_t>(position, 0), startTime_);
  // The video may start after the file does (the sound starts first): a key frame at the
  // video's first time stamp is the earliest there is, not a container landing too late.
  int64_t earliest = target;
  if (video >= 0 && ctx_->streams[video]->start_time != AV_NOPTS_VALUE)
    earliest = std::max(earliest, ToUnits(ctx_->streams[video]->start_time, TimeBase(video)));
  bool ok = false;
  int64_t fromStartKey = AV_NOPTS_VALUE;  // the key frame the container found from the start
  // Containers without an index (transport streams) land near the target, not on a key frame
  // before it: step back further until the first key frame read is not after the target. When
  // the container cannot seek, or lands after the target even from the start, read forward from
  // the first packet.
  constexpr int64_t kStep = kUnitsPerSecond;
  for (int64_t back = 0;; back = back ? back * 2 : kStep) {
    int64_t at = std::max<int64_t>(SubTime(target, back), startTime_);
    if (!SeekContainer(at)) break;
    if (video < 0) {
      ok = true;
      break;
    }
    int64_t keyTime = ReadToKeyFrame(video);
    if (keyTime == AV_NOPTS_VALUE) {
      // No key frame after where the container landed: look further back.
      if (at <= startTime_) break;
      continue;
    }
    if (keyTime <= AddTime(earliest, kUnitsPerMs)) {
      if (keyTime != kMinTime) lastSeekTime_ = std::max<int64_t>(0, SubTime(keyTime, startTime_));
      ok = true;
      break;
    }
    if (at <= startTime_) {
      fromStartKey = keyTime;
      break;
    }
  }
  if (!ok) {
    ok = SeekFromDataStart(target);
    // Containers that resynchronise after a byte seek may skip what they had found themselves.
    if (fromStartKey != AV_NOPTS_VALUE &&
        (!ok || AddTime(lastSeekTime_, startTime_) > fromStartKey) && SeekContainer(startTime_)) {
      ok = ReadToKeyFrame(video) != AV_NOPTS_VALUE;
      lastSeekTime_ = std::max<int64_t>(0, SubTime(fromStartKey, startTime_));
    }
  }
  // Where reading goes on is unknown: say so on the next read rather than play from there.
  positionLost_ = !ok;
  atStart_ = ok && position <= 0;
  return ok;
}

}  // namespace tessaro::ff
