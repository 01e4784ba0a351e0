// The video processor: brightness, contrast and saturation sliders acting on the player while
// the user drags. Save keeps the picture as set for the rest of the run (nothing is stored);
// Cancel puts back the values of the moment the window was shown; Reset makes all three neutral.
#pragma once

#include <QWidget>
#include <array>
#include <cstdint>

#include "engine/ds_player.h"

class QLabel;
class QPushButton;

namespace tessaro {

class TDialogTrackBar;
class TLangDispatcher;

class TForm_Video final : public QWidget {
 public:
  // `owner` is the main window: the window floats over it and is centred on it.
  TForm_Video(TDSPlayer& player, TLangDispatcher& lang, QWidget* owner);

  static constexpr QSize kClientSize{266, 194};

  // Slider tags: what a slider's value v sets on the player.
  enum : int { kTagBrightness = 1, kTagContrast = 2, kTagSharpness = 3, kTagSaturation = 4,
               kTagVibrance = 5 };
  // Hands v to the player setting of `tag` (v - 100 for the neutral-centred ones).
  static void ApplySlider(TDSPlayer& player, int tag, int v);

  TDialogTrackBar* pb_Brightness = nullptr;
  TDialogTrackBar* pb_Contrast = nullptr;
  TDialogTrackBar* pb_Saturation = nullptr;
  QPushButton* btn_reset = nullptr;
  QPushButton* btn_cancel = nullptr;
  QPushButton* btn_save = nullptr;

  // The player's brightness, contrast and saturation when the window was last shown.
  int32_t b = 0, c = 0, s = 0;

  void btn_resetClick();
  void btn_cancelClick();
  void btn_saveClick();

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  void ApplyTexts();
  void Pointer(TDialogTrackBar& bar, QPoint pos);
  void ShowValue(const TDialogTrackBar& bar);

  TDSPlayer& player_;
  TLangDispatcher& lang_;
  QWidget* owner_;
  std::array<TDialogTrackBar*, 3> bars_{};
  std::array<QLabel*, 3> labels_{};
  std::array<QLabel*, 3> values_{};
};

}  // namespace tessaro
