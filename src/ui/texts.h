// The two-language text table of the windows and the dispatcher that switches every window at
// once. The texts live in one resource file per language (resources/texts/ru.json, en.json),
// keyed "<Window>.<component>.<property>" for the windows' own texts and "IDS_<n>" for the named
// strings the code fetches at run time. Russian is the design language: an English entry that is
// null or missing keeps the Russian text, so no caption is ever empty.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace tessaro {

enum class TLanguage : int32_t { Russian = 1, English = 2 };

class TTextTable {
 public:
  // The table compiled into the program.
  static const TTextTable& Builtin();
  // A table from the two resource files' contents; an entry that is not a string (or an English
  // null) counts as missing. `error` gets a parse failure, if any.
  static TTextTable FromJson(const QByteArray& russian, const QByteArray& english,
                             QString* error = nullptr);

  // The text in `language`; the Russian text when that language has none; the key itself when
  // even Russian lacks it (a programming error that then shows up on screen).
  QString Get(const QString& key, TLanguage language) const;
  bool Has(const QString& key) const { return russian_.contains(key); }
  QStringList Keys() const { return russian_.keys(); }
  // The key of a text the player hands to the user (its ErrorMessage): the "engine." entry whose
  // Russian text it is. Empty for any other message.
  QString EngineTextKey(const std::string& message) const;

 private:
  QHash<QString, QString> russian_, english_;
};

// The language dispatcher: every window registers a callback that rewrites its texts and
// fonts; a switch runs all of them at once, hidden windows included. Texts the program built at
// run time from named strings (a menu's fixed entry, the open dialog's filter) are the caller's
// and are not rebuilt here; a window re-fetches them when it next builds them.
class TLangDispatcher {
 public:
  explicit TLangDispatcher(const TTextTable& table = TTextTable::Builtin());
  TLangDispatcher(const TLangDispatcher&) = delete;
  TLangDispatcher& operator=(const TLangDispatcher&) = delete;

  TLanguage Language() const { return language_; }
  // Makes `language` active and re-applies every registered window. Indices other than 1 and
  // 2 are ignored, so a damaged stored value cannot blank the interface.
  void SetLanguage(TLanguage language);
  void SetLanguageIndex(int32_t index);

  // The language menu's choice (tags 771 and 772): switches, then hands the now active index
  // to StoreLanguage. Start-up calls SetLanguageIndex instead, which stores nothing.
  void ChooseLanguage(int32_t menuTag);
  std::function<void(int32_t index)> StoreLanguage;

  // `apply` runs at once and after every switch until `window` is destroyed.
  void Register(QObject* window, std::function<void()> apply);

  // The text of `key` in the active language (Russian when missing there).
  QString Text(const QString& key) const;
  // An engine message (the player's ErrorMessage) in the active language; any other text as it
  // stands.
  QString EngineText(const std::string& message) const;

  // Keys asked for that the table lacks: for the tests that every window's texts exist.
  const std::set<QString>& MissingKeys() const { return missing_; }

 private:
  struct Entry {
    QObject* window;
    std::function<void()> apply;
  };
  const TTextTable& table_;
  TLanguage language_ = TLanguage::Russian;
  std::vector<Entry> windows_;
  QObject guard_;  // context of the windows' destroyed connections
  mutable std::set<QString> missing_;
};

}  // namespace tessaro
