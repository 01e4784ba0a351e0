// The playlist: its entries, the entry playing, the marks of the current pass and the rules of
// play, next, previous and random; filling it from paths through the folder scan, playlist
// files, and the durations read in the background. A list model, so views show it virtually.
// Everything here runs on the UI thread.
#pragma once

#include <QAbstractListModel>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "playlist/playlist_item.h"

namespace tessaro {

class TPlaylistInformator;
class TPlaylistParser;
class TScanChannel;

class TPlaylist final : public QAbstractListModel {
 public:
  // What the playlist needs from its owner.
  struct TOwner {
    // Opens and starts the file; false when it cannot be played. The result is not used.
    std::function<bool(const std::string& fileToOpen)> OpenFile;
    // Told after Play started an entry (the view scrolls it into sight).
    std::function<void(int64_t index)> Played;
  };

  // Data roles of the view; Qt::DisplayRole gives the name.
  enum TRole { RoleExt = Qt::UserRole + 1, RoleDuration, RolePlaying };

  // `mediaInfoLibrary`: the media-information library to read durations with; empty for none.
  TPlaylist(TOwner owner, const std::string& mediaInfoLibrary, QObject* parent = nullptr);
  // Cancels and joins running scans and the metadata thread.
  ~TPlaylist() override;

  // Appends an entry for a media file; a playlist file is read instead.
  void Add(const std::string& fname);
  void Play(int64_t idx);
  void Next();
  void Prev();
  void PlayRandom();
  bool haveToPlay() const;
  void ClearHaveToPlay();
  // The media ended: go on when haveToPlay, else clear the marks and return false (the owner
  // then stops the player).
  bool MediaEnded();

  // Paths of files, folders or playlist files, walked in the background. `immediate` replaces
  // the list (cancelling every scan still running) and plays the first entry that arrives;
  // otherwise the entries are appended.
  void ParseList(const std::vector<std::string>& str, bool immediate);
  // Reads the playlist file now and adds its entries.
  void ParsePlaylist(const std::string& str);
  // Writes the list as a playlist file; false when it could not be written.
  bool SavePlaylist(const std::string& pth) const;

  // Removes every entry; Playeditem keeps its value.
  void Clear();
  // Removes the entries at these rows.
  void Remove(std::vector<int64_t> rows);

  int64_t Count() const { return static_cast<int64_t>(lv.size()); }
  const TPlayListItem& Item(int64_t idx) const { return *lv[static_cast<size_t>(idx)]; }
  // Scans whose files may still arrive.
  bool Scanning() const;
  const TPlaylistInformator* Informator() const { return ppl_.get(); }
  // Seeds the random choice, for tests.
  void SeedRandom(uint64_t seed) { random_.seed(seed); }

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;

  int64_t Playeditem = 0;   // index of the entry most recently started
  bool toMainForm = false;  // the next entry that arrives starts playing
  bool shuffle = false;
  bool loop = false;

 private:
  // `checked`: the paths are known to be media files.
  void AddMany(const std::vector<std::string>& paths, bool checked);
  void Append(std::vector<std::shared_ptr<TPlayListItem>>& pending);
  void StoreDuration(const std::weak_ptr<TPlayListItem>& item, int64_t duration);
  void RowChanged(int64_t idx);
  void CancelScans();
  void ReapScans();
  void Renumber(size_t from);

  TOwner owner_;
  std::vector<std::shared_ptr<TPlayListItem>> lv;  // the entries in display order
  std::unordered_map<const TPlayListItem*, size_t> rowOf_;  // to find an entry by identity
  std::list<std::unique_ptr<TPlaylistParser>> scans_;
  std::unique_ptr<TPlaylistInformator> ppl_;
  std::mt19937_64 random_{std::random_device{}()};
  uint64_t generation_ = 0;  // counts the times the list was cleared
};

}  // namespace tessaro
