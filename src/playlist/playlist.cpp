#include "playlist/playlist.h"

#include <QMetaObject>
#include <algorithm>

#include "platform/common/text.h"
#include "playlist/m3u.h"
#include "playlist/playlist_informator.h"
#include "playlist/playlist_parser.h"
#include "system/known_types.h"

namespace tessaro {

namespace {

std::shared_ptr<TPlayListItem> MakeItem(const std::string& fname, std::string ext) {
  const size_t slash = fname.rfind('/');
  std::string name = fname.substr(slash == std::string::npos ? 0 : slash + 1);
  name.resize(name.size() - ext.size() - 1);
  return std::make_shared<TPlayListItem>(fname, std::move(name), std::move(ext));
}

// The extension after the last dot of the file name, or nothing when the name has no dot.
std::string Extension(const std::string& fname) {
  const size_t dot = fname.rfind('.');
  const size_t slash = fname.rfind('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  return fname.substr(dot + 1);
}

}  // namespace

TPlaylist::TPlaylist(TOwner owner, const std::string& mediaInfoLibrary, QObject* parent)
    : QAbstractListModel(parent), owner_(std::move(owner)) {
  if (!mediaInfoLibrary.empty()) {
    ppl_ = std::make_unique<TPlaylistInformator>(
        mediaInfoLibrary, [this](std::weak_ptr<TPlayListItem> item, int64_t duration) {
          // Stored on the UI thread; dropped with this object if it is gone by then.
          QMetaObject::invokeMethod(
              this, [this, item = std::move(item), duration] { StoreDuration(item, duration); },
              Qt::QueuedConnection);
        });
  }
}

TPlaylist::~TPlaylist() {
  // Threads first: after this nothing posts to the object being destroyed.
  scans_.clear();
  ppl_.reset();
}

int TPlaylist::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(lv.size());
}

QVariant TPlaylist::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() < 0 || static_cast<size_t>(index.row()) >= lv.size())
    return {};
  const TPlayListItem& item = *lv[static_cast<size_t>(index.row())];
  switch (role) {
    case Qt::DisplayRole:
      return QString::fromUtf8(item.name);
    case Qt::ToolTipRole:
      return QString::fromUtf8(item.FilePath);
    case RoleExt:
      return QString::fromUtf8(item.ext);
    case RoleDuration:
      return QVariant::fromValue<qint64>(item.duration);
    case RolePlaying:
      return index.row() == Playeditem;
    default:
      return {};
  }
}

void TPlaylist::Add(const std::string& fname) {
  AddMany({fname}, false);
}

void TPlaylist::AddMany(const std::vector<std::string>& paths, bool checked) {
  std::vector<std::shared_ptr<TPlayListItem>> pending;
  for (const std::string& fname : paths) {
    if (!checked && !IsMediaFile(fname)) continue;
    std::string ext = Extension(fname);
    if (EqualsNoCase(ext, "m3u")) {
      Append(pending);  // entries keep the order in which they were met
      ParsePlaylist(fname);
      continue;
    }
    pending.push_back(MakeItem(fname, std::move(ext)));
    if (toMainForm) {
      // The first arrival of a replacing scan starts at once; the rest follow in one insert.
      Append(pending);
      toMainForm = false;
      const uint64_t generation = generation_;
      Play(Count() - 1);
      // Opening may have run an event loop in which the list was replaced: the rest of these
      // paths belong to the old one.
      if (generation != generation_) return;
    }
  }
  Append(pending);
}

void TPlaylist::Append(std::vector<std::shared_ptr<TPlayListItem>>& pending) {
  if (pending.empty()) return;
  const size_t first = lv.size();
  beginInsertRows(QModelIndex(), static_cast<int>(first),
                  static_cast<int>(first + pending.size() - 1));
  std::vector<std::weak_ptr<TPlayListItem>> weak;
  weak.reserve(pending.size());
  for (auto& item : pending) {
    rowOf_[item.get()] = lv.size();
    weak.push_back(item);
    lv.push_back(std::move(item));
  }
  endInsertRows();
  pending.clear();
  if (ppl_) ppl_->Enqueue(weak);
}

void TPlaylist::RowChanged(int64_t idx) {
  if (idx < 0 || idx >= Count()) return;
  const QModelIndex i = index(static_cast<int>(idx));
  emit dataChanged(i, i);
}

void TPlaylist::Play(int64_t idx) {
  if (idx < 0 || idx >= Count()) return;
  const int64_t previous = Playeditem;
  Playeditem = idx;
  lv[static_cast<size_t>(idx)]->played = true;
  RowChanged(previous);
  RowChanged(idx);
  if (owner_.Played) owner_.Played(idx);
  // Copied: opening may run a nested event loop that changes the list.
  const std::string path = lv[static_cast<size_t>(idx)]->FilePath;
  if (owner_.OpenFile) owner_.OpenFile(path);
}

void TPlaylist::Next() {
  if (shuffle) {
    PlayRandom();
    return;
  }
  if (lv.empty()) return;
  if (Playeditem == Count() - 1)
    Play(0);
  else
    Play(Playeditem + 1);
}

void TPlaylist::Prev() {
  if (shuffle) {
    PlayRandom();  // no history: previous is another random entry
    return;
  }
  if (lv.empty()) return;
  if (Playeditem == 0)
    Play(Count() - 1);
  else
    Play(Playeditem - 1);
}

void TPlaylist::PlayRandom() {
  if (!haveToPlay()) ClearHaveToPlay();
  std::vector<int64_t> candidates;
  for (size_t i = 0; i < lv.size(); ++i)
    if (!lv[i]->played) candidates.push_back(static_cast<int64_t>(i));
  if (candidates.empty() && loop && !lv.empty()) {
    // Repeating in random order: every entry was played, so a new random pass begins. Its
    // first pick avoids the entry just played when there is another.
    ClearHaveToPlay();
    for (int64_t i = 0; i < Count(); ++i)
      if (i != Playeditem || Count() == 1) candidates.push_back(i);
  }
  if (candidates.empty()) {
    Play(0);
    return;
  }
  std::uniform_int_distribution<size_t> pick(0, candidates.size() - 1);
  Play(candidates[pick(random_)]);
}

bool TPlaylist::haveToPlay() const {
  if (loop) return true;
  return std::any_of(lv.begin(), lv.end(), [](const auto& item) { return !item->played; });
}

void TPlaylist::ClearHaveToPlay() {
  for (auto& item : lv) item->played = false;
}

bool TPlaylist::MediaEnded() {
  if (haveToPlay()) {
    Next();
    return true;
  }
  ClearHaveToPlay();
  return false;
}

void TPlaylist::CancelScans() {
  for (auto& scan : scans_) scan->Cancel();
}

void TPlaylist::ReapScans() {
  scans_.remove_if([](const auto& scan) { return scan->Finished(); });
}

bool TPlaylist::Scanning() const {
  return std::any_of(scans_.begin(), scans_.end(), [](const auto& scan) {
    return !scan->Finished() && !scan->Channel()->Cancelled();
  });
}

void TPlaylist::ParseList(const std::vector<std::string>& str, bool immediate) {
  toMainForm = immediate;
  ReapScans();
  if (immediate) {
    // Files of an earlier scan must not arrive in the new list. A cancelled scan stops at its
    // next step and is joined later, so the UI thread never waits for a slow folder.
    CancelScans();
    Clear();
  }
  if (str.empty()) return;
  scans_.push_back(std::make_unique<TPlaylistParser>(
      str, [this](const std::shared_ptr<TScanChannel>& channel, std::vector<std::string> batch) {
        QMetaObject::invokeMethod(
            this,
            [this, channel, batch = std::move(batch)] {
              // The scan passes only media files: the UI thread need not test them again.
              if (!channel->Cancelled()) AddMany(batch, true);
              channel->Taken();
              ReapScans();
            },
            Qt::QueuedConnection);
      }));
}

void TPlaylist::ParsePlaylist(const std::string& str) {
  std::vector<std::string> lines;
  ReadM3u(str, [&](std::string&& line) {
    lines.push_back(std::move(line));
    return true;
  });
  AddMany(lines, false);  // nested playlists were skipped by the reader
}

bool TPlaylist::SavePlaylist(const std::string& pth) const {
  std::vector<std::string_view> paths;
  paths.reserve(lv.size());
  for (const auto& item : lv) paths.emplace_back(item->FilePath);
  return WriteM3u(pth, paths);
}

void TPlaylist::Clear() {
  ++generation_;
  beginResetModel();
  lv.clear();
  rowOf_.clear();
  endResetModel();
  if (ppl_) ppl_->Clear();
}

void TPlaylist::Renumber(size_t from) {
  for (size_t i = from; i < lv.size(); ++i) rowOf_[lv[i].get()] = i;
}

void TPlaylist::Remove(std::vector<int64_t> rows) {
  std::sort(rows.begin(), rows.end(), std::greater<>());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  size_t lowest = lv.size();
  for (int64_t row : rows) {
    if (row < 0 || row >= Count()) continue;
    const auto r = static_cast<size_t>(row);
    beginRemoveRows(QModelIndex(), static_cast<int>(row), static_cast<int>(row));
    rowOf_.erase(lv[r].get());
    lv.erase(lv.begin() + static_cast<std::ptrdiff_t>(r));
    endRemoveRows();
    // The entry playing keeps its mark on the rows that move up; removing it leaves the mark
    // on the entry before, so Next goes on with the one that followed it.
    if (row <= Playeditem) --Playeditem;
    lowest = r;
  }
  Renumber(lowest);
}

void TPlaylist::StoreDuration(const std::weak_ptr<TPlayListItem>& weak, int64_t duration) {
  const std::shared_ptr<TPlayListItem> item = weak.lock();
  if (!item) return;  // removed while it was read
  const auto it = rowOf_.find(item.get());
  if (it == rowOf_.end()) return;
  item->duration = duration;
  item->mediainfo = true;
  RowChanged(static_cast<int64_t>(it->second));
}

}  // namespace tessaro
