// The settings file on real files: its text, damage, truncation, refused
// writes, a full disk and kills in the middle of saves. In each case the
// user gets a clear error and the settings stored before are never lost.
#include "settings/file_registry.h"

#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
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
  // A refused mount is not an error here: `mounted` stays false and the folder remains an ordinary
  // one, so each test decides whether it can go on or must skip.
  ScratchMount(const std::string& folder, const char* size) : folder_(folder) {
    const std::string options = std::string("size=") + size + ",mode=0700";
    mounted = mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~ScratchMount() {
    // A lazy unmount takes the tmpfs off the folder even if something in it is still open. The
    // object is a local of the test, so this happens before the fixture's temporary folder goes.
    if (mounted) umount2(folder_.c_str(), MNT_DETACH);
  }
  // A copy would unmount the same folder a second time.
  ScratchMount(const ScratchMount&) = delete;
  ScratchMount& operator=(const ScratchMount&) = delete;
  // A remount takes only the target and the flags into account, which is why source and type may
  // be null.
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
// The fields run top, left, height, width, maximized, so placement A loads back as exactly the
// calls in ExpectedCalls(). B differs from A in each field, so a loaded value tells which save it
// came from.
const Placement kPlacementA{1, 2, 3, 4, true};
const Placement kPlacementB{5, 6, 7, 8, false};

class FileRegistryTest : public ::testing::Test {
 protected:
  // Works out the paths but creates no settings folder: a test that writes the file by hand before
  // any save has to make the folder first. The members are initialized in declaration order, so
  // `folder` must stay ahead of `folder_path`, and that ahead of `path`.
  explicit FileRegistryTest(std::string folder_name = "Trimbalex")
      : folder_path(folder / folder_name), path(folder_path + "/Chat.reg") {}

  // Saves as one run of the program would and returns the error text, or an empty string on
  // success. The registry and the store are new on each call, so nothing held in memory passes
  // from one save or load to the next; only the file does. An empty `at` means the fixture's own
  // path.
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
  // Joins two kinds of failure in `error`: a problem reported along with usable settings, as for a
  // damaged file, and an exception that ended the load. After an exception `stored` stays false,
  // while `options` and `window` hold whatever they had been given until then.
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

  static const std::vector<std::string>& ExpectedCalls() {
    static const std::vector<std::string> calls{"top 1", "left 2", "height 3", "width 4", "maximized 1"};
    return calls;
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

// Checks the exact bytes for two numbers: 424 is 0x1a8 and is written as 000001a8, and -42 in
// 32-bit two's complement is ffffffd6.
TEST_F(FileRegistryTest, TheFileIsPrivateRegedit4TextInTheEditorsForm) {
  TOptions options = Everything();
  options.Nick = "Hon\xe9k";
  ASSERT_EQ(Save(options, {424, -42, 3, 4, true}), "");

  const Bytes text = ReadFile(path);
  // rfind with position 0 can match nowhere but at the start, so this is a prefix test.
  EXPECT_EQ(text.rfind("REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Trimbalex\\Chat\\Form]\r\n"
                       "\"Top\"=dword:000001a8\r\n\"Left\"=dword:ffffffd6\r\n",
                       0),
            0u)
      << text;
  EXPECT_NE(text.find("[HKEY_CURRENT_USER\\Software\\Trimbalex\\Chat\\NICK]\r\n\"Text\"=\"Hon\xe9k\"\r\n"),
            Bytes::npos);
  // Four backslashes in this source are two in the file, which stand for one in the value
  // C:\Zvuky\click.wav.
  EXPECT_NE(text.find("\"Text\"=\"C:\\\\Zvuky\\\\click.wav\"\r\n"), Bytes::npos);
  EXPECT_NE(text.find("[HKEY_CURRENT_USER\\Software\\Trimbalex\\Chat\\Bouble]\r\n\"Bool\"=dword:00000001\r\n"),
            Bytes::npos);
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  // Only the owner may read the file or enter its folder, whatever the default modes would allow.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(folder_path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(FileRegistryTest, EveryKindOfValueComesBackFromTheFile) {
  // Data with zeros inside needs an explicit length: Bytes("a\0b\0", 4) keeps all four bytes,
  // where a plain C string would end after "a". Several rows do not fit their kind on purpose,
  // such as a one-byte dword or text without its closing zero, and must still come back byte for
  // byte.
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
    // The inner scope ends the writing pass and its registry before another registry opens the
    // file, so the values compared below cannot come from the first one's memory.
    FileRegistry registry(path);
    const auto pass = registry.OpenRoot(kKeyWrite);
    // The brackets in the name are also what encloses a key line in the file, so the reader must
    // not stop at the first one. The key is opened again below in another case.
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
  // A failed ASSERT inside the lambda leaves only the lambda, and the test goes on with the text
  // unchanged.
  const auto replace = [&](BytesView from, BytesView to) {
    const auto at = text.find(from);
    ASSERT_NE(at, Bytes::npos) << from;
    text.replace(at, from.size(), to);
  };
  // Besides the spelling, both edits turn the line break after the key into a bare LF, as many
  // editors would.
  replace("Software\\Trimbalex\\Chat\\NICK]\r\n\"Text\"", "SOFTWARE\\trimbalex\\CHAT\\nick]\n\"TEXT\"");
  // 0000000A is 10, not the 1 that a save writes, and must still load as true.
  replace("Chat\\Bouble]\r\n\"Bool\"=dword:00000001", "Chat\\BOUBLE]\n\"bool\"=dword:0000000A");
  WriteFile(path, text);

  const Loaded loaded = Load();
  ASSERT_EQ(loaded.error, "");
  EXPECT_EQ(loaded.options, Everything());

  // Saving over the edited file puts the CRLF breaks back and replaces the data, while the
  // hand-given spelling of keys and value names stays.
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
  // Left is 2 in kPlacementA, and 14 is the length of "dword:00000002". One digit in place of
  // eight makes the line unreadable while its name stays plain.
  damaged.replace(damaged.find("dword:00000002"), 14, "dword:2");  // "Left", line 5
  WriteFile(path, damaged);

  const Loaded loaded = Load();
  EXPECT_EQ(loaded.error, "The settings file " + path +
                              " is damaged at line 5 (a dword that is not 8 hex digits); what those lines held is "
                              "replaced by defaults, every other setting is kept, and the file as it was is set "
                              "aside as " +
                              path + ".damaged when the settings are next saved");
  // The lost value makes no call at all: the window keeps its own left position instead of being
  // handed a default.
  EXPECT_EQ(loaded.window.calls, (std::vector<std::string>{"top 1", "height 3", "width 4", "maximized 1"}));
  EXPECT_EQ(loaded.options, Everything());
  EXPECT_EQ(ReadFile(path), damaged) << "a load never writes a damaged file";

  ASSERT_EQ(Save(Everything(), kPlacementA), "");
  EXPECT_EQ(ReadFile(path + ".damaged"), damaged);
  ExpectEverything(Load());

  // A second damage keeps the first one's copy; several lines are counted.
  WriteFile(path, "not a settings file\r\nnor this");
  const Loaded noise = Load();
  EXPECT_NE(noise.error.find("line 1 (the file does not begin with REGEDIT4) and at 2 more lines"), std::string::npos)
      << noise.error;
  EXPECT_NE(noise.error.find(path + ".damaged.2 when"), std::string::npos);
  // Nothing of the program's own was found in the noise, so the load counts as a first start.
  EXPECT_FALSE(noise.stored);
  ASSERT_EQ(Save(Everything(), kPlacementA), "");
  // The second copy took a new name, so the first damaged file is still there unchanged.
  EXPECT_EQ(ReadFile(path + ".damaged"), damaged);
  EXPECT_EQ(ReadFile(path + ".damaged.2"), "not a settings file\r\nnor this");
  ExpectEverything(Load());
}

// The cast to unsigned char matters for bytes such as 0xe9: where char is signed they are
// negative, and tolower is undefined for negative values other than EOF.
Bytes Lower(BytesView text) {
  Bytes lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}
// Takes off only the line break, not spaces, so that a damaged text can later be put in place with
// the original break still behind it.
BytesView Trim(BytesView line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  return line;
}
Placement PlacementOf(const RecordingPlacement& w) { return {w.top, w.left, w.height, w.width, w.maximized}; }

// Every value of a tree, by key path and name, as the file holds it.
std::map<std::pair<Bytes, Bytes>, RegistryData> Values(BytesView file) {
  std::map<std::pair<Bytes, Bytes>, RegistryData> values;
  // The lambda is handed itself as `self` in order to recurse. Paths and names are lowered just
  // for the map keys, so trees that differ only in spelling compare equal.
  const auto visit = [&values](const auto& self, const RegKey& key, const Bytes& path) -> void {
    // The Run value follows the StartUp switch rather than being stored.
    if (Lower(path).find("\\microsoft") != Bytes::npos) return;
    for (const auto& value : key.values) values[{Lower(path), Lower(value.name)}] = value.data;
    for (const auto& subkey : key.subkeys) self(self, subkey, path + "\\" + subkey.name);
  };
  visit(visit, ReadRegFileKeepingWholeLines(file).root, "");
  return values;
}

// The values of the lines of `file` before byte `end`, or all but those in
// the lines [first, last] (a damaged value line, or a damaged key line with
// the value lines under it).
std::map<std::pair<Bytes, Bytes>, RegistryData> ValuesOutside(BytesView file, std::size_t first, std::size_t last) {
  // `first` and `last` are both inclusive and count from 0, while the messages of the program
  // count lines from 1.
  Bytes kept;
  std::size_t line = 0;
  for (std::size_t pos = 0; pos < file.size(); ++line) {
    // The last line may lack a break. In "a\nb" with pos 2, find gives npos, min brings it down to
    // 2, and end becomes 3, the size of the file.
    const std::size_t end = std::min(file.find('\n', pos), file.size() - 1) + 1;
    if (line < first || line > last) kept.append(file.substr(pos, end - pos));
    pos = end;
  }
  return Values(kept);
}

// A settings file damaged at one line, or cut at any byte, keeps through a
// start and a close every value of the lines that are whole: only what the
// damaged or missing lines held falls back to its default.
TEST_F(FileRegistryTest, OneDamagedLineOrACutCostsOnlyWhatItHeld) {
  TOptions stored = Everything();
  stored.SaveHistory = false;
  ASSERT_EQ(Save(stored, kPlacementA), "");
  const Bytes whole = ReadFile(path);
  std::vector<std::size_t> starts;  // where each line starts
  // Relies on the file ending in a line break. Without one, find would give npos, npos + 1 wraps
  // to 0, and the walk would start over.
  for (std::size_t pos = 0; pos < whole.size(); pos = whole.find('\n', pos) + 1) starts.push_back(pos);
  // Plays one start and close of the program on a given file: loads it, saves what the load
  // produced, and returns the file as it then stands. The folder is wiped first, so that copies
  // set aside in an earlier case cannot affect this one.
  const auto start_and_close = [this](BytesView file) {
    std::filesystem::remove_all(folder_path);
    std::filesystem::create_directories(folder_path);
    WriteFile(path, file);
    Loaded start = Load();
    // Unless nothing of ours is left (a cut in the first key line).
    if (start.stored) {
      EXPECT_TRUE(start.options.Tls) << "a damaged file never means plain text";
    }
    EXPECT_EQ(Save(start.options, PlacementOf(start.window)), "");
    const Loaded next = Load();
    // Looks just for damage and lets other load errors pass: after one save the file must read as
    // whole.
    EXPECT_EQ(next.error.find("is damaged"), std::string::npos) << next.error;
    return ReadFile(path);
  };
  // Ways a line is damaged by hand or by the disk: each keeps the line's
  // start, so a key line stays a (bad) key line and a value line a value.
  const std::function<Bytes(BytesView)> damages[] = {
      [](BytesView line) { return Bytes(line.substr(0, line.size() / 2)); },
      [](BytesView line) { return Bytes(line.substr(0, 1)) + "%%%garbage"; },
      [](BytesView line) { return Bytes(line) + "\""; },
      [](BytesView line) {
        Bytes bad(line);
        // Turns "dword:00000001" into "dword:zzzz0001". A line without a colon comes back
        // unchanged, and the loop below skips it.
        const std::size_t colon = bad.find(':');
        if (colon != Bytes::npos) bad.replace(colon + 1, 4, "zzzz");
        return bad;
      },
  };
  // Leaves out the header at index 0, and also the last line, because each slice needs the start
  // of the line after it.
  for (std::size_t line = 1; line + 1 < starts.size(); ++line) {
    const BytesView text = Trim(BytesView(whole).substr(starts[line], starts[line + 1] - starts[line]));
    if (text.empty()) continue;
    // A key line takes the value lines under it along.
    std::size_t last = line;
    if (text.front() == '[') {
      while (last + 2 < starts.size() && whole[starts[last + 1]] == '"') ++last;
    }
    const auto expected = ValuesOutside(whole, line, last);
    for (const auto& damage : damages) {
      Bytes file = whole;
      const Bytes bad = damage(text);
      if (bad == text) continue;
      // Replaces only the text without its break, so the lines that follow keep their numbers and
      // their own content.
      file.replace(starts[line], text.size(), bad);
      SCOPED_TRACE("line " + std::to_string(line + 1) + " as " + bad);
      // Not const, because operator[] inserts a blank entry for a value that was lost, and that
      // entry then fails the comparison instead of ending the test.
      auto after = Values(start_and_close(file));
      for (const auto& [name, data] : expected) EXPECT_EQ(after[name], data) << name.first << "\\" << name.second;
    }
  }
  // Index 2 is the first key line, after the header and the blank line, so the shortest file tried
  // holds just those two.
  for (std::size_t cut = starts[2]; cut < whole.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    const BytesView before = BytesView(whole).substr(0, cut);
    // The lines before the one that is cut.
    const auto expected = Values(before.substr(0, before.rfind('\n') + 1));
    auto after = Values(start_and_close(before));
    // Goes through the expected values and not through `after`, since the save also writes
    // defaults for whatever was lost.
    for (const auto& [name, data] : expected) EXPECT_EQ(after[name], data) << name.first << "\\" << name.second;
  }
}

// Cut anywhere, the file loads every value it holds whole and no other:
// each field is what was saved or what the start had, never a value that
// was not saved.
TEST_F(FileRegistryTest, TruncatedFileNeverLoadsAValueThatWasNotSaved) {
  TOptions saved = Other();
  saved.Tls = true;
  ASSERT_EQ(Save(saved, kPlacementA), "");
  const Bytes whole = ReadFile(path);
  // What a start without any file would have, the one permitted alternative to a saved value.
  const TOptions fresh;
  for (std::size_t size = 0; size < whole.size(); ++size) {
    SCOPED_TRACE(size);
    WriteFile(path, BytesView(whole).substr(0, size));
    const Loaded loaded = Load();
    const TOptions& o = loaded.options;
    const auto either = [](const auto& value, const auto& a, const auto& b) { return value == a || value == b; };
    // With the nick "bara" cut after "ba", the load must give "bara" or the default, never "ba".
    // Tls has a stricter rule: as soon as anything was stored it must be on, so a lost Tls line
    // cannot turn encryption off.
    EXPECT_TRUE(either(o.Nick, saved.Nick, fresh.Nick) && either(o.Address, saved.Address, fresh.Address) &&
                either(o.SoundFile, saved.SoundFile, fresh.SoundFile) && either(o.Color, saved.Color, fresh.Color) &&
                either(o.Port, saved.Port, fresh.Port) && (o.Tls || !loaded.stored));
    // A cut may drop calls, so each one made is looked up in the full list instead of comparing
    // the two lists.
    for (const auto& call : loaded.window.calls) {
      EXPECT_NE(std::find(ExpectedCalls().begin(), ExpectedCalls().end(), call), ExpectedCalls().end()) << call;
    }
  }
  // The last cut loses only the final line break.
  WriteFile(path, BytesView(whole).substr(0, whole.size() - 1));
  const Loaded last = Load();
  EXPECT_EQ(last.error, "");
  EXPECT_EQ(last.options, saved);
}

TEST_F(FileRegistryTest, RandomBytesGiveAnErrorAndAreKeptAside) {
  // A fixed seed gives the same bytes on each run, so a failing round can be repeated.
  std::mt19937 random(7);
  ASSERT_TRUE(std::filesystem::create_directory(folder_path));
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    // Even rounds start with a valid header, which lets the reader get as far as the noise behind
    // it; odd rounds have noise from the first byte.
    Bytes noise = round % 2 == 0 ? "REGEDIT4\r\n" : "";
    for (std::size_t n = random() % 400; n > 0; --n) noise += static_cast<char>(random());
    WriteFile(path, noise);
    const Loaded loaded = Load();
    EXPECT_NE(loaded.error.find(" is damaged at line "), std::string::npos) << loaded.error;
    if (round % 10 != 0) continue;
    // Asked for before the save, because once the save has used this name the next free one would
    // be given.
    const std::string aside = FileRegistry(path).DamagedPath();
    ASSERT_EQ(Save(Everything(), kPlacementA), "");
    EXPECT_EQ(ReadFile(aside), noise);
    ExpectEverything(Load());
  }
}

TEST_F(FileRegistryTest, UnreadableFileIsReportedAndNeverReplaced) {
  // A folder in the file's place cannot be read as a file even by root, whom permission bits would
  // not stop.
  ASSERT_TRUE(std::filesystem::create_directories(path));  // a folder where the file should be
  const Loaded loaded = Load();
  EXPECT_EQ(loaded.error.rfind("The settings file cannot be read (cannot ", 0), 0u) << loaded.error;
  // 'Top' is the first value a save writes, so the save gives up at once and does not go on to the
  // others.
  EXPECT_EQ(Save(Everything(), kPlacementA), "Failed to set data for 'Top'");
  EXPECT_TRUE(std::filesystem::is_directory(path));
}

TEST_F(FileRegistryTest, ReadOnlyFolderFailsAtTheFirstValueAndKeepsTheFile) {
  const std::string inner = folder / "ro";
  ASSERT_TRUE(std::filesystem::create_directory(inner));
  const std::string at = inner + "/Chat.reg";
  ScratchMount scratch(inner, "1m");
  // The good file has to be written while the folder still accepts writes.
  ASSERT_EQ(Save(Everything(), kPlacementA, at), "");
  const Bytes before = ReadFile(at);
  // An ordinary user is stopped by mode 0500 on the folder. Root is not bound by permission bits,
  // so there the tmpfs itself is remounted read-only.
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
    // The flush is part of the condition because fwrite may just fill the stdio buffer and
    // succeed; a full disk can show up only when the buffer is written out.
    while (std::fwrite(block.data(), 1, block.size(), filler) == block.size() && std::fflush(filler) == 0) {
    }
    std::fclose(filler);
  }
  EXPECT_EQ(Save(Other(), kPlacementB, at), "Failed to set data for 'Top'");
  EXPECT_EQ(ReadFile(at), before);
  ExpectEverything(Load(at));

  // With the space free again, the same path must accept a save, so the failed one left nothing
  // behind that blocks it.
  std::remove((inner + "/filler").c_str());
  EXPECT_EQ(Save(Other(), kPlacementB, at), "");
  EXPECT_EQ(Load(at).options, Other());
}

// A child saves two sets of settings in turn, forever, and is killed at a
// random moment, a few hundred times. The file is always whole and every
// value in it is one of the two.
TEST_F(FileRegistryTest, KillDuringSavesLeavesAWholeFile) {
  // Done before the clock starts, so that a whole file exists ahead of the first kill and creating
  // the folder does not distort the measured time.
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
    // The child sends one byte once it runs, so the random delay is counted from then and not from
    // the fork, whose cost varies.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(ready[0]);
      (void)!write(ready[1], "+", 1);
      // The loop has no way out, so the child never returns into the test framework and never runs
      // the fixture's destructor, which would remove the folder the parent is using.
      for (;;) {
        Save(b, kPlacementB);
        Save(a, kPlacementA);
      }
    }
    // With the parent's write end closed, the read below returns 0 if the child dies before
    // sending its byte, instead of waiting forever.
    close(ready[1]);
    char started_saving = 0;
    ASSERT_EQ(read(ready[0], &started_saving, 1), 1);
    close(ready[0]);
    // Adding 1 puts the full span within reach and keeps the divisor above zero.
    std::this_thread::sleep_for(std::chrono::microseconds(random() % (span.count() + 1)));
    ASSERT_EQ(kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Tells a child ended by this kill from one that crashed or exited by itself, which would make
    // the round meaningless.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the saving child failed on its own";

    const Loaded loaded = Load();
    ASSERT_EQ(loaded.error, "");
    ASSERT_TRUE(loaded.stored);
    const TOptions& got = loaded.options;
    // Each field is checked by itself, because a kill partway through a save may leave values of
    // both sets side by side in the file.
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
    // Adds 1 for each name that starts with this prefix. The count is printed and not checked, as
    // it depends on where the kills happened to fall.
    cut_writes += entry.path().filename().string().rfind("Chat.reg.new-", 0) == 0;
  }
  std::cout << "kills that cut a file write short (temporary file left behind): " << cut_writes << " of 300\n";
}

}  // namespace
}  // namespace kestrovia
