/*
 * Loads the Russian and English text tables from JSON resources and serves texts with a fallback
 * from English to Russian, then to the key itself. The built-in table is parsed once, on first
 * use. TLangDispatcher holds the active language and a list of window callbacks. Each registered
 * callback runs at once and again on every switch, and is dropped when its window is destroyed.
 * Keys looked up but missing from the Russian table are recorded.
 */
#include "ui/texts.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <utility>

// Q_INIT_RESOURCE declares a global function: it cannot be used inside a namespace.
static void InitTextResources() { Q_INIT_RESOURCE(texts); }

namespace tessaro {

namespace {

QByteArray ReadResource(const QString& path) {
  QFile f(path);
  // A missing or unreadable resource yields empty bytes, which then fail to parse as an object.
  if (!f.open(QIODevice::ReadOnly)) return {};
  return f.readAll();
}

bool ParseInto(const QByteArray& json, QHash<QString, QString>& out, QString* error) {
  QJsonParseError pe{};
  const QJsonDocument doc = QJsonDocument::fromJson(json, &pe);
  // Only a top-level object is accepted. Values that are not strings, or are empty strings, are
  // skipped, so Get falls back for them.
  if (!doc.isObject()) {
    if (error) *error = pe.errorString();
    return false;
  }
  const QJsonObject obj = doc.object();
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    // An empty string would blank a caption: it counts as missing, like null.
    if (it.value().isString() && !it.value().toString().isEmpty())
      out.insert(it.key(), it.value().toString());
  }
  return true;
}

}  // namespace

const TTextTable& TTextTable::Builtin() {
  static const TTextTable table = [] {
    InitTextResources();
    return FromJson(ReadResource(":/tessaro/texts/ru.json"),
                    ReadResource(":/tessaro/texts/en.json"));
  }();
  return table;
}

TTextTable TTextTable::FromJson(const QByteArray& russian, const QByteArray& english,
                                QString* error) {
  TTextTable t;
  // English is parsed only after Russian succeeds. A failed Russian file leaves both columns
  // empty, so every Get returns its key.
  if (ParseInto(russian, t.russian_, error)) ParseInto(english, t.english_, error);
  return t;
}

QString TTextTable::Get(const QString& key, TLanguage language) const {
  if (language == TLanguage::English) {
    auto it = english_.constFind(key);
    if (it != english_.constEnd()) return *it;
  }
  auto it = russian_.constFind(key);
  // With no English entry and a Russian text "Y", Get("X", English) gives "Y"; with neither, it
  // gives "X".
  return it != russian_.constEnd() ? *it : key;
}

QString TTextTable::EngineTextKey(const std::string& message) const {
  // The engine's texts are the Russian column of the "engine." entries.
  const QString text = QString::fromStdString(message);
  // A linear scan over every Russian entry. If two engine keys share a text, whichever comes first
  // in hash order wins.
  for (auto it = russian_.constBegin(); it != russian_.constEnd(); ++it)
    if (it.key().startsWith(QLatin1String("engine.")) && it.value() == text) return it.key();
  return {};
}

TLangDispatcher::TLangDispatcher(const TTextTable& table) : table_(table) {}

void TLangDispatcher::SetLanguage(TLanguage language) {
  language_ = language;
  // A callback may register or drop windows; run over the list as it was.
  const auto windows = windows_;
  for (const auto& w : windows) w.apply();
}

void TLangDispatcher::SetLanguageIndex(int32_t index) {
  if (index == static_cast<int32_t>(TLanguage::Russian) ||
      index == static_cast<int32_t>(TLanguage::English))
    SetLanguage(static_cast<TLanguage>(index));
}

void TLangDispatcher::ChooseLanguage(int32_t menuTag) {
  // Menu tags 771 and 772 become indices 1 and 2. Any other tag switches nothing, but the
  // unchanged active language is still stored.
  SetLanguageIndex(menuTag - 770);
  if (StoreLanguage) StoreLanguage(static_cast<int32_t>(language_));
}

void TLangDispatcher::Register(QObject* window, std::function<void()> apply) {
  // The callback is applied before it is listed, so a SetLanguage called inside this first call
  // does not run it a second time.
  apply();
  windows_.push_back({window, std::move(apply)});
  // The guard ends the connection with the dispatcher, whichever goes first.
  QObject::connect(window, &QObject::destroyed, &guard_, [this, window] {
    std::erase_if(windows_, [window](const Entry& e) { return e.window == window; });
  });
}

QString TLangDispatcher::Text(const QString& key) const {
  // The miss is recorded, while Get still returns the key itself as the text.
  if (!table_.Has(key)) missing_.insert(key);
  return table_.Get(key, language_);
}

QString TLangDispatcher::EngineText(const std::string& message) const {
  const QString key = table_.EngineTextKey(message);
  // A message with no matching "engine." entry passes through unchanged, untranslated.
  return key.isEmpty() ? QString::fromStdString(message) : Text(key);
}

}  // namespace tessaro
