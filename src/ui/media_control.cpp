/*
 * Presents the main window's player and playlist through the desktop media-control interface.
 * Every read returns Stopped, zero or an empty string when there is no player or no opened file,
 * and the player commands then do nothing. Times pass between the player's milliseconds and the
 * interface's units through kUnitsPerMs. A 200 ms timer compares the playing state with its last
 * value and calls onPlaying only on a change. The player commands poll at once after acting, so
 * their change is heard without waiting for the timer.
 */
#include "ui/media_control.h"

#include <algorithm>
#include <filesystem>

#include "platform/common/units.h"
#include "ui/main_window.h"

namespace tessaro {

TMediaControl::TMediaControl(TfrmMain& window, std::function<void(bool)> onPlaying,
                             QObject* parent)
    : QObject(parent), window_(window), onPlaying_(std::move(onPlaying)) {
  // Polling begins in the constructor with playing_ false, so a file that is already playing fires
  // onPlaying(true) within one interval.
  poll_.setInterval(200);
  QObject::connect(&poll_, &QTimer::timeout, this, [this] { Poll(); });
  poll_.start();
}

void TMediaControl::Poll() {
  const bool now = State() == MediaState::Playing;
  if (now == playing_) return;
  playing_ = now;
  if (onPlaying_) onPlaying_(now);
}

MediaState TMediaControl::State() const {
  const TDSPlayer* p = window_.Player();
  // Playing needs both the opened and the played flag, so an opened file that has not started
  // reports Stopped, whatever the paused flag says.
  if (!p || !p->State().Has(psOpened) || !p->State().Has(psPlayed)) return MediaState::Stopped;
  return p->State().Has(psPaused) ? MediaState::Paused : MediaState::Playing;
}

// The player counts in milliseconds; a file timed by frame count has no time to show the desktop.
int64_t TMediaControl::Position() const {
  TDSPlayer* p = window_.Player();
  if (!p || !p->State().Has(psOpened) || p->FramedTime) return 0;
  // The milliseconds are widened to 64 bits before the multiplication, so a long position cannot
  // overflow 32 bits.
  return int64_t{p->GetPosition()} * kUnitsPerMs;
}

int64_t TMediaControl::Length() const {
  const TDSPlayer* p = window_.Player();
  // A length of zero or below is reported as 0, the same as having no length at all.
  if (!p || !p->State().Has(psOpened) || p->FramedTime || p->Lengths <= 0) return 0;
  return int64_t{p->Lengths} * kUnitsPerMs;
}

std::string TMediaControl::Title() const {
  const std::string path = FilePath();
  return path.empty() ? std::string() : std::filesystem::path(path).filename().string();
}

std::string TMediaControl::FilePath() const {
  const TDSPlayer* p = window_.Player();
  return p && p->State().Has(psOpened) ? p->PlayedFile() : std::string();
}

int TMediaControl::Volume() const {
  const TDSPlayer* p = window_.Player();
  return p ? p->Volume() : 0;
}

void TMediaControl::PlayPause() {
  TDSPlayer* p = window_.Player();
  if (!p || !p->State().Has(psOpened)) return;
  // Once playback has begun, the command toggles pause; an opened file that has not started is
  // started instead.
  if (p->State().Has(psPlayed))
    p->PlayPause();
  else
    p->Play();
  Poll();
}

void TMediaControl::Play() {
  TDSPlayer* p = window_.Player();
  if (p && p->State().Has(psOpened)) p->Play();
  Poll();
}

void TMediaControl::Pause() {
  TDSPlayer* p = window_.Player();
  // Pause acts only while State() reports Playing, so a paused or stopped file is left alone.
  if (p && State() == MediaState::Playing) p->Pause();
  Poll();
}

void TMediaControl::Stop() {
  TDSPlayer* p = window_.Player();
  if (p && p->State().Has(psOpened)) p->Stop();
  Poll();
}

void TMediaControl::Next() { window_.Playlist().Next(); }
void TMediaControl::Previous() { window_.Playlist().Prev(); }

void TMediaControl::SeekTo(int64_t position) {
  TDSPlayer* p = window_.Player();
  if (!p || !p->State().Has(psOpened) || p->FramedTime) return;
  const int64_t v = position / kUnitsPerMs;
  // The division truncates to whole milliseconds, and the clamp keeps the seek within the file:
  // with Lengths 90000, a request worth 100000 ms seeks to 90000 and a negative one seeks to 0.
  p->SetPosition(static_cast<int32_t>(std::clamp<int64_t>(v, 0, p->Lengths)));
}

void TMediaControl::SetVolume(int volume) {
  if (TDSPlayer* p = window_.Player()) p->SetVolume(volume);
}

void TMediaControl::ToggleMute() {
  if (TDSPlayer* p = window_.Player()) p->SetMute(!p->Mute());
}

void TMediaControl::Raise() {
  window_.show();
  // A minimized window is restored before it is raised and activated, because raising it alone
  // would leave it minimized.
  if (window_.isMinimized()) window_.showNormal();
  window_.raise();
  window_.activateWindow();
}

}  // namespace tessaro
