// Log-on autostart on XDG desktops, and the per-user places the store uses
// there.
#include "settings/xdg_autostart.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "settings/memory_registry.h"
#include "settings/open_user_settings_store.h"
#include "settings_fakes.h"
#include "temp_folder.h"
#include "test_values.h"

namespace kestrovia {
namespace {

using namespace kestrovia::testing;

// The name labels a failure and also names the row's file in the validator test, so it has to be
// fit for a file name.
struct QuotingRow {
  const char* name;
  Bytes path;
  Bytes exec;      // the Exec line as it stands in the file
  Bytes try_exec;  // likewise TryExec
};

// Exec is escaped twice, TryExec once. The path /a\b becomes /a\\b inside the quotes, and the
// file's string escaping doubles that to four backslashes; TryExec has only the second step and
// holds two. A percent sign is doubled in Exec alone, where a single one would begin a field code.
const QuotingRow kQuotingRows[] = {
    {"Plain", "/opt/Kestrovia/Orbaltine", "Exec=\"/opt/Kestrovia/Orbaltine\"", "TryExec=/opt/Kestrovia/Orbaltine"},
    {"Spaces", "/home/jan/Moje programy/Orbaltine", "Exec=\"/home/jan/Moje programy/Orbaltine\"",
     "TryExec=/home/jan/Moje programy/Orbaltine"},
    // Inside the quotes $, ` and " take a backslash, which the file then
    // writes as \\ like any backslash in a string value.
    {"ShellCharacters", "/a/$HOME/`x`/\"q\"/'s'", "Exec=\"/a/\\\\$HOME/\\\\`x\\\\`/\\\\\"q\\\\\"/'s'\"",
     "TryExec=/a/$HOME/`x`/\"q\"/'s'"},
    {"Backslash", "/a\\b", "Exec=\"/a\\\\\\\\b\"", "TryExec=/a\\\\b"},
    {"Percent", "/100%/Orbaltine", "Exec=\"/100%%/Orbaltine\"", "TryExec=/100%/Orbaltine"},
    {"Tab", "/a\tb", "Exec=\"/a\\tb\"", "TryExec=/a\\tb"},
    {"Utf8", "/home/ji\xc5\x99\xc3\xad/Orbaltine", "Exec=\"/home/ji\xc5\x99\xc3\xad/Orbaltine\"",
     "TryExec=/home/ji\xc5\x99\xc3\xad/Orbaltine"},
};

TEST(XdgAutostart, ExecHoldsThePathQuotedByTheDesktopEntryRules) {
  for (const auto& row : kQuotingRows) {
    SCOPED_TRACE(row.name);
    const auto entry = AutostartDesktopEntry(row.path);
    ASSERT_TRUE(entry);
    // The whole text is compared, so the order of the keys and the last line break are fixed too.
    EXPECT_EQ(*entry, "[Desktop Entry]\nType=Application\nName=Kestrovia\n" + row.exec + "\n" + row.try_exec +
                          "\nTerminal=false\n");
  }
}

TEST(XdgAutostart, EntriesPassDesktopFileValidate) {
  if (std::system("command -v desktop-file-validate >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "desktop-file-validate is not installed (package desktop-file-utils)";
  }
  TempFolder folder;
  for (const auto& row : kQuotingRows) {
    SCOPED_TRACE(row.name);
    const std::string file = folder / (std::string(row.name) + ".desktop");
    WriteFile(file, *AutostartDesktopEntry(row.path));
    const std::string report = folder / "report";
    // The single quotes keep a temp folder with spaces in its path one word to the shell. Both
    // output streams go to the report, which a failure then prints.
    const int status = std::system(("desktop-file-validate '" + file + "' >'" + report + "' 2>&1").c_str());
    EXPECT_EQ(status, 0) << ReadFile(report);
    // An error named in the report fails the test even if the exit status is 0.
    EXPECT_EQ(ReadFile(report).find("error"), std::string::npos) << ReadFile(report);
  }
}

class XdgAutostartFollow : public ::testing::Test {
 protected:
  // The opened root key is a temporary that lives until Follow returns.
  void Follow(XdgAutostart& autostart, bool start_up) { autostart.Follow(*registry.OpenRoot(kKeyWrite), start_up); }
  // An empty string means that no SettingsError came; an exception of another type passes through
  // and fails the test.
  std::string FollowError(XdgAutostart& autostart, bool start_up) {
    try {
      Follow(autostart, start_up);
    } catch (const SettingsError& e) {
      return e.what();
    }
    return "";
  }

  TempFolder folder;
  MemoryRegistry registry;
  // Built from `folder`, which therefore has to be declared before it. Neither config nor
  // autostart exists at first, so switching on has to create both.
  const std::string entry = folder / "config/autostart/kestrovia.desktop";
};

TEST_F(XdgAutostartFollow, EntryIsPresentExactlyWhileStartUpIsOn) {
  XdgAutostart autostart(entry, "/opt/Kestrovia/Orbaltine");
  EXPECT_EQ(FollowError(autostart, false), "") << "no entry to remove is no error";
  EXPECT_FALSE(FileExists(entry));

  Follow(autostart, true);
  EXPECT_EQ(ReadFile(entry), *AutostartDesktopEntry("/opt/Kestrovia/Orbaltine"));
  struct stat info {};
  ASSERT_EQ(stat(entry.c_str(), &info), 0);
  // The mask leaves only the permission bits, without the file type: the owner writes, everyone
  // reads.
  EXPECT_EQ(info.st_mode & 0777, 0644u);
  Follow(autostart, true);  // written afresh, still one entry
  EXPECT_TRUE(FileExists(entry));

  Follow(autostart, false);
  EXPECT_FALSE(FileExists(entry));
  EXPECT_TRUE(registry.Root().subkeys.empty()) << "the entry needs nothing of the registry";
}

// Three causes, one message: a path ending in a lone 0xE9, which begins a UTF-8 sequence and never
// finishes it, an empty path, and a folder that cannot be created because a file has its name.
TEST_F(XdgAutostartFollow, AnEntryThatCannotBeWrittenIsTheEntrysSetDataError) {
  const struct {
    const char* name;
    Bytes executable;
    std::string entry;
  } rows[] = {
      {"PathNotUtf8", "/opt/Orbaltine-\xe9", entry},
      {"EmptyPath", "", entry},
      {"FolderIsAFile", "/opt/Orbaltine", folder / "blocker/kestrovia.desktop"},
  };
  WriteFile(folder / "blocker", "a file where the autostart folder should be");
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    XdgAutostart autostart(row.entry, row.executable);
    EXPECT_EQ(FollowError(autostart, true), "Failed to set data for 'Kestrovia'");
    // A failed write leaves nothing under the entry's name either.
    EXPECT_FALSE(FileExists(row.entry));
  }
}

// OpenUserSettingsStore picks its files from the environment; the variables
// are put back afterwards.
class UserSettingsPlaces : public ::testing::Test {
 protected:
  UserSettingsPlaces() {
    // By now `folder` exists, made under the TMPDIR the test was started with.
    for (const char* name : {"XDG_CONFIG_HOME", "HOME", "TMPDIR"}) {
      const char* value = std::getenv(name);
      // The value is copied, as a later setenv may overwrite what getenv points to. A variable
      // that was unset is kept as nullopt, apart from one that was empty, so that the destructor
      // can unset it again.
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
  }
  ~UserSettingsPlaces() override {
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }

  TempFolder folder;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(UserSettingsPlaces, FilesGoUnderTheUsersConfigFolder) {
  const struct {
    const char* name;
    // A value that begins with a slash is appended to the test folder's path; others are set as
    // they stand. Unset, empty and relative values all have to fall back to .config under HOME.
    const char* config_home;  // nullptr: unset
    std::string expected;
  } rows[] = {
      {"ConfigHomeSet", "/config", folder / "config"},
      {"ConfigHomeUnset", nullptr, folder / "home/.config"},
      {"ConfigHomeEmpty", "", folder / "home/.config"},
      {"ConfigHomeRelative", "relative/config", folder / "home/.config"},
  };
  const Bytes executable = "/opt/Kestrovia/Orbaltine";
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    setenv("HOME", (folder / "home").c_str(), 1);
    if (row.config_home == nullptr) {
      unsetenv("XDG_CONFIG_HOME");
    } else if (row.config_home[0] == '/') {
      setenv("XDG_CONFIG_HOME", (folder.Path() + row.config_home).c_str(), 1);
    } else {
      setenv("XDG_CONFIG_HOME", row.config_home, 1);
    }
    const auto store = OpenUserSettingsStore(executable);
    TOptions options = Everything();
    store->SaveSettings(Window({1, 2, 3, 4, false}), options);
    EXPECT_TRUE(FileExists(row.expected + "/Trimbalex/Chat.reg"));
    EXPECT_EQ(ReadFile(row.expected + "/autostart/kestrovia.desktop"), *AutostartDesktopEntry(executable));

    RecordingPlacement window;
    TOptions loaded;
    // A second store does the loading, so the values have to come from the file and not from the
    // memory of the one that saved them.
    EXPECT_TRUE(OpenUserSettingsStore(executable)->LoadSettings(window, loaded).stored);
    EXPECT_EQ(loaded, options);

    options.StartUp = false;
    store->SaveSettings(window, options);
    EXPECT_FALSE(FileExists(row.expected + "/autostart/kestrovia.desktop"));
    // Three rows share home/.config; without this a later one could pass on the files of an
    // earlier one.
    std::filesystem::remove_all(row.expected);
  }
}

// A copy run from the temporary folder saves its settings but leaves the
// autostart entry as it finds it: absent, or naming the installed copy.
TEST_F(UserSettingsPlaces, ATemporaryCopyLeavesTheAutostartEntryAlone) {
  setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
  ASSERT_TRUE(std::filesystem::create_directories(folder / "tmp/Temp1_Kestrovia.zip"));
  setenv("TMPDIR", (folder / "tmp/").c_str(), 1);
  const std::string entry = folder / "config/autostart/kestrovia.desktop";
  // Only the folder was created; no program stands at this path.
  const Bytes temporary_copy = folder / "tmp/Temp1_Kestrovia.zip/Orbaltine";
  TOptions options = Everything();  // StartUp on

  // With no entry there yet, a save with StartUp on must not create one. The installed copy then
  // writes its own, which the loop compares after each save.
  OpenUserSettingsStore(temporary_copy)->SaveSettings(Window({1, 2, 3, 4, false}), options);
  EXPECT_FALSE(FileExists(entry));

  OpenUserSettingsStore("/opt/Kestrovia/Orbaltine")->SaveSettings(Window({1, 2, 3, 4, false}), options);
  const Bytes installed = ReadFile(entry);
  // On could rewrite the entry with the temporary path, off could remove it; both have to leave
  // its bytes as they were.
  for (const bool start_up : {true, false}) {
    options.StartUp = start_up;
    OpenUserSettingsStore(temporary_copy)->SaveSettings(Window({5, 6, 7, 8, false}), options);
    EXPECT_EQ(ReadFile(entry), installed);
    RecordingPlacement window;
    TOptions loaded;
    EXPECT_TRUE(OpenUserSettingsStore(temporary_copy)->LoadSettings(window, loaded).stored);
    EXPECT_EQ(loaded, options);  // the settings themselves are saved
  }
}

}  // namespace
}  // namespace kestrovia
