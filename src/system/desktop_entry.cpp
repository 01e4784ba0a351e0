/*
 * Builds and writes the freedesktop files that register the player. The MIME types of each known
 * extension come from Qt's shared MIME database, and an extension the database lacks gets a
 * self-named type under video/x-tessaro- or audio/x-tessaro-. Those self-named types go into a
 * MIME package. The desktop entry lists every type of its kind and has an Exec line that quotes
 * the program path. Install writes the package, the icon (the bundled SVG plus PNG renderings) and
 * the entry under one data folder through the xdg helpers, then runs the cache tools.
 */
#include "system/desktop_entry.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QMimeDatabase>
#include <QPainter>
#include <QSvgRenderer>
#include <algorithm>

#include "system/known_types.h"

namespace tessaro::desktop {
namespace fs = std::filesystem;
namespace {

// These are the prefixes of the types made up by MimeTypesForExt. They are left out of database
// results, so once our package is installed an extension still counts as unknown and keeps its
// package entry, and the package bytes stay the same.
constexpr std::string_view kOwnVideoPrefix = "video/x-tessaro-";
constexpr std::string_view kOwnAudioPrefix = "audio/x-tessaro-";

bool IsOwnType(const std::string& type) {
  return type.starts_with(kOwnVideoPrefix) || type.starts_with(kOwnAudioPrefix);
}

// The database's types for the extension, ours left out.
std::vector<std::string> DatabaseTypes(std::string_view ext) {
  // The database is static, so it is set up once per process. The dummy name "x.<ext>" makes the
  // lookup go by the file name's glob alone.
  static const QMimeDatabase db;
  std::vector<std::string> types;
  const QString name = QStringLiteral("x.") + QString::fromUtf8(ext.data(), qsizetype(ext.size()));
  for (const QMimeType& t : db.mimeTypesForFileName(name)) {
    std::string type = t.name().toStdString();
    if (!IsOwnType(type)) types.push_back(std::move(type));
  }
  // "ts" is both an MPEG transport stream and a translation source: the media type is ours.
  const bool media = std::any_of(types.begin(), types.end(),
                                 [](const std::string& t) { return !t.starts_with("text/"); });
  // Text types are dropped only when a non-text type remains; an extension with nothing but text
  // types keeps them.
  if (media)
    std::erase_if(types, [](const std::string& t) { return t.starts_with("text/"); });
  return types;
}

// Escapes the characters that would end or break an attribute value or element text. Apostrophes
// stay, as every attribute written here is double-quoted.
std::string XmlEscape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// Collects each row's types in table order and skips those already taken, so a type shared by two
// extensions appears once.
template <size_t N>
void AddTypes(std::vector<std::string>& out, const std::array<MediaType, N>& table, Kind kind) {
  for (const MediaType& m : table)
    for (std::string& t : MimeTypesForExt(m.Ext, kind))
      if (std::find(out.begin(), out.end(), t) == out.end()) out.push_back(std::move(t));
}

std::optional<QByteArray> IconSvg() {
  QFile f(QStringLiteral(":/icons/tessaro.svg"));
  if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
  return f.readAll();
}

// Writes `bytes` unless the file already holds them; true when it was (re)written.
bool WriteIfChanged(const fs::path& file, const std::string& bytes, const xdg::Dirs& dirs,
                    bool userFiles) {
  // Comparing first leaves unchanged files untouched, and lets Install skip update-mime-database
  // when the package did not change.
  if (auto old = xdg::ReadFile(file); old && *old == bytes) return false;
  return xdg::WriteFileAtomic(file, bytes, dirs, userFiles);
}

void InstallIcon(const fs::path& base, const xdg::Dirs& dirs, bool userFiles) {
  const auto svg = IconSvg();
  if (!svg) return;
  const fs::path theme = base / "icons/hicolor";
  const std::string file = std::string(kIconName);
  WriteIfChanged(theme / "scalable/apps" / (file + ".svg"), svg->toStdString(), dirs, userFiles);
  QSvgRenderer renderer(*svg);
  // Each size is rendered fresh onto a transparent image. A size whose PNG encoding fails is
  // skipped, and the other sizes are still written.
  for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
      // The painter lives in its own scope so that it has finished with the image before the image
      // is saved.
      QPainter p(&image);
      p.setRenderHint(QPainter::Antialiasing);
      renderer.render(&p);
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG")) continue;
    const std::string dir = std::to_string(size) + "x" + std::to_string(size) + "/apps";
    WriteIfChanged(theme / dir / (file + ".png"), png.toStdString(), dirs, userFiles);
  }
}

}  // namespace

std::string EntryId(Kind kind) {
  return kind == Kind::Video ? "tessaro-video.desktop" : "tessaro-audio.desktop";
}

// Works in two layers: first the Exec argument quoting, then the key-file escaping of the whole
// quoted string. For example, a"b becomes "a\"b" and then "a\\"b", and 50% becomes "50%%".
std::string QuoteExecArg(std::string_view arg) {
  std::string quoted = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  std::string value;
  for (char c : quoted) {
    switch (c) {
      case '\\': value += "\\\\"; break;
      case '\n': value += "\\n"; break;
      case '\r': value += "\\r"; break;
      case '\t': value += "\\t"; break;
      default: value += c;
    }
  }
  return value;
}

// %F lets the launcher pass a list of local files after the program.
std::string ExecValue(std::string_view programPath) {
  return QuoteExecArg(programPath) + " %F";
}

std::vector<std::string> MimeTypesForExt(std::string_view ext, Kind kind) {
  std::vector<std::string> types = DatabaseTypes(ext);
  // When the database knows no type for the extension, one is built from our prefix; for "bink" as
  // video that gives video/x-tessaro-bink.
  if (types.empty())
    types.push_back(std::string(kind == Kind::Video ? kOwnVideoPrefix : kOwnAudioPrefix) +
                    std::string(ext));
  return types;
}

std::vector<std::string> MimeTypesOf(Kind kind) {
  std::vector<std::string> out;
  if (kind == Kind::Video)
    AddTypes(out, VideoTypes, kind);
  else
    AddTypes(out, AudioTypes, kind);
  return out;
}

std::string MimePackageXml() {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n";
  auto add = [&](const MediaType& m, Kind kind) {
    // Only extensions the database cannot name get an entry. For those, MimeTypesForExt returns
    // just the self-made type, so front() is that type.
    if (!DatabaseTypes(m.Ext).empty()) return;
    xml += "  <mime-type type=\"" + MimeTypesForExt(m.Ext, kind).front() + "\">\n";
    xml += "    <comment>" + XmlEscape(m.Desc) + "</comment>\n";
    xml += "    <glob pattern=\"*." + XmlEscape(m.Ext) + "\"/>\n";
    xml += "  </mime-type>\n";
  };
  for (const MediaType& m : VideoTypes) add(m, Kind::Video);
  for (const MediaType& m : AudioTypes) add(m, Kind::Audio);
  xml += "</mime-info>\n";
  return xml;
}

std::string EntryText(Kind kind, std::string_view programPath) {
  const bool video = kind == Kind::Video;
  std::string text = "[Desktop Entry]\nType=Application\nName=Tessaro\n";
  text += video ? "GenericName=Video player\nGenericName[ru]=Видеоплеер\n"
                : "GenericName=Audio player\nGenericName[ru]=Аудиоплеер\n";
  text += "Exec=" + ExecValue(programPath) + "\n";
  text += "Icon=" + std::string(kIconName) + "\n";
  text += "Terminal=false\n";
  text += video ? "Categories=AudioVideo;Player;Video;\n" : "Categories=AudioVideo;Player;Audio;\n";
  text += "MimeType=";
  // Every type is followed by ';', including the last, which is the list form of the key-file
  // format.
  for (const std::string& t : MimeTypesOf(kind)) text += t + ";";
  text += "\n";
  return text;
}

// Scans line by line and drops a trailing '\r'. Only keys inside the [Desktop Entry] group count,
// and "Exec" must be followed by '=' after optional spaces. So "ExecFoo=x" is skipped and "Exec =
// x" gives "x". The first match is returned.
std::optional<std::string> ReadExec(const fs::path& file) {
  const auto bytes = xdg::ReadFile(file);
  if (!bytes) return std::nullopt;
  bool inEntry = false;
  size_t pos = 0;
  while (pos < bytes->size()) {
    size_t nl = bytes->find('\n', pos);
    if (nl == std::string::npos) nl = bytes->size();
    std::string_view line(bytes->data() + pos, nl - pos);
    // On a last line without a newline, pos goes one past the end, which ends the loop.
    pos = nl + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.starts_with('[')) {
      // Any later group header ends the entry group, so an Exec key in another group is ignored.
      inEntry = line == "[Desktop Entry]";
      continue;
    }
    if (!inEntry || !line.starts_with("Exec")) continue;
    std::string_view rest = line.substr(4);
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    if (!rest.starts_with('=')) continue;
    rest.remove_prefix(1);
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    return std::string(rest);
  }
  return std::nullopt;
}

bool Install(Kind kind, std::string_view programPath, const fs::path& base, const xdg::Dirs& dirs,
             bool userFiles) {
  const fs::path apps = base / "applications";
  // The MIME cache tool runs only when the package bytes actually changed.
  if (WriteIfChanged(base / "mime/packages/tessaro.xml", MimePackageXml(), dirs, userFiles))
    xdg::RunTool("update-mime-database", {(base / "mime").string()});
  InstallIcon(base, dirs, userFiles);
  const fs::path entry = apps / EntryId(kind);
  const std::string text = EntryText(kind, programPath);
  // Unlike the package and the icon, the entry is always written, and its success alone decides
  // the result. update-desktop-database runs only after it succeeds.
  const bool ok = xdg::WriteFileAtomic(entry, text, dirs, userFiles);
  if (ok) xdg::RunTool("update-desktop-database", {apps.string()});
  return ok;
}

}  // namespace tessaro::desktop
