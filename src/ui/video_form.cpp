/*
 * A floating tool window whose three sliders change the player's brightness, contrast and
 * saturation while they are dragged. Each slider runs from 0 to 200, with 100 as neutral, and
 * ApplySlider subtracts 100 before calling the player. Each show the program asks for copies the
 * player's current values into b, c and s and sets the sliders from them. Cancel writes that copy
 * back, Reset sets all three to 0, and Save only hides the window.
 */
#include "ui/video_form.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSizePolicy>
#include <QShowEvent>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "ui/dialog_controls.h"
#include "ui/texts.h"

namespace tessaro {

TForm_Video::TForm_Video(TDSPlayer& player, TLangDispatcher& lang, QWidget* owner)
    : QWidget(owner, Qt::Tool | Qt::WindowStaysOnTopHint),
      player_(player),
      lang_(lang),
      owner_(owner) {
  setObjectName("dialogRoot");
  setAttribute(Qt::WA_StyledBackground);
  setStyleSheet(DialogStyleSheet());
  // The window is drawn at 200/255 opacity, about 78%.
  setWindowOpacity(200.0 / 255.0);

  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);

  auto* grid = new QGridLayout;
  grid->setContentsMargins(14, 12, 14, 10);
  grid->setHorizontalSpacing(8);
  grid->setVerticalSpacing(2);
  const int tags[3] = {kTagBrightness, kTagContrast, kTagSaturation};
  const char* const names[3] = {"pb_Brightness", "pb_Contrast", "pb_Saturation"};
  // Row 2i holds the caption and the value label; row 2i + 1 holds the slider across both columns.
  for (int i = 0; i < 3; ++i) {
    auto* bar = new TDialogTrackBar(Qt::Horizontal, "btrackbar", tags[i], this);
    bar->setObjectName(names[i]);
    bar->SetRange(0, 200);
    bar->SetPosition(100);
    bar->setFixedHeight(20);
    // A press, and a drag with the left button held, put the thumb under the pointer; the bar
    // keeps the pointer while dragged, so a drag past an end gives that end.
    bar->OnPress = [this](TDialogTrackBar& t, QPoint pos) { Pointer(t, pos); };
    bar->OnMove = [this](TDialogTrackBar& t, QPoint pos, Qt::MouseButtons buttons) {
      if (buttons & Qt::LeftButton) Pointer(t, pos);
    };
    bars_[i] = bar;
    labels_[i] = new QLabel(this);
    values_[i] = new QLabel(this);
    values_[i]->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    values_[i]->setProperty("band", true);
    grid->addWidget(labels_[i], i * 2, 0);
    grid->addWidget(values_[i], i * 2, 1);
    grid->addWidget(bar, i * 2 + 1, 0, 1, 2);
    // ShowValue finds the bar through bars_, so bars_[i] and values_[i] must be set before this
    // call.
    ShowValue(*bar);
  }
  pb_Brightness = bars_[0];
  pb_Contrast = bars_[1];
  pb_Saturation = bars_[2];
  root->addLayout(grid, 1);

  auto* bottom = new QFrame(this);
  bottom->setObjectName("bottomBar");
  bottom->setFixedHeight(44);
  auto* bl = new QHBoxLayout(bottom);
  bl->setContentsMargins(10, 0, 10, 0);
  bl->setSpacing(6);
  btn_reset = new QPushButton(bottom);
  btn_reset->setObjectName("btn_reset");
  btn_cancel = new QPushButton(bottom);
  btn_cancel->setObjectName("btn_cancel");
  btn_save = new QPushButton(bottom);
  btn_save->setObjectName("btn_save");
  // Three buttons share the narrow bar equally, so no caption is cut in either language.
  for (QPushButton* btn : {btn_reset, btn_cancel, btn_save}) {
    btn->setAutoDefault(false);
    btn->setProperty("compact", true);
    btn->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    bl->addWidget(btn);
  }
  root->addWidget(bottom);

  connect(btn_reset, &QPushButton::clicked, this, [this] { btn_resetClick(); });
  connect(btn_cancel, &QPushButton::clicked, this, [this] { btn_cancelClick(); });
  connect(btn_save, &QPushButton::clicked, this, [this] { btn_saveClick(); });

  setFixedSize(kClientSize);
  lang_.Register(this, [this] { ApplyTexts(); });
}

void TForm_Video::ApplyTexts() {
  setWindowTitle(lang_.Text("Form_Video.Caption"));
  labels_[0]->setText(lang_.Text("Form_Video.lbl_brightness.Caption"));
  labels_[1]->setText(lang_.Text("Form_Video.lbl_contrast.Caption"));
  labels_[2]->setText(lang_.Text("Form_Video.lbl_saturation.Caption"));
  btn_reset->setText(lang_.Text("Form_Video.btn_reset.Caption"));
  btn_cancel->setText(lang_.Text("Form_Video.btn_cancel.Caption"));
  btn_save->setText(lang_.Text("Form_Video.btn_save.Caption"));
}

// Tags 3 and 5 pass v unchanged, and unknown tags are ignored. Example: the brightness slider at
// 130 gives SetBrightness(30).
void TForm_Video::ApplySlider(TDSPlayer& player, int tag, int v) {
  switch (tag) {
    case kTagBrightness: player.SetBrightness(v - 100); break;
    case kTagContrast: player.SetContrast(v - 100); break;
    case kTagSharpness: player.SetSharpness(v); break;
    case kTagSaturation: player.SetSaturation(v - 100); break;
    case kTagVibrance: player.SetVibrance(v); break;
    default: break;
  }
}

void TForm_Video::ShowValue(const TDialogTrackBar& bar) {
  for (int i = 0; i < 3; ++i) {
    if (bars_[i] != &bar) continue;
    const int v = bar.Position() - 100;
    // Positive values get a "+", 0 shows as "0" and negatives keep their own minus. For example,
    // position 130 shows "+30".
    values_[i]->setText(v > 0 ? QString("+%1").arg(v) : QString::number(v));
  }
}

void TForm_Video::Pointer(TDialogTrackBar& bar, QPoint pos) {
  const int w = std::max(1, bar.width());
  // Maps the pointer's x across the bar's width to the bar's span. Example: width 238, x 119 and
  // span 200 give lround(100) = 100. The value SetPosition returns is the one handed to the
  // player.
  const int v = static_cast<int>(std::lround(pos.x() * double(bar.Max() - bar.Min()) / w));
  ApplySlider(player_, bar.Tag(), bar.SetPosition(v));
  ShowValue(bar);
}

void TForm_Video::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  // Window-system shows, such as a restore, keep the earlier copy and the slider positions.
  if (e->spontaneous()) return;
  b = player_.Brightness();
  c = player_.Contrast();
  s = player_.Saturation();
  // Player values centre on 0 and sliders on 100, hence the +100.
  pb_Brightness->SetPosition(b + 100);
  pb_Contrast->SetPosition(c + 100);
  pb_Saturation->SetPosition(s + 100);
  for (auto* bar : bars_) ShowValue(*bar);
  CentreOn(this, owner_);
}

void TForm_Video::btn_resetClick() {
  for (auto* bar : bars_) {
    bar->SetPosition(100);
    ShowValue(*bar);
  }
  // 0 on the player matches slider position 100 after ApplySlider's - 100.
  player_.SetBrightness(0);
  player_.SetContrast(0);
  player_.SetSaturation(0);
}

// The sliders are left as they are. The next show reads them back from the player.
void TForm_Video::btn_cancelClick() {
  player_.SetBrightness(b);
  player_.SetContrast(c);
  player_.SetSaturation(s);
  hide();
}

// The player already holds the values set by dragging, so Save only hides the window.
void TForm_Video::btn_saveClick() { hide(); }

}  // namespace tessaro
