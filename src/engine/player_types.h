// The player's vocabulary, shared with the windows that drive it: its state set, the stream
// table it fills on every open and where the main window sends the picture.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

namespace tessaro {

enum TPlayerStates : uint8_t { psOpened = 0, psPlayed = 1, psPaused = 2 };

// A Pascal-style set of TPlayerStates in one byte: bit n stands for the state of ordinal n.
class TPlayerState {
 public:
  constexpr TPlayerState() = default;
  constexpr TPlayerState(std::initializer_list<TPlayerStates> states) {
    for (auto s : states) Include(s);
  }
  constexpr bool Has(TPlayerStates s) const { return (bits_ >> s) & 1u; }
  constexpr void Include(TPlayerStates s) { bits_ = static_cast<uint8_t>(bits_ | (1u << s)); }
  constexpr void Exclude(TPlayerStates s) { bits_ = static_cast<uint8_t>(bits_ & ~(1u << s)); }
  constexpr bool Empty() const { return bits_ == 0; }
  constexpr uint8_t Bits() const { return bits_; }
  friend constexpr bool operator==(TPlayerState, TPlayerState) = default;

 private:
  uint8_t bits_ = 0;
};
static_assert(sizeof(TPlayerState) == 1);

struct TStreamInfo {
  std::string name;
  int32_t mtype = 0;  // splitter stream group: 0 video, 1 audio, 2 subtitles
  bool active = false;
};
inline constexpr int kMaxStreams = 32;

enum TDisplayOut : int32_t { doNormal = 0, doFullScreen = 1, doTV = 2, doMusic = 3 };

}  // namespace tessaro
