// A stand-in for the main window behind the media controls: a two-entry playlist, enough to
// tell one file from the next, and a record of every call with the thread it came on.
#pragma once

#include <QCoreApplication>
#include <QThread>
#include <string>
#include <vector>

#include "platform/common/units.h"
#include "system/mpris.h"

namespace tessaro::test {

class FakePlayer : public MediaControlTarget {
 public:
  std::vector<std::string> playlist{"/films/first film.mkv", "/films/second.mkv"};
  std::vector<std::string> titles{"First film", "Second"};
  size_t index = 0;
  bool open = true;
  MediaState state = MediaState::Playing;
  int64_t position = 0;
  int64_t length = 90 * kUnitsPerSecond;
  int volume = 50;
  std::vector<std::string> calls;
  bool offThread = false;  // some call came on another thread than the service's

  MediaState State() const override { return state; }
  int64_t Position() const override { return position; }
  int64_t Length() const override { return open ? length : 0; }
  std::string Title() const override { return open ? titles[index] : ""; }
  std::string FilePath() const override { return open ? playlist[index] : ""; }
  int Volume() const override { return volume; }

  void PlayPause() override {
    Record("PlayPause");
    state = state == MediaState::Playing ? MediaState::Paused : MediaState::Playing;
  }
  void Play() override { Record("Play"), state = MediaState::Playing; }
  void Pause() override { Record("Pause"), state = MediaState::Paused; }
  void Stop() override { Record("Stop"), state = MediaState::Stopped; }
  void Next() override { Record("Next"), Go((index + 1) % playlist.size()); }
  void Previous() override {
    Record("Previous"), Go((index + playlist.size() - 1) % playlist.size());
  }
  void SeekTo(int64_t to) override { Record("SeekTo " + std::to_string(to)), position = to; }
  void SetVolume(int v) override { Record("SetVolume " + std::to_string(v)), volume = v; }
  void ToggleMute() override { Record("ToggleMute"); }
  void Raise() override { Record("Raise"); }

 private:
  void Record(std::string call) {
    offThread = offThread || QThread::currentThread() != QCoreApplication::instance()->thread();
    calls.push_back(std::move(call));
  }
  void Go(size_t i) {
    index = i;
    position = 0;
    state = MediaState::Playing;
  }
};

}  // namespace tessaro::test
