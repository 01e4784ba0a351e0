/*
 * Builds the open dialog's filter string from the known video and audio types and converts it to
 * Qt's name-filter list. Dropped URLs become byte paths cut to a fixed length.
 */
#include "playlist/file_sources.h"

#include <QFile>

#include "system/known_types.h"

namespace tessaro {

std::string OpenDialogFilter(std::string_view media, std::string_view video,
                             std::string_view audio) {
  std::string f(media);
  for (const auto& t : VideoTypes) f.append("*.").append(t.Ext).append(";");
  for (const auto& t : AudioTypes) f.append("*.").append(t.Ext).append(";");
  f.append("|").append(video);
  for (const auto& t : VideoTypes) f.append("*.").append(t.Ext).append(";");
  f.append("|");
  for (const auto& t : VideoTypes) f.append(t.Desc).append("|*.").append(t.Ext).append("|");
  f.append(audio);
  for (const auto& t : AudioTypes) f.append("*.").append(t.Ext).append(";");
  f.append("|");
  for (const auto& t : AudioTypes) f.append(t.Desc).append("|*.").append(t.Ext).append("|");
  f.append("All|*.*");
  return f;
}

// Reads alternating name and pattern fields and ignores a trailing odd field. "Video|*.mkv;"
// becomes "Video (*.mkv *.MKV)", and "*.*" becomes "*".
QStringList QtNameFilters(std::string_view filter) {
  const QStringList parts = QString::fromUtf8(filter.data(), static_cast<qsizetype>(filter.size()))
                                .split(QLatin1Char('|'));
  QStringList out;
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    QStringList patterns;
    for (const QString& p : parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
      if (p == QLatin1String("*.*")) {
        patterns << QStringLiteral("*");
        continue;
      }
      patterns << p;
      if (p.toUpper() != p) patterns << p.toUpper();
    }
    out << QStringLiteral("%1 (%2)").arg(parts[i], patterns.join(QLatin1Char(' ')));
  }
  return out;
}

QString CutDropPath(QString path) {
  if (path.size() <= kMaxDropPath) return path;
  qsizetype n = kMaxDropPath;
  // A high surrogate here would lose its low half, so only 4094 units are kept.
  if (path[n - 1].isHighSurrogate()) --n;  // never half a character
  path.truncate(n);
  return path;
}

std::vector<std::string> DroppedPaths(const QList<QUrl>& urls) {
  std::vector<std::string> paths;
  for (const QUrl& url : urls) {
    if (!url.isLocalFile()) continue;
    // encodeName gives the bytes the file system expects for that name.
    const QByteArray bytes = QFile::encodeName(CutDropPath(url.toLocalFile()));
    paths.emplace_back(bytes.constData(), static_cast<size_t>(bytes.size()));
  }
  return paths;
}

}  // namespace tessaro
