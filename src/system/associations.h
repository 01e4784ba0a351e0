// The program's file associations on the freedesktop standards. The two class identifiers are
// the desktop entries tessaro-video.desktop and tessaro-audio.desktop; an extension stands for
// its MIME types; a type is associated when its effective default (over every mimeapps.list, in
// the order the MIME-apps rules give) is one of our entries. The types the user last chose stay
// in the settings store as the "Registered" lists of the two class keys.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessaro {

inline constexpr std::string_view kVideoProgID = "Tessaro.Video";
inline constexpr std::string_view kAudioProgID = "Tessaro.Audio";

// The extensions (without dots) the user last chose, per class; process-wide.
std::vector<std::string>& RegisteredVideo();
std::vector<std::string>& RegisteredAudio();

// The program the entries start: this executable unless set (tests set another path).
void SetAssociationProgramPath(std::string path);
std::string AssociationProgramPath();

// The per-user entry exists and its Exec names this program exactly. Also loads the class's
// Registered list from the settings store.
bool CheckProgID(std::string_view progId);
// Writes the entry (with the icon and our MIME package) for the user or, machine-wide, into the
// first system data folder. Errors are ignored.
void WriteProgID(std::string_view progId, bool machineWide);
// `ext` with its dot. Every MIME type of the extension resolves to one of our entries (a type
// two extensions of both tables share may belong to either entry).
bool IsExtAssociated(std::string_view ext, std::string_view progId);
// IsExtAssociated for many extensions at once: the mimeapps.list files are read once, when the
// probe is made.
class TAssociationProbe {
 public:
  TAssociationProbe();
  ~TAssociationProbe();
  bool IsExtAssociated(std::string_view ext, std::string_view progId) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
// Makes our entry the user's default for the extension's types and adds it to their
// associations. False when the user's mimeapps.list could not be written.
bool AssociateExt(std::string_view ext, std::string_view progId);
// `ext` without its dot: removes the user's default for its types, whatever program it named,
// and our entries from the user's added associations of those types.
void UnassociateExt(std::string_view ext);
// Store-app handlers have no counterpart here.
void HideStoreAppHandlers(std::string_view ext);
// Writes both Registered lists ("|"-joined) to the class keys; errors are ignored.
void SaveRegistered();
bool IsAllAssociated();
// Writes both entries (per user where they are wrong, and machine-wide), then associates the
// Registered lists' extensions again.
void RegRepair();

// The dialog's Save without the window: each row is (extension, checked) in list order, video
// rows then audio rows. Unchecked rows are unassociated (but a type a checked row also maps to
// keeps our default), checked ones associated and listed; the lists are saved, all in one write
// of the user's mimeapps.list. True when a write failed and the elevated repair is needed.
bool SaveChoices(const std::vector<std::pair<std::string, bool>>& videoRows,
                 const std::vector<std::pair<std::string, bool>>& audioRows);
// Tells the desktop that the associations changed (refreshes the user's desktop-entry cache).
void NotifyAssociationsChanged();

}  // namespace tessaro
