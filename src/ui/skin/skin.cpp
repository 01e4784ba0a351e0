#include "ui/skin/skin.h"

#include <QPainter>
#include <QPainterPath>
#include <QSize>

namespace tessaro::skin {

namespace {

const QColor kPanel(0x1c, 0x1e, 0x22);
const QColor kGlyph(0xd8, 0xdc, 0xe2);
const QColor kAccent(0x4f, 0xa3, 0xff);

bool IsPanel(const QString& e) { return e == "panel" || e == "trackbarpanel" || e == "Bottom"; }
bool IsTrackBar(const QString& e) { return e == "htrackbar" || e == "voltrackbar"; }

}  // namespace

bool Has(const QString& element) {
  static const QStringList kButtons{
      "openFile", "hq",     "hqOn",      "highVol", "highVolOn", "toTv",   "toTvOn",
      "brightness", "equalizer", "prev", "play",    "pause",     "next",   "repeat",
      "repeatOn", "shuffle", "shuffleOn", "volume", "volumeOff", "fullScrn", "minimize"};
  return IsPanel(element) || IsTrackBar(element) || kButtons.contains(element);
}

QSize ButtonSize(const QString&) { return {32, 32}; }

bool Paint(QPainter& p, const QRectF& r, const QString& element, TElementState state) {
  if (!Has(element)) return false;
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  if (IsPanel(element)) {
    p.fillRect(r, kPanel);
  } else if (IsTrackBar(element)) {
    p.fillRect(r, kPanel);
  } else {
    QColor glyph = state == TElementState::Disabled ? kGlyph.darker(250) : kGlyph;
    if (element.endsWith("On")) glyph = kAccent;
    if (state == TElementState::Hover || state == TElementState::Pressed) {
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(255, 255, 255, state == TElementState::Pressed ? 40 : 24));
      p.drawEllipse(r.adjusted(2, 2, -2, -2));
    }
    p.setPen(glyph);
    p.drawText(r, Qt::AlignCenter, element.left(2));
  }
  p.restore();
  return true;
}

QString StyleSheet() { return {}; }

}  // namespace tessaro::skin
