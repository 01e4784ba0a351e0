/*
 * Builds the equalizer window and keeps it in step with the player: each change of a band, switch
 * or amplifier slider is sent to the player at once, so the window holds no pending edits apart
 * from the band values copied into oldval when it is shown. Pointer input reaches the track bars'
 * OnPress and OnMove callbacks, which turn a coordinate into a slider value, let the bar clamp it
 * and pass the clamped value on. A show that is not a window-manager re-show reloads every control
 * from the player; Cancel puts oldval back and Save hands the bands and the on/off state to the
 * store callback. Texts follow the language dispatcher.
 */
#include "ui/dsp_form.h"

#include <QCheckBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>

#include "ui/dialog_controls.h"
#include "ui/texts.h"

namespace tessaro {

namespace {
constexpr int kBandMax = 200;
constexpr int kLevelerMax = 100;

// The amplifier's settings behind the section's sliders (tags 0 attack, 1 release, 2 maximum):
// amplifier value = base + v x step for a slider value v of 0 ... kLevelerMax. The amplifier
// counts its times in milliseconds and its ceiling in thousandths of linear gain, so the
// maximum runs from x1 (no boost) to x22, the ceiling the player starts with; the times reach
// twice the amplifier's own defaults (1 s attack, 3 s release), which sit mid-slider.
struct TLevelerScale {
  uint32_t base;
  uint32_t step;
};
constexpr TLevelerScale kLevelerScales[3] = {{0, 20}, {0, 60}, {1000, 210}};

// tag must be 0 to 2; e.g. the maximum slider at 10 gives 1000 + 10 × 210 = 3100, read out as 3.1.
uint32_t LevelerValue(int tag, int v) {
  const TLevelerScale& s = kLevelerScales[tag];
  return s.base + static_cast<uint32_t>(v) * s.step;
}

// The slider position nearest to an amplifier value, within the slider's range.
int LevelerPosition(int tag, uint32_t value) {
  // Rounds to the nearest step and clamps at kLevelerMax; e.g. a maximum of 5000 gives (4000 +
  // 105) / 210 = 19, and 30000 gives 138, clamped to 100; the 64-bit sum cannot overflow near the
  // top of uint32_t.
  const TLevelerScale& s = kLevelerScales[tag];
  if (value <= s.base) return 0;
  const uint64_t nearest = (uint64_t{value} - s.base + s.step / 2) / s.step;
  return static_cast<int>(std::min<uint64_t>(nearest, kLevelerMax));
}

// The value beside a slider, in the amplifier's terms: milliseconds, or the gain (a ceiling
// below x1 boosts nothing, as x1).
QString LevelerReadout(int tag, uint32_t value) {
  // Times are shown as plain numbers; the gain is shown with one decimal after a sign, e.g. 22000
  // gives 22.0 and 500 gives 1.0.
  if (tag < 2) return QString::number(value);
  return QChar(0x00d7) + QString::number(std::max(value, 1000u) / 1000.0, 'f', 1);
}
}  // namespace

TDSP_Form::TDSP_Form(TDSPlayer& player, TLangDispatcher& lang, TAudioSettingWriter store,
                     QWidget* owner)
    : QWidget(owner, Qt::Tool | Qt::WindowStaysOnTopHint),
      player_(player),
      lang_(lang),
      store_(std::move(store)),
      owner_(owner) {
  // A plain QWidget paints a style-sheet background only with WA_StyledBackground; the object name
  // lets the style sheet address this window.
  setObjectName("dialogRoot");
  setAttribute(Qt::WA_StyledBackground);
  setStyleSheet(DialogStyleSheet());
  // About 78 % opaque.
  setWindowOpacity(200.0 / 255.0);

  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);

  // The on/off box and Reset above the bands.
  auto* top = new QHBoxLayout;
  top->setContentsMargins(12, 10, 12, 4);
  chk_eq = new QCheckBox(this);
  chk_eq->setObjectName("chk_eq");
  chk_eq->setChecked(true);
  btn_reset = new QPushButton(this);
  btn_reset->setObjectName("btn_reset");
  btn_reset->setAutoDefault(false);
  top->addWidget(chk_eq);
  top->addStretch();
  top->addWidget(btn_reset);
  root->addLayout(top);

  // The bands: one column per band, the slider above its label.
  auto* bands = new QGridLayout;
  bands->setContentsMargins(10, 6, 10, 8);
  bands->setHorizontalSpacing(0);
  bands->setVerticalSpacing(4);
  for (int i = 0; i < kBands; ++i) {
    // The tag is the band index that BandPointer sends to the player.
    auto* bar = new TDialogTrackBar(Qt::Vertical, "eqtrackbar", i, this);
    bar->setObjectName(QString("pb_%1").arg(i));
    bar->SetRange(0, kBandMax);
    bar->setFixedWidth(22);
    bar->setMinimumHeight(120);
    bar->OnPress = [this](TDialogTrackBar& b, QPoint pos) { BandPointer(b, pos); };
    // The slider follows only while the pointer is over it; dragged onto a neighbour, the
    // neighbour follows instead, so a sweep across the window draws a curve.
    bar->OnMove = [this](TDialogTrackBar& b, QPoint pos, Qt::MouseButtons buttons) {
      // Movement without the left button held changes nothing.
      if (!(buttons & Qt::LeftButton)) return;
      const QPoint global = b.mapToGlobal(pos);
      // Every bar that contains the pointer is updated, the pressed one included while the pointer
      // is still over it; pb is read at call time, when all bars exist.
      for (TDialogTrackBar* other : pb) {
        const QPoint local = other->mapFromGlobal(global);
        if (other->rect().contains(local)) BandPointer(*other, local);
      }
    };
    pb[i] = bar;
    auto* label = new QLabel(this);
    label->setProperty("band", true);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    bandLabels[i] = label;
    bands->addWidget(bar, 0, i, Qt::AlignHCenter);
    bands->addWidget(label, 1, i, Qt::AlignHCenter);
  }
  root->addLayout(bands, 1);

  // The amplifier's settings, collapsed until asked for.
  grp_leveler = new QFrame(this);
  grp_leveler->setObjectName("grp_leveler");
  auto* lev = new QGridLayout(grp_leveler);
  lev->setContentsMargins(14, 6, 14, 8);
  lev->setHorizontalSpacing(10);
  lev->setVerticalSpacing(4);
  chk_leveler = new QCheckBox(grp_leveler);
  chk_leveler->setObjectName("chk_leveler");
  connect(chk_leveler, &QCheckBox::clicked, this,
          [this](bool on) { player_.SetAMPEnable(on); });
  lev->addWidget(chk_leveler, 0, 0, 1, 3);
  for (int tag = 0; tag < 3; ++tag) {
    levelerLabels_[tag] = new QLabel(grp_leveler);
    auto* bar = new TDialogTrackBar(Qt::Horizontal, "btrackbar", tag, grp_leveler);
    bar->SetRange(0, kLevelerMax);
    // The amplifier sliders mark their left end, not the middle.
    bar->SetNeutral(0);
    bar->setFixedHeight(20);
    bar->OnPress = [this](TDialogTrackBar& b, QPoint pos) { LevelerPointer(b, pos); };
    bar->OnMove = [this](TDialogTrackBar& b, QPoint pos, Qt::MouseButtons buttons) {
      if (buttons & Qt::LeftButton) LevelerPointer(b, pos);
    };
    pb_leveler[tag] = bar;
    levelerValues_[tag] = new QLabel(grp_leveler);
    levelerValues_[tag]->setMinimumWidth(40);
    levelerValues_[tag]->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    lev->addWidget(levelerLabels_[tag], tag + 1, 0);
    lev->addWidget(bar, tag + 1, 1);
    lev->addWidget(levelerValues_[tag], tag + 1, 2);
  }
  lev->setColumnStretch(1, 1);
  root->addWidget(grp_leveler);
  // Measured before hiding, since SetLevelerExpanded grows the window's fixed height by this
  // amount.
  levelerHeight_ = grp_leveler->sizeHint().height();
  grp_leveler->hide();

  // The bottom bar.
  auto* bottom = new QFrame(this);
  bottom->setObjectName("bottomBar");
  bottom->setFixedHeight(44);
  auto* bl = new QHBoxLayout(bottom);
  bl->setContentsMargins(8, 0, 12, 0);
  bl->setSpacing(8);
  btn_leveler = new QToolButton(bottom);
  btn_leveler->setObjectName("btn_leveler");
  btn_leveler->setCheckable(true);
  btn_leveler->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  connect(btn_leveler, &QToolButton::toggled, this, [this](bool on) { SetLevelerExpanded(on); });
  btn_cancel = new QPushButton(bottom);
  btn_cancel->setObjectName("btn_cancel");
  btn_cancel->setAutoDefault(false);
  btn_save = new QPushButton(bottom);
  btn_save->setObjectName("btn_save");
  btn_save->setAutoDefault(false);
  bl->addWidget(btn_leveler);
  bl->addStretch();
  bl->addWidget(btn_cancel);
  bl->addWidget(btn_save);
  root->addWidget(bottom);

  connect(chk_eq, &QCheckBox::clicked, this, [this](bool on) { player_.SetEQEnable(on); });
  connect(btn_reset, &QPushButton::clicked, this, [this] { btn_resetClick(); });
  connect(btn_cancel, &QPushButton::clicked, this, [this] { btn_cancelClick(); });
  connect(btn_save, &QPushButton::clicked, this, [this] { btn_saveClick(); });

  // The window is fixed at the collapsed size until the amplifier section is expanded.
  setFixedSize(kClientSize);
  lang_.Register(this, [this] { ApplyTexts(); });
}

void TDSP_Form::ApplyTexts() {
  setWindowTitle(lang_.Text("DSP_Form.Caption"));
  chk_eq->setText(lang_.Text("DSP_Form.chk_eq.Caption"));
  btn_reset->setText(lang_.Text("DSP_Form.btn_reset.Caption"));
  btn_cancel->setText(lang_.Text("DSP_Form.btn_cancel.Caption"));
  btn_save->setText(lang_.Text("DSP_Form.btn_save.Caption"));
  for (int i = 0; i < kBands; ++i)
    bandLabels[i]->setText(lang_.Text(QString("DSP_Form.band%1.Caption").arg(i)));
  // Trimmed, since the caption becomes the text beside the toggle's arrow.
  btn_leveler->setText(lang_.Text("DSP_Form.grp_leveler.Caption").trimmed());
  chk_leveler->setText(lang_.Text("DSP_Form.chk_leveler.Caption"));
  static const char* const kLevelerKeys[] = {"DSP_Form.lbl_attack.Caption",
                                             "DSP_Form.lbl_release.Caption",
                                             "DSP_Form.lbl_maxamp.Caption"};
  for (int tag = 0; tag < 3; ++tag) levelerLabels_[tag]->setText(lang_.Text(kLevelerKeys[tag]));
}

void TDSP_Form::SetLevelerExpanded(bool expanded) {
  // Called directly with a state the button does not show, it only sets the button; the toggled
  // signal then re-enters with matching states, so the body below runs once.
  if (btn_leveler->isChecked() != expanded) {
    btn_leveler->setChecked(expanded);  // comes back here through toggled
    return;
  }
  btn_leveler->setArrowType(expanded ? Qt::DownArrow : Qt::RightArrow);
  grp_leveler->setVisible(expanded);
  setFixedSize(kClientSize.width(), kClientSize.height() + (expanded ? levelerHeight_ : 0));
}

void TDSP_Form::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  if (e->spontaneous()) return;  // the window manager re-showing it is no new showing
  chk_eq->setChecked(player_.EQEnable());
  for (int i = 0; i < kBands; ++i) {
    // The player's value is clamped into the bar's range, and oldval keeps the clamped value, so
    // Cancel restores what the bar showed.
    pb[i]->SetPosition(player_.getEQBand(static_cast<uint16_t>(i)));
    oldval[i] = pb[i]->Position();
  }
  chk_leveler->setChecked(player_.AMPEnable());
  const uint32_t levels[3] = {player_.AMPAttack(), player_.AMPRelease(), player_.AMPMAX()};
  for (int tag = 0; tag < 3; ++tag) {
    pb_leveler[tag]->SetPosition(LevelerPosition(tag, levels[tag]));
    levelerValues_[tag]->setText(LevelerReadout(tag, levels[tag]));
  }
  // The expansion state survives hiding, so the arrow is refreshed to match it.
  btn_leveler->setArrowType(btn_leveler->isChecked() ? Qt::DownArrow : Qt::RightArrow);
  CentreOn(this, owner_);
}

void TDSP_Form::BandPointer(TDialogTrackBar& bar, QPoint pos) {
  // max(1, …) avoids a division by zero on a bar with no height; the top edge gives 200, the
  // bottom 0, e.g. y = 30 on a 120-pixel bar gives 200 − 50 = 150.
  const int h = std::max(1, bar.height());
  const int v = kBandMax - static_cast<int>(std::lround(pos.y() * double{kBandMax} / h));
  // A pointer above or below the bar gives an out-of-range value; the player receives the value
  // SetPosition clamped.
  player_.SetEQBand(static_cast<uint16_t>(bar.Tag()), bar.SetPosition(v));
}

void TDSP_Form::LevelerPointer(TDialogTrackBar& bar, QPoint pos) {
  const int w = std::max(1, bar.width());
  // The left edge gives 0, the right edge kLevelerMax, e.g. x = 100 on a 200-pixel bar gives 50.
  const int v = bar.SetPosition(static_cast<int>(std::lround(pos.x() * double{kLevelerMax} / w)));
  const int tag = bar.Tag();
  const uint32_t value = LevelerValue(tag, v);
  levelerValues_[tag]->setText(LevelerReadout(tag, value));
  switch (tag) {
    case 0: player_.SetAMPAttack(value); break;
    case 1: player_.SetAMPRelease(value); break;
    // Tag 2, the maximum.
    default: player_.SetAMPMAX(value); break;
  }
}

void TDSP_Form::btn_resetClick() {
  for (int i = 0; i < kBands; ++i) {
    // 100 is the bands' neutral mark, the middle of 0 … 200; oldval is left as it was, so Cancel
    // after Reset still restores the bands as shown.
    pb[i]->SetPosition(100);
    player_.SetEQBand(static_cast<uint16_t>(i), 100);
  }
}

void TDSP_Form::btn_cancelClick() {
  // Only the bands are restored; the switches and amplifier settings keep what the user set, and
  // the bars are reloaded at the next show.
  for (int i = 0; i < kBands; ++i) player_.SetEQBand(static_cast<uint16_t>(i), oldval[i]);
  hide();
}

void TDSP_Form::btn_saveClick() {
  // The window hides even without a writer; the stored values are read back from the player, named
  // EQ0 … EQ9 and EQON.
  hide();
  if (!store_) return;
  for (int i = 0; i < kBands; ++i)
    store_("EQ" + std::to_string(i), player_.getEQBand(static_cast<uint16_t>(i)));
  store_("EQON", player_.EQEnable() ? 1 : 0);
}

}  // namespace tessaro
