// The settings file of the data folder: what it keeps across restarts, what happens to a damaged
// one, the merge with the signed-in account's preferences, and the appearance endpoint's checks,
// its refusal to report a failed write as saved, and the pages that follow the stored choices.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "fakes.h"
#include "served.h"
#include "support/process.h"
#include "web/preferences_file.h"

namespace vorna::web {
namespace {

namespace fs = std::filesystem;
using testing::FakeSync;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::Reply;

// Binary mode keeps the bytes as given. The temporary stream is closed at the end of the
// statement, so the file is complete when the function returns.
void writeText(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// Matches by prefix, because the rest of the name is chosen when the file is set aside.
std::vector<fs::path> damagedCopies(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().starts_with("settings.json.damaged-")) out.push_back(e.path());
  return out;
}

// The path has backslashes and a letter outside ASCII, which the file must escape and encode
// correctly. simbriefID is left blank on purpose: it belongs to the account and is not kept in the
// file, so setting it would break the comparison after a restart.
Preferences everyChoice() {
  Preferences p;
  p.xplanePath = "D:\\X-Plane 12 Ø";
  p.iconStyle = "plane";
  p.fontZoom = "xl";
  p.themeMode = "light";
  p.autoRecord = "false";
  p.language = "pt";
  p.hoursFormat = "hhmm";
  p.timeDisplay = "local";
  p.altitudeUnit = "m";
  p.speedUnit = "kmh";
  return p;
}

// The file -----------------------------------------------------------------------------------

TEST(PreferencesFile, KeepsEveryChoiceAcrossARestartInAPrivateFile) {
  vorna::testing::TempDir dir;
  // With no file yet, the answer is a set of default preferences, not an absent one.
  EXPECT_EQ(PreferencesFile::Open(dir.Path(), nullptr)->StoredPreferences(), Preferences{});
  ASSERT_TRUE(PreferencesFile::Open(dir.Path(), nullptr)->SavePreferences(everyChoice()));

  // Each Open builds a new object and the one that saved is already gone, so these values can only
  // come from the disk.
  EXPECT_EQ(PreferencesFile::Open(dir.Path(), nullptr)->StoredPreferences(), everyChoice());
  const auto perms = fs::status(dir.Path() / kSettingsFileName).permissions();
  // Read and write for the owner and nothing for group or others; an extra bit of any kind fails
  // the comparison.
  EXPECT_EQ(perms & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST(PreferencesFile, ADamagedFileIsSetAsideAndTheDefaultsApply) {
  struct {
    const char* name;
    // A std::string and not a char pointer, because the last case starts with a zero byte. Its
    // length of 4 is given explicitly, or the content would end before its first byte.
    std::string content;
  } cases[] = {
      {"torn write", R"({"theme_mode": "li)"},           {"not an object", R"(["dark"])"},
      {"value not text", R"({"auto_record": false})"},   {"value not accepted", R"({"speed_unit": "mph"})"},
      {"binary garbage", std::string("\0\xff\xfe{", 4)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case, so the single copy expected below can't be one left by an
    // earlier case.
    vorna::testing::TempDir dir;
    writeText(dir.Path() / kSettingsFileName, c.content);
    auto prefs = PreferencesFile::Open(dir.Path(), nullptr);
    EXPECT_EQ(prefs->StoredPreferences(), Preferences{});
    auto aside = damagedCopies(dir.Path());
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(vorna::testing::readFile(aside[0]), c.content);  // kept as it was, for the user
    // The next save starts a fresh file and leaves the damaged copy alone.
    Preferences p;
    p.themeMode = "light";
    ASSERT_TRUE(prefs->SavePreferences(p));
    // Opened anew to show that the save wrote a readable file under the normal name.
    EXPECT_EQ(PreferencesFile::Open(dir.Path(), nullptr)->StoredPreferences()->themeMode, "light");
    EXPECT_EQ(vorna::testing::readFile(aside[0]), c.content);
  }
}

TEST(PreferencesFile, AWriteThatFailsKeepsNothingAndSaysWhy) {
  vorna::testing::TempDir dir;
  // A data "folder" that is a file: nothing can be created in it, whoever runs the test.
  const fs::path blocked = dir.Path() / "not-a-folder";
  writeText(blocked, "x");
  // Opening in an impossible place still gives a usable object with the defaults; the trouble is
  // reported by the save.
  auto prefs = PreferencesFile::Open(blocked, nullptr);
  Result<void> saved = prefs->SavePreferences(everyChoice());
  ASSERT_FALSE(saved);
  EXPECT_THAT(saved.error().message, HasSubstr("save settings"));
  // The rejected choices must not linger in memory either, or the pages would show settings that
  // are gone after a restart.
  EXPECT_EQ(prefs->StoredPreferences(), Preferences{});
}

TEST(PreferencesFile, FileValuesWinAndAuthJsonFillsTheRest) {
  Preferences local, account;
  local.themeMode = "light";
  local.language = "de";
  account.themeMode = "dark";
  account.fontZoom = "xl";
  account.simbriefID = "pilot1";
  local.simbriefID = "stale";  // the account's own: never taken from the file

  // The merge goes field by field: the theme is set on both sides and the file's "light" wins,
  // while the font zoom is blank in the file and so comes from the account.
  Preferences merged = mergePreferences(local, account);
  EXPECT_EQ(merged.themeMode, "light");
  EXPECT_EQ(merged.language, "de");
  EXPECT_EQ(merged.fontZoom, "xl");
  EXPECT_EQ(merged.simbriefID, "pilot1");
  // Signed out, nothing fills the blanks. The file's stale simbriefID is dropped here too,
  // although there is no account value to replace it.
  Preferences signedOut = mergePreferences(local, std::nullopt);
  EXPECT_EQ(signedOut.themeMode, "light");
  EXPECT_EQ(signedOut.fontZoom, "");
  EXPECT_EQ(signedOut.simbriefID, "");
}

TEST(PreferencesFile, SignedInChoicesMoveInAndStayAfterSigningOut) {
  vorna::testing::TempDir dir;
  // Shared with the PreferencesFile, so the test sees what a save writes to the account and can
  // sign it out later.
  auto account = std::make_shared<FakeSync>();
  account->prefs = Preferences{};
  account->prefs->themeMode = "light";
  account->prefs->autoRecord = "false";
  account->prefs->simbriefID = "pilot1";

  auto prefs = PreferencesFile::Open(dir.Path(), account);
  EXPECT_EQ(prefs->StoredPreferences()->themeMode, "light");
  // A save while signed in reaches auth.json too, so older connectors see the same choice.
  Preferences changed = *prefs->StoredPreferences();
  changed.fontZoom = "large";
  ASSERT_TRUE(prefs->SavePreferences(changed));
  EXPECT_EQ(account->prefs->fontZoom, "large");
  EXPECT_EQ(account->prefs->simbriefID, "pilot1");

  account->prefs.reset();  // signed out: auth.json's preferences are gone with it
  auto restarted = PreferencesFile::Open(dir.Path(), account);
  Preferences kept = *restarted->StoredPreferences();
  EXPECT_EQ(kept.themeMode, "light");
  EXPECT_EQ(kept.autoRecord, "false");
  EXPECT_EQ(kept.fontZoom, "large");
  EXPECT_EQ(kept.simbriefID, "");
  // Checks the raw text, because the merge would hide an ID that had been written to the file by
  // mistake.
  EXPECT_THAT(vorna::testing::readFile(dir.Path() / kSettingsFileName), Not(HasSubstr("pilot1")));
}

// The endpoint and the pages ----------------------------------------------------------------------

class SettingsEndpoint : public testing::ServedWeb {
 protected:
  // Must come before start(), as the server is meant to use this file in place of the fixture's
  // own preferences.
  void open(const fs::path& dataDir) { preferences = files = PreferencesFile::Open(dataDir, nullptr); }
  // Adds the header a browser sends with a request from one of the connector's own pages.
  Reply post(const std::string& body) {
    return send("POST", "/api/appearance/settings", {{"Sec-Fetch-Site", "same-origin"}}, body);
  }
  // Reads the values back through the endpoint, so the tests see what a page would be told,
  // defaults included.
  nlohmann::json stored() { return nlohmann::json::parse(send("GET", "/api/appearance/settings").body); }

  vorna::testing::TempDir dir;
  std::shared_ptr<PreferencesFile> files;
};

TEST_F(SettingsEndpoint, EveryValueIsCheckedAndABadOneStoresNothing) {
  open(dir.Path());
  start();
  // The cases run in order against one server, and each builds on those before it: "xx" is refused
  // and the language stays "de" from the first case. An empty value means different things: it
  // resets the language, is refused for hours_format and leaves theme_mode as it was. Keys that
  // were never stored are answered with their defaults, such as "medium" for font_zoom.
  struct {
    std::string body;
    int status;
    const char* key;
    const char* after;  // the key's value as GET answers it afterwards
  } cases[] = {
      {R"({"language":"de"})", 200, "language", "de"},
      {R"({"language":"xx"})", 400, "language", "de"},
      {R"({"language":""})", 200, "language", ""},
      {R"({"language":"DE"})", 400, "language", ""},
      {R"({"hours_format":"hhmm"})", 200, "hours_format", "hhmm"},
      {R"({"hours_format":"minutes"})", 400, "hours_format", "hhmm"},
      {R"({"hours_format":""})", 400, "hours_format", "hhmm"},
      {R"({"time_display":"local"})", 200, "time_display", "local"},
      {R"({"time_display":"gmt"})", 400, "time_display", "local"},
      {R"({"altitude_unit":"m"})", 200, "altitude_unit", "m"},
      {R"({"altitude_unit":"fl"})", 400, "altitude_unit", "m"},
      {R"({"speed_unit":"kmh"})", 200, "speed_unit", "kmh"},
      {R"({"speed_unit":"mph"})", 400, "speed_unit", "kmh"},
      {R"({"speed_unit":7})", 400, "speed_unit", "kmh"},
      {R"({"theme_mode":"purple"})", 400, "theme_mode", "dark"},
      {R"({"font_zoom":"huge"})", 400, "font_zoom", "medium"},
      {R"({"icon_style":"rocket"})", 400, "icon_style", "chevron"},
      {R"({"auto_record":"yes"})", 400, "auto_record", "true"},
      {R"({"theme_mode":""})", 200, "theme_mode", "dark"},  // empty: left as stored
      // One bad value refuses the whole request.
      {R"({"theme_mode":"light","speed_unit":"mph"})", 400, "theme_mode", "dark"},
      {R"(not json)", 400, "theme_mode", "dark"},
  };
  for (const auto& c : cases) {
    Reply r = post(c.body);
    EXPECT_EQ(r.status, c.status) << c.body << " -> " << r.body;
    EXPECT_EQ(stored()[c.key], c.after) << c.body;
  }
  // The message names the key, the value that was sent and the accepted ones, so a caller can
  // correct the request from the text alone.
  EXPECT_EQ(post(R"({"speed_unit":"mph"})").body, "invalid speed_unit \"mph\": expected one of kt, kmh\n");
  EXPECT_EQ(status->autoRecord, std::nullopt);  // no refused request reached the recorder
}

TEST_F(SettingsEndpoint, AFailedWriteIsAnErrorNotSaved) {
  const fs::path blocked = dir.Path() / "not-a-folder";
  writeText(blocked, "x");
  open(blocked);
  start();
  // The request mixes a choice for the pages with one for the recorder. Since the write fails,
  // neither may take effect, so the recorder can't be told before the file is saved.
  Reply r = post(R"({"theme_mode":"light","auto_record":"false"})");
  EXPECT_EQ(r.status, 500);
  EXPECT_THAT(r.body, HasSubstr("save settings"));
  EXPECT_NE(r.body, R"({"ok":true})");
  EXPECT_EQ(stored()["theme_mode"], "dark");
  EXPECT_EQ(status->autoRecord, std::nullopt);  // the recorder keeps what is really stored
}

TEST_F(SettingsEndpoint, WithNowhereToKeepThemPreferencesAreRefused) {
  start();  // the signed-out account alone, as before the settings file
  EXPECT_EQ(post(R"({"theme_mode":"light"})").status, 503);
  EXPECT_EQ(send("POST", "/api/xplane/settings", {{"Sec-Fetch-Site", "same-origin"}}, R"({"xplane_path":""})").status,
            503);
}

TEST_F(SettingsEndpoint, PagesFollowTheStoredLanguageAndDisplayChoices) {
  open(dir.Path());
  start();
  // Before a choice is stored the page is in English, which the end of the test expects again once
  // the language is cleared.
  EXPECT_THAT(send("GET", "/settings").body, HasSubstr("<html lang=\"en\""));
  ASSERT_EQ(
      post(R"({"language":"de","hours_format":"hhmm","time_display":"local","altitude_unit":"m","speed_unit":"kmh"})")
          .status,
      200);
  // The choices are written into the HTML that the server sends, for the map, the logbook and the
  // settings page alike, so none of them has to fetch the settings first.
  for (const char* path : {"/", "/logbook", "/settings"}) {
    std::string page = send("GET", path).body;
    EXPECT_THAT(page, HasSubstr("<html lang=\"de\"")) << path;
    EXPECT_THAT(page, HasSubstr("data-hours-format=\"hhmm\" data-time-display=\"local\" data-alt-unit=\"m\" "
                                "data-speed-unit=\"kmh\""))
        << path;
    EXPECT_THAT(page, HasSubstr(">Flugbuch<")) << path;  // the German navigation
  }
  // Back to the environment's language.
  ASSERT_EQ(post(R"({"language":""})").status, 200);
  EXPECT_THAT(send("GET", "/settings").body, HasSubstr("<html lang=\"en\""));
}

TEST_F(SettingsEndpoint, ABadLinkGetsTheNotFoundPageInTheChosenLanguage) {
  open(dir.Path());
  start();
  ASSERT_EQ(post(R"({"language":"fr"})").status, 200);
  // An unknown flight on an existing page and an unknown path get the same full page, with the
  // navigation bar and a way back to the logbook.
  for (const char* path : {"/flight?id=unknown", "/no-such-page"}) {
    Reply r = send("GET", path);
    EXPECT_EQ(r.status, 404) << path;
    EXPECT_THAT(r.Header("Content-Type"), HasSubstr("text/html")) << path;
    EXPECT_THAT(r.body, HasSubstr("Page introuvable")) << path;
    EXPECT_THAT(r.body, HasSubstr("href=\"/logbook\"")) << path;
    EXPECT_THAT(r.body, HasSubstr("class=\"topbar\"")) << path;
  }
  // Scripts asking for an unknown endpoint still get the short text.
  EXPECT_EQ(send("GET", "/api/nothing").body, "404 page not found\n");
}

TEST_F(SettingsEndpoint, TheSettingsPageLoadsNothingFromOutside) {
  open(dir.Path());
  start();
  std::string page = send("GET", "/settings").body;
  EXPECT_THAT(page, Not(HasSubstr("https://fonts")));
  // The prefix "http" covers https as well, so a stylesheet linked in this form by an absolute
  // address fails the test, while one served from the connector's own path passes.
  EXPECT_THAT(page, Not(HasSubstr("<link rel=\"stylesheet\" href=\"http")));
}

}  // namespace
}  // namespace vorna::web
