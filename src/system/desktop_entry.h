// The two desktop entries that make the program the handler of its file types, the MIME types
// of the known extensions (with our own MIME package for those the shared database lacks) and
// the program's icon in the hicolor theme.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "system/xdg_dirs.h"

namespace tessaro::desktop {

enum class Kind { Video, Audio };

// "tessaro-video.desktop" / "tessaro-audio.desktop".
std::string EntryId(Kind kind);

// One Exec argument quoted for a desktop entry and escaped as a key-file string value: inside
// double quotes '"', '`', '$' and '\' take a backslash, a literal '%' is doubled, and the value's
// own escapes follow (each '\' doubled, line ends and tabs as \n, \r, \t).
std::string QuoteExecArg(std::string_view arg);
// The Exec value for the program at `programPath`: the quoted path and %F.
std::string ExecValue(std::string_view programPath);

// The MIME types of an extension (without the dot): the shared database's glob matches (a text
// type dropped when a media type shares the extension), else our own type for it.
std::vector<std::string> MimeTypesForExt(std::string_view ext, Kind kind);
// Every type of the kind's table, without repeats, in table order.
std::vector<std::string> MimeTypesOf(Kind kind);
// Our MIME package: a type for every known extension the shared database has none for.
std::string MimePackageXml();

// The full text of the entry.
std::string EntryText(Kind kind, std::string_view programPath);
// The Exec value of the entry at `file`, as written there (raw); nothing when it has none.
std::optional<std::string> ReadExec(const std::filesystem::path& file);

// Writes the entry, the icon and the MIME package under `base` (a data folder: the user's or the
// machine's) and refreshes the desktop and MIME caches there. False when the entry itself could
// not be written.
bool Install(Kind kind, std::string_view programPath, const std::filesystem::path& base,
             const xdg::Dirs& dirs, bool userFiles);

// The icon's name in the theme.
inline constexpr std::string_view kIconName = "tessaro";

}  // namespace tessaro::desktop
