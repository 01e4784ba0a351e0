// The main window as the desktop's media controls and power management see it: the player's
// state, times and title read for the media-player protocol, its commands routed to the player
// and the playlist, and playback followed so the screen stays on while a file plays.
#pragma once

#include <QObject>
#include <QTimer>
#include <functional>
#include <string>

#include "system/mpris.h"

namespace tessaro {

class TfrmMain;

class TMediaControl final : public QObject, public MediaControlTarget {
 public:
  // `onPlaying` hears every change between playing and not playing (pause, stop, the end of the
  // file, closing it), found by polling the player: its state changes in many places.
  explicit TMediaControl(TfrmMain& window, std::function<void(bool)> onPlaying = {},
                         QObject* parent = nullptr);

  MediaState State() const override;
  int64_t Position() const override;
  int64_t Length() const override;
  std::string Title() const override;
  std::string FilePath() const override;
  int Volume() const override;

  void PlayPause() override;
  void Play() override;
  void Pause() override;
  void Stop() override;
  void Next() override;
  void Previous() override;
  void SeekTo(int64_t position) override;
  void SetVolume(int volume) override;
  void ToggleMute() override;
  void Raise() override;

 private:
  void Poll();

  TfrmMain& window_;
  std::function<void(bool)> onPlaying_;
  bool playing_ = false;
  QTimer poll_;
};

}  // namespace tessaro
