// The settings file on real files: its text, damage, truncation, refused
// writes, a full disk and kills in the middle of saves. In each case the
// user gets a clear error and the settings stored before are never lost.
#include "settings/file_registry.h"

#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include "settings/reg_file_format.h"
#include "settings/registry_settings_store.h"
#include "settings/run_key_autostart.h"
#include "settings_fakes.h"
#include "temp_folder.h"
#include "test_values.h"

namespace kestrovia {
namespace {

using namespace kestrovia::testing;
using kestrovia::testing::FileExists;
using kestrovia::testing::ReadFile;
using kestrovia::testing::RecordingPlacement;
using kestrovia::testing::TempFolder;
using kestrovia::testing::WriteFile;

// A small tmpfs over a folder, for as long as the object lives. Mounting
// needs root; without it `mounted` stays false.
class ScratchMount {
 public:
  ScratchMount(const std::string& folder, const char* size) : folder_(folder) {
    const std::string options = std::string("size=") + size + ",mode=0700";
    mounted = mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~ScratchMount() {
    if (mounted) umount2(folder_.c_str(), MNT_DETACH);
  }
  ScratchMount(const ScratchMount&) = delete;
  ScratchMount& operator=(const ScratchMount&) = delete;
  bool ReadOnly() { return mount(nullptr, folder_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0; }

  bool mounted = false;

 private:
  std::string folder_;
};

TOptions Other() {
  TOptions options;
  options.Color = 7;
  options.Nick = "bara";
  options.Address = "b.example";
  options.Port = 1;
  options.SoundFile = "b.wav";
  return options;
}
const Placement kPlacementA{1, 2, 3, 4, true};
const Placement kPlacementB{5, 6, 7, 8, false};

class FileRegistryTest : public ::testing::Test {
 protected:
  explicit FileRegistryTest(std::string folder_name = "Trimbalex")
      : folder_path(folder / folder_name), path(folder_path + "/Chat.reg") {}

  std::string Save(const TOptions& options, const Placement& placement, const std::string& at = {}) {
    FileRegistry registry(at.empty() ? path : at);
    RegistrySettingsStore store(registry, autostart);
    try {
      store.SaveSettings(Window(placement), options);
    } catch (const SettingsError& e) {
      return e.what();
    }
    return "";
  }

  struct Loaded {
    bool stored = false;
    std::string error;
    TOptions options;
    RecordingPlacement window;
  };
  Loaded Load(const std::string& at = {}) {
    FileRegistry registry(at.empty() ? path : at);
    RegistrySettingsStore store(registry, autostart);
    Loaded loaded;
    try {
      const SettingsLoad load = store.LoadSettings(loaded.window, loaded.options);
      loaded.stored = load.stored;
      loaded.error = load.error.value_or("");
    } catch (const SettingsError& e) {
      loaded.error = e.what();
    }
    return loaded;
  }

  // The settings of Save(Everything(), kPlacementA) came back whole.
  static void ExpectEverything(const Loaded& loaded) {
    EXPECT_EQ(loaded.error, "");
    EXPECT_TRUE(loaded.stored);
    EXPECT_EQ(loaded.options, Everything());
    EXPECT_EQ(loaded.window.calls, (std::vector<std::string>{"top 1", "left 2", "height 3", "width 4", "maximized 1"}));
  }

  TempFolder folder;
  std::string folder_path;
  std::string path;
  RunKeyAutostart autostart{"/opt/kestrovia/Orbaltine"};
};

TEST_F(FileRegistryTest, TheFileIsPrivateRegedit4TextInTheEditorsForm) {
  TOptions options = Everything();
  options.Nick = "Hon\xe9k";
  ASSERT_EQ(Save(options, {424, -42, 3, 4, true}), "");

  const Bytes text = ReadFile(path);
  EXPECT_EQ(text.rfind("REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Trimbalex\\Chat\\Form]\r\n"
                       "\"Top\"=dword:000001a8\r\n\"Left\"=dword:ffffffd6\r\n",
                       0),
            0u)
      << text;
  EXPECT_NE(text.find("[HKEY_CURRENT_USER\\Software\\Trimbalex\\Chat\\NICK]\r\n\"Text\"=\"Hon\xe9k\"\r\n"),
            Bytes::npos);
  EXPECT_NE(text.find("\"Text\"=\"C:\\\\Zvuky\\\\click.wav\"\r\n"), Bytes::npos);
  EXPECT_NE(text.find("[HKEY_CURRENT_USER\\Software\\Trimbalex\\Chat\\Bouble]\r\n\"Bool\"=dword:00000001\r\n"),
            Bytes::npos);
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(folder_path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(FileRegistryTest, EveryKindOfValueComesBackFromTheFile) {
  const struct {
    const char* name;
    RegistryData data;
  } rows[] = {
      {"Number", Dword(-42)},
      {"Text", Text("Hon\xe9k \"quoted\" C:\\path")},
      {"TextWithLineBreaks", Text("a\r\nb")},
      {"TextWithInnerZero", Raw(kRegSz, Bytes("a\0b\0", 4))},
      {"TextWithoutZero", Raw(kRegSz, "abc")},
      {"ExpandText", Raw(kRegExpandSz, Bytes("%TEMP%\\x\0", 9))},
      {"Binary", Raw(kRegBinary, Bytes("\0\1\xff", 3))},
      {"LongBinary", Raw(kRegBinary, Bytes(1000, '\x7f'))},
      {"MultiText", Raw(kRegMultiSz, Bytes("a\0b\0\0", 5))},
      {"Qword", Raw(kRegQword, Bytes("\1\2\3\4\5\6\7\x80", 8))},
      {"None", Raw(kRegNone, "")},
      {"ShortNumber", Raw(kRegDword, "\1")},
      {"UnknownKind", Raw(0xdeadbeef, "x")},
      {"", Text("the default value")},
      {"name \"with\" \\ and ]", Text("x")},
  };
  {
    FileRegistry registry(path);
    const auto pass = registry.OpenRoot(kKeyWrite);
    ASSERT_TRUE(pass->OpenKey("\\Software\\Kinds [all]", true));
    for (const auto& row : rows) ASSERT_TRUE(pass->SetValue(row.name, row.data.kind, row.data.bytes));
  }
  FileRegistry again(path);
  const auto pass = again.OpenRoot(kKeyRead);
  ASSERT_TRUE(pass->OpenKey("\\software\\KINDS [ALL]", false));
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(pass->QueryValue(row.name), row.data);
  }
}

TEST_F(FileRegistryTest, HandEditedNamesAreFoundInAnyCaseAndKeepTheirSpelling) {
  ASSERT_EQ(Save(Everything(), kPlacementA), "");
  Bytes text = ReadFile(path);
  const auto replace = [&](BytesView from, BytesView to) {
    const auto at = text.find(from);
    ASSERT_NE(at, Bytes::npos) << from;
    text.replace(at, from.size(), to);
  };
  replace("Software\\Trimbalex\\Chat\\NICK]\r\n\"Text\"", "SOFTWARE\\trimbalex\\CHAT\\nick]\n\"TEXT\"");
  replace("Chat\\Bouble]\r\n\"Bool\"=dword:00000001", "Chat\\BOUBLE]\n\"bool\"=dword:0000000A");
  WriteFile(path, text);

  const Loaded loaded = Load();
  ASSERT_EQ(loaded.error, "");
  EXPECT_EQ(loaded.options, Everything());

  ASSERT_EQ(Save(Other(), kPlacementB), "");
  const Bytes saved = ReadFile(path);
  // The parent keys keep the spelling they were first given, in "Form".
  EXPECT_NE(saved.find("\\Chat\\nick]\r\n\"TEXT\"=\"bara\"\r\n"), Bytes::npos) << saved;
  EXPECT_NE(saved.find("\\BOUBLE]\r\n\"bool\"=dword:00000000\r\n"), Bytes::npos) << saved;
  EXPECT_EQ(saved.find("NICK"), Bytes::npos);
}

TEST_F(FileRegistryTest, DamagedFileIsNamedWithItsLineAndSetAsideBeforeTheNextSave) {
  ASSERT_EQ(Save(Everything(), kPlacementA), "");
  Bytes damaged = ReadFile(path);
  damaged.replace(damaged.find("dword:00000002"), 14, "dword:2");  // "Left", line 5
  WriteFile(path, damaged);

  const Loaded loaded = Load();
  EXPECT_EQ(loaded.error, "The settings file " + path +
                              " is damaged at line 5 (a dword that is not 8 hex digits); it is " + "set aside as " +
                              path + ".damaged when the settings are next saved");
  EXPECT_TRUE(loaded.window.calls.empty());
  EXPECT_EQ(ReadFile(path), damaged) << "a load never writes a damaged file";

  ASSERT_EQ(Save(Everything(), kPlacementA), "");
  EXPECT_EQ(ReadFile(path + ".damaged"), damaged);
  ExpectEverything(Load());

  // A second damage keeps the first one's copy.
  WriteFile(path, "not a settings file");
  EXPECT_NE(Load().error.find(path + ".damaged.2 when"), std::string::npos);
  ASSERT_EQ(Save(Everything(), kPlacementA), "");
  EXPECT_EQ(ReadFile(path + ".damaged"), damaged);
  EXPECT_EQ(ReadFile(path + ".damaged.2"), "not a settings file");
  ExpectEverything(Load());
}

// Cut anywhere, the file either fails to load with an error or loads every
// value it was saved with: never a value that was not saved.
TEST_F(FileRegistryTest, TruncatedFileNeverLoadsAValueThatWasNotSaved) {
  ASSERT_EQ(Save(Everything(), kPlacementA), "");
  const Bytes whole = ReadFile(path);
  int failed = 0;
  for (std::size_t size = 0; size < whole.size(); ++size) {
    SCOPED_TRACE(size);
    WriteFile(path, BytesView(whole).substr(0, size));
    const Loaded loaded = Load();
    if (!loaded.error.empty()) {
      ++failed;
    } else if (loaded.stored) {
      ExpectEverything(loaded);
    } else {
      EXPECT_EQ(loaded.options, TOptions{});
      EXPECT_TRUE(loaded.window.calls.empty());
    }
  }
  EXPECT_GT(failed, 0);
  // The last cut loses only the final line break.
  WriteFile(path, BytesView(whole).substr(0, whole.size() - 1));
  ExpectEverything(Load());
}

TEST_F(FileRegistryTest, RandomBytesGiveAnErrorAndAreKeptAside) {
  std::mt19937 random(7);
  ASSERT_TRUE(std::filesystem::create_directory(folder_path));
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    Bytes noise = round % 2 == 0 ? "REGEDIT4\r\n" : "";
    for (std::size_t n = random() % 400; n > 0; --n) noise += static_cast<char>(random());
    WriteFile(path, noise);
    const Loaded loaded = Load();
    EXPECT_NE(loaded.error.find(" is damaged at line "), std::string::npos) << loaded.error;
    if (round % 10 != 0) continue;
    const std::string aside = FileRegistry(path).DamagedPath();
    ASSERT_EQ(Save(Everything(), kPlacementA), "");
    EXPECT_EQ(ReadFile(aside), noise);
    ExpectEverything(Load());
  }
}

TEST_F(FileRegistryTest, UnreadableFileIsReportedAndNeverReplaced) {
  ASSERT_TRUE(std::filesystem::create_directories(path));  // a folder where the file should be
  const Loaded loaded = Load();
  EXPECT_EQ(loaded.error.rfind("The settings file cannot be read (cannot ", 0), 0u) << loaded.error;
  EXPECT_EQ(Save(Everything(), kPlacementA), "Failed to set data for 'Top'");
  EXPECT_TRUE(std::filesystem::is_directory(path));
}

TEST_F(FileRegistryTest, ReadOnlyFolderFailsAtTheFirstValueAndKeepsTheFile) {
  const std::string inner = folder / "ro";
  ASSERT_TRUE(std::filesystem::create_directory(inner));
  const std::string at = inner + "/Chat.reg";
  ScratchMount scratch(inner, "1m");
  ASSERT_EQ(Save(Everything(), kPlacementA, at), "");
  const Bytes before = ReadFile(at);
  if (geteuid() != 0) {
    ASSERT_EQ(chmod(inner.c_str(), 0500), 0);
  } else if (!scratch.mounted || !scratch.ReadOnly()) {
    GTEST_SKIP() << "as root a folder is only read-only on a read-only mount, and mounting is not allowed here";
  }
  EXPECT_EQ(Save(Other(), kPlacementB, at), "Failed to set data for 'Top'");
  EXPECT_EQ(ReadFile(at), before);
  ExpectEverything(Load(at));
}

TEST_F(FileRegistryTest, FullDiskFailsAtTheValueBeingWrittenAndKeepsTheFile) {
  const std::string inner = folder / "small";
  ASSERT_TRUE(std::filesystem::create_directory(inner));
  ScratchMount scratch(inner, "64k");
  if (!scratch.mounted) GTEST_SKIP() << "filling a disk needs a small tmpfs, and mounting one needs root";
  const std::string at = inner + "/Chat.reg";
  ASSERT_EQ(Save(Everything(), kPlacementA, at), "");
  const Bytes before = ReadFile(at);
  {
    std::FILE* filler = std::fopen((inner + "/filler").c_str(), "wb");
    ASSERT_NE(filler, nullptr);
    const Bytes block(4096, 'x');
    while (std::fwrite(block.data(), 1, block.size(), filler) == block.size() && std::fflush(filler) == 0) {
    }
    std::fclose(filler);
  }
  EXPECT_EQ(Save(Other(), kPlacementB, at), "Failed to set data for 'Top'");
  EXPECT_EQ(ReadFile(at), before);
  ExpectEverything(Load(at));

  std::remove((inner + "/filler").c_str());
  EXPECT_EQ(Save(Other(), kPlacementB, at), "");
  EXPECT_EQ(Load(at).options, Other());
}

// A child saves two sets of settings in turn, forever, and is killed at a
// random moment, a few hundred times. The file is always whole and every
// value in it is one of the two.
TEST_F(FileRegistryTest, KillDuringSavesLeavesAWholeFile) {
  ASSERT_EQ(Save(Everything(), kPlacementA), "");
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(Save(Other(), kPlacementB), "");
  ASSERT_EQ(Save(Everything(), kPlacementA), "");
  // Kill moments spread over about two saves.
  const auto span = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
  std::mt19937 random(42);
  const TOptions a = Everything(), b = Other();
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(ready[0]);
      (void)!write(ready[1], "+", 1);
      for (;;) {
        Save(b, kPlacementB);
        Save(a, kPlacementA);
      }
    }
    close(ready[1]);
    char started_saving = 0;
    ASSERT_EQ(read(ready[0], &started_saving, 1), 1);
    close(ready[0]);
    std::this_thread::sleep_for(std::chrono::microseconds(random() % (span.count() + 1)));
    ASSERT_EQ(kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the saving child failed on its own";

    const Loaded loaded = Load();
    ASSERT_EQ(loaded.error, "");
    ASSERT_TRUE(loaded.stored);
    const TOptions& got = loaded.options;
    EXPECT_TRUE(got.Color == a.Color || got.Color == b.Color);
    EXPECT_TRUE(got.Nick == a.Nick || got.Nick == b.Nick);
    EXPECT_TRUE(got.Address == a.Address || got.Address == b.Address);
    EXPECT_TRUE(got.Port == a.Port || got.Port == b.Port);
    EXPECT_TRUE(got.SoundFile == a.SoundFile || got.SoundFile == b.SoundFile);
    const auto& w = loaded.window;
    EXPECT_TRUE(w.top == kPlacementA.top || w.top == kPlacementB.top);
    EXPECT_TRUE(w.width == kPlacementA.width || w.width == kPlacementB.width);
  }
  int cut_writes = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder_path)) {
    cut_writes += entry.path().filename().string().rfind("Chat.reg.new-", 0) == 0;
  }
  std::cout << "kills that cut a file write short (temporary file left behind): " << cut_writes << " of 300\n";
}

}  // namespace
}  // namespace kestrovia
