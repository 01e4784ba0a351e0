/*
 * Puts a TfrPlaylist frame behind the main window's playlist hooks. Attach builds the frame inside
 * the area the window gives it, and each other hook forwards to that frame. While there is no
 * frame, navigation and the dialog do nothing, and loop and shuffle fall back to the base hooks'
 * own state.
 */
#include "ui/playlist_hooks.h"

#include <QVBoxLayout>
#include <filesystem>

#include "ui/main_window.h"

namespace tessaro {

TPlaylistFrameHooks::TPlaylistFrameHooks(std::string filtersPath)
    : filtersPath_(std::move(filtersPath)) {}

void TPlaylistFrameHooks::Attach(TfrmMain& owner, QWidget& area) {
  TfrPlaylist::TOwner o;
  o.OpenFile = [&owner](const std::string& f) { return owner.OpenFile(f); };
  // Text is looked up at each call, so a Text set after Attach still reaches the frame; while it
  // is unset the frame gets an empty string.
  o.Text = [this](const QString& name) { return Text ? Text(name) : QString(); };
  auto* layout = new QVBoxLayout(&area);
  // No margins or spacing, so the frame fills the whole area.
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  frame_ = new TfrPlaylist(std::move(o), filtersPath_, &area);
  layout->addWidget(frame_);
}

void TPlaylistFrameHooks::Next() {
  if (frame_) frame_->Next();
}

void TPlaylistFrameHooks::Prev() {
  if (frame_) frame_->Prev();
}

bool TPlaylistFrameHooks::haveToPlay() { return frame_ && frame_->haveToPlay(); }

void TPlaylistFrameHooks::ClearHaveToPlay() {
  if (frame_) frame_->ClearHaveToPlay();
}

// Before Attach the base class's stored value answers.
bool TPlaylistFrameHooks::loop() const { return frame_ ? frame_->loop : TPlaylistHooks::loop(); }

void TPlaylistFrameHooks::SetLoop(bool on) {
  // The base state is written too, so the value holds while no frame exists.
  TPlaylistHooks::SetLoop(on);
  if (frame_) frame_->loop = on;
}

bool TPlaylistFrameHooks::shuffle() const {
  return frame_ ? frame_->shuffle : TPlaylistHooks::shuffle();
}

void TPlaylistFrameHooks::SetShuffle(bool on) {
  TPlaylistHooks::SetShuffle(on);
  if (frame_) frame_->shuffle = on;
}

void TPlaylistFrameHooks::OpenDialog() {
  if (frame_) frame_->OpenDialog(true);
}

void TPlaylistFrameHooks::ParseList(const std::vector<std::string>& paths, bool replace) {
  // Checked before the frame's scan, which skips missing paths silently. The error_code overload
  // throws nothing: a path whose check fails counts as missing.
  if (Missing) {
    for (const std::string& p : paths) {
      std::error_code ec;
      if (!std::filesystem::exists(p, ec)) Missing(p);
    }
  }
  if (frame_) frame_->ParseList(paths, replace);
}

}  // namespace tessaro
