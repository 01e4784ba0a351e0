// Where paths come from besides the command line: the open dialog's file-type filter and the
// paths of a drop.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <string>
#include <string_view>
#include <vector>

namespace tessaro {

// The open dialog's filter as pairs "name|patterns|": all media files, video, every video type,
// audio, every audio type, and all files. `media`, `video` and `audio` are the group names
// with their "|" (for example "Mediafiles|").
std::string OpenDialogFilter(std::string_view media, std::string_view video,
                             std::string_view audio);
// The same filter in the form of Qt's file dialogs, one entry per pair: "name (*.a *.A)".
// Patterns are given in both letter cases, as file names here are case-sensitive.
QStringList QtNameFilters(std::string_view filter);

// The longest dropped path taken, in UTF-16 code units; a longer one is cut.
inline constexpr qsizetype kMaxDropPath = 4095;
QString CutDropPath(QString path);
// The local paths of dropped URLs, in their order, each cut to kMaxDropPath; other URLs are
// left out.
std::vector<std::string> DroppedPaths(const QList<QUrl>& urls);

}  // namespace tessaro
