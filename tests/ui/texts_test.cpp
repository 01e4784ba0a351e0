// The text table: the two resource files, the fallback to Russian, the engine's texts, and the
// dispatcher's switch and stored choice.
#include <gtest/gtest.h>

#include <QFile>
#include <QFont>
#include <QFontInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <memory>
#include <vector>

#include "engine/player_texts.h"
#include "ui/texts.h"

namespace tessaro {
namespace {

// Reads one resource table from the directory named by TESSARO_TEXTS_DIR. Open and parse failures
// are only recorded as non-fatal expectations that carry the file name and the parser message. The
// function still returns doc.object(), which Qt gives back empty for a document that is not an
// object, so callers must check for emptiness themselves.
QJsonObject ReadTable(const char* name) {
  QFile f(QString(TESSARO_TEXTS_DIR) + "/" + name);
  EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name;
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(f.readAll(), &error);
  EXPECT_TRUE(doc.isObject()) << name << ": " << error.errorString().toStdString();
  return doc.object();
}

// Texts that keep their Russian (design) text in English on purpose: the language items, the
// band labels, the amplifier group, the named strings with a Russian text only, and the engine's
// texts that are English already.
bool DeliberatelyRussian(const QString& key) {
  // Static, so the pattern is compiled once. The ^ and $ anchors match whole keys only, so
  // IDS_[0-4] covers IDS_0 to IDS_4 but not IDS_10 or IDS_13, and band\d covers only single-digit
  // band numbers.
  static const QRegularExpression re(
      "^(frmMain\\.(mnLang1|N22)\\.Caption|DSP_Form\\.band\\d\\.Caption|"
      "DSP_Form\\.(grp_leveler|chk_leveler|lbl_attack|lbl_release|lbl_maxamp)\\.Caption|"
      "IDS_[0-4]|"
      "engine\\.(NoGraph|NoSplitter|NoVideoDecoder)Message)$");
  return re.match(key).hasMatch();
}

TEST(TextTable, EveryTextHasBothLanguagesOrADeliberateFallback) {
  const QJsonObject ru = ReadTable("ru.json"), en = ReadTable("en.json");
  // The Russian table drives the walk, so an empty read must stop the test before the loop passes
  // with nothing checked.
  ASSERT_FALSE(ru.isEmpty());
  for (auto it = ru.begin(); it != ru.end(); ++it) {
    const QString key = it.key();
    SCOPED_TRACE(key.toStdString());
    ASSERT_TRUE(it.value().isString());
    EXPECT_FALSE(it.value().toString().isEmpty());
    ASSERT_TRUE(en.contains(key)) << "no English entry";
    const QJsonValue e = en.value(key);
    // A deliberate fallback must be written as JSON null in en.json, not left out and not empty,
    // because the contains check above must still hold for it.
    if (DeliberatelyRussian(key)) {
      EXPECT_TRUE(e.isNull()) << "expected to keep the Russian text";
    } else {
      ASSERT_TRUE(e.isString()) << "English text missing";
      EXPECT_FALSE(e.toString().isEmpty());
    }
    // The compiled-in table is these files.
    const QString english = e.isString() ? e.toString() : it.value().toString();
    EXPECT_EQ(TTextTable::Builtin().Get(key, TLanguage::Russian), it.value().toString());
    EXPECT_EQ(TTextTable::Builtin().Get(key, TLanguage::English), english);
  }
  // The reverse walk catches keys present only in en.json, which the Russian-driven loop above
  // never visits.
  for (auto it = en.begin(); it != en.end(); ++it)
    EXPECT_TRUE(ru.contains(it.key())) << it.key().toStdString() << ": English only";
}

TEST(TextTable, NamedStringsAsTheCodeFetchesThem) {
  struct Case {
    const char* name;
    const char* russian;
    const char* english;
  };
  const Case cases[] = {
      {"IDS_7", "Медиафайлы|", "Mediafiles|"},
      {"IDS_8", "Видеофайлы|", "Video|"},
      {"IDS_9", "Аудиофайлы|", "Audio|"},
      {"IDS_10", "Без субтитров", "No subtitles"},
      {"IDS_13", "Открыть в интернете", "Open WEB Link"},
      {"IDS_14", "Введите адрес потока", "Insert stream url"},
      {"IDS_42", "Вывыести на ТВ", "Show on TV"},
      {"IDS_44", "Вернуться с ТВ", "Return from TV"},
      {"IDS_1", "Fill", "Fill"},  // Russian only
  };
  TLangDispatcher lang;
  for (const Case& c : cases) {
    lang.SetLanguage(TLanguage::Russian);
    EXPECT_EQ(lang.Text(c.name), QString::fromUtf8(c.russian)) << c.name;
    lang.SetLanguage(TLanguage::English);
    EXPECT_EQ(lang.Text(c.name), QString::fromUtf8(c.english)) << c.name;
  }
  // This is checked only after every lookup has run, so any name the dispatcher failed to find
  // during the loop would show up here.
  EXPECT_TRUE(lang.MissingKeys().empty());
}

TEST(TextTable, MissingEnglishFallsBackToRussianNeverEmpty) {
  // Built from inline JSON so that each fallback case is explicit: b is null, c is empty and d is
  // absent from the English text.
  const TTextTable t = TTextTable::FromJson(
      R"({"a": "А", "b": "Б", "c": "В", "d": "Г"})",
      R"({"a": "A", "b": null, "c": ""})");
  struct Case {
    const char* key;
    TLanguage language;
    const char* expected;
  };
  const Case cases[] = {
      {"a", TLanguage::English, "A"}, {"b", TLanguage::English, "Б"},   // null
      {"c", TLanguage::English, "В"},                                   // empty
      {"d", TLanguage::English, "Г"},                                   // absent
      {"a", TLanguage::Russian, "А"}, {"zz", TLanguage::English, "zz"},  // unknown key shows
  };
  for (const Case& c : cases)
    EXPECT_EQ(t.Get(c.key, c.language), QString::fromUtf8(c.expected)) << c.key;

  QString error;
  // The Russian document is cut off mid-object. The parse error comes back through the
  // out-parameter, and the resulting table knows no key, so even "a" comes back as its own name.
  const TTextTable broken = TTextTable::FromJson("{\"a\": ", "{}", &error);
  EXPECT_FALSE(error.isEmpty());
  EXPECT_EQ(broken.Get("a", TLanguage::English), "a");
}

TEST(TextTable, EngineTextsAreTranslatable) {
  TLangDispatcher lang;
  for (const char* text : {kReinstallMessage, kNoGraphMessage, kNoSplitterMessage,
                           kNoVideoDecoderMessage, kUnknownFormatMessage, kNoDecoderMessage}) {
    SCOPED_TRACE(text);
    // A fatal check for each constant. Without a key, the Russian and English results below would
    // only show the pass-through behaviour tested at the end.
    ASSERT_FALSE(TTextTable::Builtin().EngineTextKey(text).isEmpty()) << "the table lacks it";
    lang.SetLanguage(TLanguage::Russian);
    EXPECT_EQ(lang.EngineText(text), QString::fromUtf8(text));
    lang.SetLanguage(TLanguage::English);
    EXPECT_FALSE(lang.EngineText(text).isEmpty());
  }
  lang.SetLanguage(TLanguage::English);
  EXPECT_EQ(lang.EngineText(kUnknownFormatMessage), "Unknown file format");
  // Anything else the player says passes through as it stands.
  EXPECT_EQ(lang.EngineText("splitter: bad header"), "splitter: bad header");
  EXPECT_TRUE(lang.MissingKeys().empty());
}

TEST(LangDispatcher, SwitchesEveryRegisteredWindowAtOnceHiddenOnesToo) {
  TLangDispatcher lang;
  QObject shown, hidden;
  QString a, b;
  // Plain QObjects with no visibility are registered, so being updated cannot depend on a window
  // being shown.
  lang.Register(&shown, [&] { a = lang.Text("frmMain.N4.Caption"); });
  lang.Register(&hidden, [&] { b = lang.Text("frmMain.mnFileInfo.Caption"); });
  EXPECT_EQ(a, "Закрыть");  // applied on registration
  lang.SetLanguage(TLanguage::English);
  EXPECT_EQ(a, "Close");
  EXPECT_EQ(b, "File information");
  {
    // A destroyed window is dropped from the dispatcher.
    auto gone = std::make_unique<QObject>();
    int calls = 0;
    lang.Register(gone.get(), [&calls] { ++calls; });
    gone.reset();
    lang.SetLanguage(TLanguage::Russian);
    // Only the call made at registration counted. Once the object was destroyed, the switch to
    // Russian skipped its callback.
    EXPECT_EQ(calls, 1);
  }
  // The second object's callback did run on the switch back to Russian.
  EXPECT_EQ(b, "Информация о файле");
}

TEST(LangDispatcher, MenuChoiceSwitchesAndStoresStartUpOnlySwitches) {
  struct Case {
    int32_t tag;
    TLanguage active;
    std::vector<int32_t> stored;
  };
  // Each case uses a fresh dispatcher, which starts in Russian, as the 775 case shows. Stored
  // values are 1 for Russian and 2 for English.
  const Case cases[] = {{772, TLanguage::English, {2}},
                        {771, TLanguage::Russian, {1}},
                        // A tag outside the menu leaves the language; what is active is stored.
                        {775, TLanguage::Russian, {1}}};
  for (const Case& c : cases) {
    TLangDispatcher lang;
    std::vector<int32_t> stored;
    // StoreLanguage is the callback through which a menu choice is persisted; the vector records
    // every value passed to it.
    lang.StoreLanguage = [&](int32_t v) { stored.push_back(v); };
    lang.ChooseLanguage(c.tag);
    EXPECT_EQ(lang.Language(), c.active) << c.tag;
    EXPECT_EQ(stored, c.stored) << c.tag;
  }
  TLangDispatcher lang;
  int stores = 0;
  lang.StoreLanguage = [&](int32_t) { ++stores; };
  // SetLanguageIndex switches the language from a stored index and never calls StoreLanguage, as
  // the zero count at the end shows.
  lang.SetLanguageIndex(2);
  EXPECT_EQ(lang.Language(), TLanguage::English);
  lang.SetLanguageIndex(0);  // a damaged stored value
  lang.SetLanguageIndex(-7);
  // Out-of-range indices such as 0 and -7 are ignored and leave English active.
  EXPECT_EQ(lang.Language(), TLanguage::English);
  EXPECT_EQ(stores, 0);
}

TEST(LangDispatcher, FontsPerLanguageResolveToInstalledFamilies) {
  TLangDispatcher lang;
  struct Case {
    const char* key;
    TLanguage language;
    const char* family;
  };
  const Case cases[] = {{"frmMain.TV.Font", TLanguage::Russian, "Carlito"},
                        {"frmMain.TV.Font", TLanguage::English, "DejaVu Sans"},
                        {"frFileInfo.mmo1.Font", TLanguage::Russian, "Liberation Serif"},
                        {"frFileInfo.mmo1.Font", TLanguage::English, "Liberation Serif"}};
  for (const Case& c : cases) {
    lang.SetLanguage(c.language);
    // Font entries in the table hold a family name and are looked up like any other text.
    // frFileInfo.mmo1.Font has the same family in both languages.
    const QString family = lang.Text(c.key);
    EXPECT_EQ(family, c.family);
    // The machine has the font: what the font system picks is that family, not a substitute.
    QFont f(family);
    f.setPixelSize(13);
    // QFontInfo reports the family actually matched, so this fails on a machine that lacks the
    // font even when the table lookup above passed.
    EXPECT_EQ(QFontInfo(f).family(), c.family);
  }
}

}  // namespace
}  // namespace tessaro
