// The texts the player puts into ErrorMessage for the user to read.
#pragma once

namespace tessaro {

// The audio decoder module is missing: the player cannot work at all.
inline constexpr char kReinstallMessage[] =
    "Tessaro не может найти файлы, необходимые для работы\r\n"
    "Переустановите программу, скачав с официального сайта";
inline constexpr char kNoGraphMessage[] = "Could not create the Filtergraph";
inline constexpr char kNoSplitterMessage[] =
    "Could not create the haali check if  splitter is installed and registered.";
inline constexpr char kNoVideoDecoderMessage[] =
    "Could not create the haali check if Haali splitter is installed and registered.";
// The splitter does not take the file.
inline constexpr char kUnknownFormatMessage[] = "Неизвестный формат файла";
// The file opens, but no stream in it can be decoded.
inline constexpr char kNoDecoderMessage[] = "Ни один поток файла не может быть декодирован";

}  // namespace tessaro
