// The equalizer window: ten band sliders and the on/off box acting on the player while the user
// drags, with Save (stores the bands and the on/off state), Cancel (puts back the bands of the
// moment the window was shown) and Reset (flattens the bands). A collapsible section below the
// bands offers the dynamic amplifier's settings.
#pragma once

#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>
#include <string_view>

#include "engine/ds_player.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QToolButton;
class QFrame;

namespace tessaro {

class TDialogTrackBar;
class TLangDispatcher;

// Stores one setting of the audio key; the caller owns the settings store.
using TAudioSettingWriter = std::function<void(std::string_view name, int32_t value)>;

class TDSP_Form final : public QWidget {
 public:
  // `owner` is the main window: the equalizer floats over it and is centred on it.
  TDSP_Form(TDSPlayer& player, TLangDispatcher& lang, TAudioSettingWriter store,
            QWidget* owner);

  static constexpr int kBands = 10;
  static constexpr QSize kClientSize{336, 264};

  // The window's controls, named as the window's design names them.
  std::array<TDialogTrackBar*, kBands> pb{};
  QCheckBox* chk_eq = nullptr;
  QPushButton* btn_reset = nullptr;
  QPushButton* btn_cancel = nullptr;
  QPushButton* btn_save = nullptr;
  std::array<QLabel*, kBands> bandLabels{};
  // The amplifier section: its toggle, box and sliders (tags 0 attack, 1 release, 2 maximum).
  QToolButton* btn_leveler = nullptr;
  QFrame* grp_leveler = nullptr;
  QCheckBox* chk_leveler = nullptr;
  std::array<TDialogTrackBar*, 3> pb_leveler{};

  // The band values when the window was last shown.
  std::array<int32_t, kBands> oldval{};

  void btn_resetClick();
  void btn_cancelClick();
  void btn_saveClick();
  void SetLevelerExpanded(bool expanded);

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  void ApplyTexts();
  void BandPointer(TDialogTrackBar& bar, QPoint pos);
  void LevelerPointer(TDialogTrackBar& bar, QPoint pos);

  TDSPlayer& player_;
  TLangDispatcher& lang_;
  TAudioSettingWriter store_;
  std::array<QLabel*, 3> levelerLabels_{};
  std::array<QLabel*, 3> levelerValues_{};
  QWidget* owner_;
  int levelerHeight_ = 0;
};

}  // namespace tessaro
