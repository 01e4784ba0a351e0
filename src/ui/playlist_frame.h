// The playlist frame beside the video: a bar with the open, add and save buttons over a
// virtual list of the entries, drawn row by row by a delegate from the playlist model.
#pragma once

#include <QImage>
#include <QAbstractScrollArea>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "playlist/playlist.h"

class QToolButton;

namespace tessaro {

// Draws one entry: its band (playing, even or odd row), number and name, and, once known, the
// extension and the duration.
class TPlaylistDelegate final : public QStyledItemDelegate {
 public:
  static constexpr int kRowHeight = 36;
  // The row artwork: three bands of kRowHeight pixels at y = 0 (playing), 38 (even), 76 (odd).
  static QImage MakeBands();

  explicit TPlaylistDelegate(QObject* parent = nullptr);
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  QImage pnl_bmp_;
};

// The list: a virtual view of rows of one height. It lays nothing out per row, so appending to a
// list of 100 000 entries costs no more than to an empty one: the scroll range follows the row
// count and a paint asks the model for the visible rows only.
class TPlaylistView final : public QAbstractScrollArea {
 public:
  explicit TPlaylistView(QWidget* parent = nullptr);

  void SetModel(QAbstractItemModel* model);
  void SetDelegate(QAbstractItemDelegate* delegate) { delegate_ = delegate; }
  QAbstractItemModel* Model() const { return model_; }
  // The row's rectangle in viewport coordinates.
  QRect VisualRect(int row) const;
  int RowAt(int y) const;  // -1 below the last row
  void ScrollTo(int row);  // into sight, moving as little as needed
  int CurrentRow() const { return current_; }
  void SetCurrentRow(int row);

  // A click on a row (or Enter on the current one).
  std::function<void(int row)> Clicked;
  // Delete on the current row.
  std::function<void(std::vector<int64_t> rows)> Remove;

 protected:
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void scrollContentsBy(int dx, int dy) override;

 private:
  int Rows() const { return model_ ? model_->rowCount() : 0; }
  void UpdateRange();
  void RowsChanged();

  QPointer<QAbstractItemModel> model_;
  QAbstractItemDelegate* delegate_ = nullptr;
  std::vector<QMetaObject::Connection> connections_;
  int current_ = -1;
  int pressed_ = -1;
};

class TfrPlaylist final : public QWidget {
 public:
  struct TOwner {
    // Opens and starts a file (the main window's OpenFile).
    std::function<bool(const std::string& fileToOpen)> OpenFile;
    // A named text in the active language: "IDS_7", "IDS_8", "IDS_9" (the open dialog's
    // groups, with their "|") and "M3U" (the save dialog's file type); English when unset.
    std::function<QString(const QString& name)> Text;
  };
  static constexpr int kMinWidth = 260;

  // `filtersPath`: the folder of the filter modules (ending in "/"), where the
  // media-information library is looked for.
  TfrPlaylist(TOwner owner, const std::string& filtersPath, QWidget* parent = nullptr);
  ~TfrPlaylist() override;

  void Add(const std::string& fname) { model_->Add(fname); }
  void Play(int64_t idx) { model_->Play(idx); }
  void Next() { model_->Next(); }
  void Prev() { model_->Prev(); }
  void PlayRandom() { model_->PlayRandom(); }
  bool haveToPlay() const { return model_->haveToPlay(); }
  void ClearHaveToPlay() { model_->ClearHaveToPlay(); }
  bool MediaEnded() { return model_->MediaEnded(); }
  void ParseList(const std::vector<std::string>& str, bool immediate) {
    model_->ParseList(str, immediate);
  }
  void ParsePlaylist(const std::string& str) { model_->ParsePlaylist(str); }
  bool SavePlaylist(const std::string& pth) const { return model_->SavePlaylist(pth); }

  // The open dialog: the files chosen replace the list (`immediate`) or are appended.
  void OpenDialog(bool immediate);
  // The save dialog; does nothing while the list is empty.
  void SaveDialog();

  TPlaylist& Model() { return *model_; }
  const TPlaylist& Model() const { return *model_; }

 protected:
  void dragEnterEvent(QDragEnterEvent* e) override;
  void dropEvent(QDropEvent* e) override;

 private:
  QString Text(const char* name) const;

  TOwner owner_;
  std::unique_ptr<TPlaylist> model_;
  QStringList openFilter_;  // built at the first open, in the language of that moment
  QString lastFolder_;

 public:
  // The model's state under the names the main window uses.
  int64_t& Playeditem;
  bool& toMainForm;
  bool& shuffle;
  bool& loop;
  TPlaylistView* VT = nullptr;
  QToolButton* btn_open = nullptr;
  QToolButton* btn_add = nullptr;
  QToolButton* btn_save = nullptr;
};

}  // namespace tessaro
