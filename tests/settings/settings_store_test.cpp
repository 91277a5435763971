// The store's logic over every registry backend: what a load reads and a
// save writes, in which order, with which errors.
#include "settings/registry_settings_store.h"
#include "settings/run_key_autostart.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "backends.h"
#include "settings_fakes.h"
#include "test_values.h"

namespace kestrovia {
namespace {

using kestrovia::testing::BackendCase;
using kestrovia::testing::RecordingPlacement;
using kestrovia::testing::TestBackend;
using kestrovia::testing::WatchedRegistry;
using namespace kestrovia::testing;

const Bytes kExecutable = "C:\\Program Files\\Kestrovia\\Orbaltine.exe";

class SettingsStoreTest : public ::testing::TestWithParam<BackendCase> {
 protected:
  SettingsStoreTest() { Reset(); }
  ~SettingsStoreTest() override { CheckReleased(); }

  // A fresh, empty backend.
  void Reset() {
    if (registry) CheckReleased();
    store.reset();
    registry.reset();
    backend = GetParam().make();
    registry = std::make_unique<WatchedRegistry>(backend->Registry());
    store = std::make_unique<RegistrySettingsStore>(*registry, autostart);
  }
  void CheckReleased() { EXPECT_EQ(registry->open_passes, 0) << "a pass was not released"; }

  void Put(BytesView path, BytesView name, const RegistryData& data) {
    const auto pass = backend->Registry().OpenRoot(kKeyWrite);
    ASSERT_TRUE(pass->OpenKey(path, true));
    ASSERT_TRUE(pass->SetValue(name, data.kind, data.bytes));
  }
  void Remove(BytesView path, BytesView name) {
    const auto pass = backend->Registry().OpenRoot(kKeyWrite);
    ASSERT_TRUE(pass->OpenKey(path, false));
    ASSERT_TRUE(pass->DeleteValue(name));
  }
  std::optional<RegistryData> Get(BytesView path, BytesView name) {
    const auto pass = backend->Registry().OpenRoot(kKeyRead);
    if (!pass->OpenKey(path, false)) return std::nullopt;
    return pass->QueryValue(name);
  }
  bool KeyExists(BytesView path) { return backend->Registry().OpenRoot(kKeyRead)->OpenKey(path, false); }

  // The first damaged value the load reports; "" when there is none.
  std::string LoadError(RecordingPlacement& window, TOptions& options) {
    return store->LoadSettings(window, options).error.value_or("");
  }

  RunKeyAutostart autostart{kExecutable};
  std::unique_ptr<TestBackend> backend;
  std::unique_ptr<WatchedRegistry> registry;
  std::unique_ptr<RegistrySettingsStore> store;
};

TEST_P(SettingsStoreTest, EmptyRegistryLoadsNothingAndCreatesNothing) {
  RecordingPlacement window;
  TOptions options;
  const SettingsLoad load = store->LoadSettings(window, options);
  EXPECT_FALSE(load.stored);
  EXPECT_FALSE(load.error);
  EXPECT_FALSE(load.server_read);
  EXPECT_EQ(options, TOptions{});
  EXPECT_TRUE(window.calls.empty());
  EXPECT_TRUE(backend->SubkeyNames("").empty());
}

TEST_P(SettingsStoreTest, SaveThenLoadGivesBackEveryField) {
  TOptions extremes;
  extremes.Color = INT32_MIN;
  extremes.Port = -5;
  extremes.Address = "  spaces kept  ";
  extremes.PlaySound = extremes.ShowBubbles = true;
  const struct {
    const char* name;
    TOptions options;
    Placement placement;
  } rows[] = {
      {"Fresh", TOptions{}, {0, 0, 0, 0, false}},
      {"Everything", Everything(), {-20, -1700, 480, 640, true}},
      {"Extremes", extremes, {INT32_MIN, INT32_MAX, -1, 70000, false}},
  };
  // One store: each save replaces every value of the one before.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    store->SaveSettings(Window(row.placement), row.options);
    RecordingPlacement window;
    TOptions loaded;
    loaded.Nick = "not loaded";
    const SettingsLoad load = store->LoadSettings(window, loaded);
    ASSERT_TRUE(load.stored);
    EXPECT_FALSE(load.error);
    // A port outside 1..65535 is kept but is no server to connect to.
    EXPECT_EQ(load.server_read, row.options.Port >= 1 && row.options.Port <= 65535);
    EXPECT_EQ(loaded, row.options);
    const auto& p = row.placement;
    EXPECT_EQ(window.calls,
              (std::vector<std::string>{"top " + std::to_string(p.top), "left " + std::to_string(p.left),
                                        "height " + std::to_string(p.height), "width " + std::to_string(p.width),
                                        "maximized " + std::to_string(p.maximized)}));
  }
}

TEST_P(SettingsStoreTest, SaveWritesTheLayoutWithItsKindsAndSpellings) {
  TOptions options = Everything();
  options.Color = 255;  // pure red
  options.WriteTime = false;
  store->SaveSettings(Window({-3, 4, 5, 6, true}), options);

  EXPECT_EQ(Get(Chat("Form"), "Top"), Dword(-3));
  EXPECT_EQ(Get(Chat("Form"), "Maximized"), Dword(1));
  EXPECT_EQ(Get(Chat("Nick"), "Text"), Text(options.Nick));
  EXPECT_EQ(Get(Chat("FileSound"), "Text"), Text(options.SoundFile));
  EXPECT_EQ(Get(Chat("color"), "number"), Dword(255));
  EXPECT_EQ(Get(Chat("port"), "number"), Dword(4555));
  EXPECT_EQ(Get(Chat("PlaySound"), "bool"), Dword(1));
  EXPECT_EQ(Get(Chat("WriteTime"), "bool"), Dword(0));

  auto keys = backend->SubkeyNames("\\Software\\Trimbalex\\Chat");
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<Bytes>{"Addres", "Bouble", "FileSound", "Form", "NICK", "PlaySound", "SaveHistory",
                                      "StartMinimalize", "StartUp", "Tls", "WriteTime", "color", "port"}));
  EXPECT_EQ(Get(Chat("SaveHistory"), "bool"), Dword(1));
  EXPECT_EQ(Get(Chat("Tls"), "bool"), Dword(1));
  EXPECT_EQ(backend->ValueNames(Chat("StartUp")), std::vector<Bytes>{"Bool"});
}

// A tree cut short after its "Form" key: the load reads the placement,
// tells the first switch's failure and asks for the server; the close makes
// the tree whole, so the next start finds nothing damaged.
TEST_P(SettingsStoreTest, HalfWrittenTreeIsWholeAfterOneClose) {
  for (const char* name : {"Top", "Left", "Height", "Width"}) Put(Chat("Form"), name, Dword(100));
  Put(Chat("Form"), "Maximized", Dword(0));
  RecordingPlacement window;
  TOptions options;
  const SettingsLoad load = store->LoadSettings(window, options);
  EXPECT_TRUE(load.stored);
  EXPECT_EQ(load.error, "Failed to get data for 'bool'");
  EXPECT_FALSE(load.server_read);
  EXPECT_EQ(window.calls.size(), 5u);
  TOptions expected;
  expected.Tls = true;  // a tree cut short never means plain text
  EXPECT_EQ(options, expected);
  for (const char* key : {"StartUp", "StartMinimalize", "PlaySound", "WriteTime", "Bouble"}) {
    EXPECT_TRUE(KeyExists(Chat(key))) << key;
    EXPECT_TRUE(backend->ValueNames(Chat(key)).empty()) << key;
  }
  EXPECT_FALSE(KeyExists(Chat("Nick")));

  options.Address = "chat.example.cz";  // what the dialog then asks for
  options.Port = 4555;
  store->SaveSettings(window, options);
  RecordingPlacement again;
  TOptions reloaded;
  const SettingsLoad next = store->LoadSettings(again, reloaded);
  EXPECT_FALSE(next.error) << *next.error;
  EXPECT_TRUE(next.server_read);
  EXPECT_EQ(reloaded, options);
  EXPECT_EQ(again.calls, window.calls);
}

bool Applied(const RecordingPlacement& window, const std::string& bound) {
  return std::any_of(window.calls.begin(), window.calls.end(),
                     [&](const std::string& call) { return call.rfind(bound + " ", 0) == 0; });
}

// Every value of the layout, each stored wrongly in turn: the load tells
// that value's error and applies every other value.
TEST_P(SettingsStoreTest, EachBadValueIsToldAndOnlyItIsSkipped) {
  const std::optional<RegistryData> absent;
  const struct {
    const char* name;
    const char* key;
    const char* value;
    std::optional<RegistryData> data;
    std::size_t step;  // 0 Top ... 4 Maximized, 5 Nick ... 14 ShowBubbles, 15 Tls
    const char* error;
  } rows[] = {
      {"TopAbsent", "Form", "Top", absent, 0, "Failed to get data for 'Top'"},
      {"TopAsSixByteText", "Form", "Top", Text("12345"), 0, "Failed to get data for 'Top'"},
      {"TopAsThreeByteText", "Form", "Top", Text("12"), 0, "Invalid data type for 'Top'"},
      {"LeftAsBinary", "Form", "Left", Raw(kRegBinary, "\1\2\3\4"), 1, "Invalid data type for 'Left'"},
      {"HeightAsQword", "Form", "Height", Raw(kRegQword, Bytes(8, '\1')), 2, "Failed to get data for 'Height'"},
      {"WidthAsExpandText", "Form", "Width", Raw(kRegExpandSz, Bytes("1\0", 2)), 3, "Invalid data type for 'Width'"},
      {"MaximizedAsFiveByteNumber", "Form", "Maximized", Raw(kRegDword, Bytes("\1\0\0\0\0", 5)), 4,
       "Failed to get data for 'Maximized'"},
      {"NickAsNumber", "NICK", "Text", Dword(7), 5, "Invalid data type for 'Text'"},
      {"AddressAsBinary", "Addres", "Text", Raw(kRegBinary, "abc"), 6, "Invalid data type for 'Text'"},
      {"SoundFileAsMultiText", "FileSound", "Text", Raw(kRegMultiSz, Bytes("a\0\0", 3)), 7,
       "Invalid data type for 'Text'"},
      {"ColorAsText", "color", "number", Text("1"), 8, "Invalid data type for 'number'"},
      {"PortAbsent", "port", "number", absent, 9, "Failed to get data for 'number'"},
      {"StartUpAsText", "StartUp", "Bool", Text("1"), 10, "Invalid data type for 'bool'"},
      {"StartMinimizedAbsent", "StartMinimalize", "Bool", absent, 11, "Failed to get data for 'bool'"},
      {"PlaySoundAsEmptyNone", "PlaySound", "Bool", Raw(kRegNone, ""), 12, "Invalid data type for 'bool'"},
      {"WriteTimeAsLongBinary", "WriteTime", "Bool", Raw(kRegBinary, Bytes(8, '\0')), 13,
       "Failed to get data for 'bool'"},
      {"ShowBubblesAsText", "Bouble", "Bool", Text("yes"), 14, "Invalid data type for 'bool'"},
      // The key is there, so the switch was saved: a damaged value is an
      // error and reads as on, never as plain text (step 99: none skipped).
      {"TlsAsText", "Tls", "Bool", Text("1"), 99, "Invalid data type for 'bool'"},
      {"TlsValueAbsent", "Tls", "Bool", absent, 99, "Failed to get data for 'bool'"},
  };
  const TOptions stored = Everything();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Reset();
    store->SaveSettings(Window({11, 22, 333, 444, true}), stored);
    const auto original = Get(Chat(row.key), row.value);
    if (row.data) {
      Put(Chat(row.key), row.value, *row.data);
    } else {
      Remove(Chat(row.key), row.value);
    }

    RecordingPlacement window;
    TOptions loaded;  // fresh: differs from `stored` in every field
    EXPECT_EQ(LoadError(window, loaded), row.error);
    const bool applied[] = {
        Applied(window, "top"),
        Applied(window, "left"),
        Applied(window, "height"),
        Applied(window, "width"),
        Applied(window, "maximized"),
        loaded.Nick == stored.Nick,
        loaded.Address == stored.Address,
        loaded.SoundFile == stored.SoundFile,
        loaded.Color == stored.Color,
        loaded.Port == stored.Port,
        loaded.StartUp,
        loaded.StartMinimized,
        loaded.PlaySound,
        loaded.WriteTime,
        loaded.ShowBubbles,
        loaded.Tls,
    };
    for (std::size_t step = 0; step < std::size(applied); ++step) {
      EXPECT_EQ(applied[step], step != row.step) << "step " << step;
    }

    // Nothing else was touched: with the value put back, all loads again.
    Put(Chat(row.key), row.value, *original);
    TOptions reloaded;
    RecordingPlacement again;
    EXPECT_EQ(LoadError(again, reloaded), "");
    EXPECT_EQ(reloaded, stored);
  }
}

// The layout's values in load order, rendered for comparison.
std::vector<std::string> LayoutValues(const RecordingPlacement& w, const TOptions& o) {
  const auto n = [](std::int64_t v) { return std::to_string(v); };
  return {n(w.top),       n(w.left),      n(w.height),      n(w.width), n(w.maximized),   o.Nick,
          o.Address,      o.SoundFile,    n(o.Color),       n(o.Port),  n(o.StartUp),     n(o.StartMinimized),
          n(o.PlaySound), n(o.WriteTime), n(o.ShowBubbles), n(o.Tls),   n(o.SaveHistory), n(o.HistorySize)};
}

enum class Kind { Number, Text };
struct LayoutValue {
  const char* key;
  const char* value;
  Kind kind;
  bool key_may_be_absent;   // its field then keeps what it had, with no error
  bool never_told = false;  // set by hand, never written: damage is ignored
};
constexpr LayoutValue kLayout[] = {
    {"Form", "Top", Kind::Number, false},        {"Form", "Left", Kind::Number, false},
    {"Form", "Height", Kind::Number, false},     {"Form", "Width", Kind::Number, false},
    {"Form", "Maximized", Kind::Number, false},  {"NICK", "Text", Kind::Text, true},
    {"Addres", "Text", Kind::Text, true},        {"FileSound", "Text", Kind::Text, true},
    {"color", "number", Kind::Number, true},     {"port", "number", Kind::Number, true},
    {"StartUp", "Bool", Kind::Number, false},    {"StartMinimalize", "Bool", Kind::Number, false},
    {"PlaySound", "Bool", Kind::Number, false},  {"WriteTime", "Bool", Kind::Number, false},
    {"Bouble", "Bool", Kind::Number, false},     {"Tls", "Bool", Kind::Number, true},
    {"SaveHistory", "Bool", Kind::Number, true}, {"HistorySize", "number", Kind::Number, true, true},
};
constexpr std::size_t kTlsAt = 15;

// Stored data that a value of that kind cannot be read from: another kind
// with some bytes, or a number longer than four bytes.
RegistryData Unreadable(Kind kind, std::mt19937& random) {
  static constexpr std::uint32_t kNotText[] = {kRegNone, kRegBinary, kRegDword, kRegMultiSz, kRegQword, 5, 0x7fff};
  static constexpr std::uint32_t kNotNumber[] = {kRegNone, kRegSz, kRegExpandSz, kRegBinary, kRegMultiSz, kRegQword, 5};
  Bytes bytes;
  for (std::size_t n = 1 + random() % 12; n > 0; --n) bytes += static_cast<char>(random());
  if (kind == Kind::Text) return {kNotText[random() % std::size(kNotText)], bytes};
  if (random() % 3 == 0) return {kRegDword, bytes + "\1\2\3\4"};
  return {kNotNumber[random() % std::size(kNotNumber)], bytes.substr(0, random() % 5)};
}

// With any one value damaged, in any way, a start and a close keep every
// other stored value; the damaged one comes back as what the start had, but
// for the TLS switch, which then reads as on (never plain text).
TEST_P(SettingsStoreTest, OneDamagedValueCostsOnlyThatValue) {
  std::mt19937 random(24);
  const Placement placement{11, 22, 333, 444, true};
  TOptions stored = Everything();
  stored.SaveHistory = false;
  stored.HistorySize = 7;
  const std::vector<std::string> fresh = LayoutValues(RecordingPlacement{}, TOptions{});
  enum Damage { kValueAbsent, kKeyAbsent, kWrongData };
  for (std::size_t at = 0; at < std::size(kLayout); ++at) {
    const LayoutValue& layout = kLayout[at];
    for (int round = 0; round < 6; ++round) {
      const Damage damage = round == 0 ? kValueAbsent : round == 1 ? kKeyAbsent : kWrongData;
      SCOPED_TRACE(std::string(layout.key) + "\\" + layout.value + " damage " + std::to_string(round));
      Reset();
      store->SaveSettings(Window(placement), stored);
      Put(Chat("HistorySize"), "number", Dword(stored.HistorySize));  // by hand
      const std::vector<std::string> before = LayoutValues(Window(placement), stored);
      if (damage == kValueAbsent) Remove(Chat(layout.key), layout.value);
      if (damage == kKeyAbsent) backend->DeleteKey(Chat(layout.key));
      if (damage == kWrongData) Put(Chat(layout.key), layout.value, Unreadable(layout.kind, random));

      RecordingPlacement window;  // a start: every bound and field at what it starts with
      TOptions options;
      const SettingsLoad load = store->LoadSettings(window, options);
      ASSERT_TRUE(load.stored);
      // An absent text is no error, merely empty; nor is an absent field key.
      const bool told =
          !layout.never_told && (damage == kWrongData || (damage == kKeyAbsent && !layout.key_may_be_absent) ||
                                 (damage == kValueAbsent && layout.kind == Kind::Number));
      EXPECT_EQ(load.error.has_value(), told);
      EXPECT_EQ(load.server_read, at != 6 && at != 9);
      std::vector<std::string> expected = before;
      if (damage == kKeyAbsent && Bytes(layout.key) == "Form") {
        // Without its key every bound keeps the window's designed placement.
        std::copy(fresh.begin(), fresh.begin() + 5, expected.begin());
        EXPECT_EQ(load.error, "Failed to get data for 'Top'");
      } else if (at != kTlsAt) {
        expected[at] = fresh[at];
      }
      EXPECT_EQ(LayoutValues(window, options), expected);

      store->SaveSettings(window, options);  // the close
      RecordingPlacement next_window;
      TOptions next_options;
      const SettingsLoad next = store->LoadSettings(next_window, next_options);
      EXPECT_FALSE(next.error) << *next.error;
      // The hand-set size is never written: a damaged one stays ignored.
      EXPECT_EQ(LayoutValues(next_window, next_options), expected);
    }
  }
}

// The TLS switch is never taken as off unless the tree says so: a saved
// switch that cannot be read, or a tree without the switch that a version
// with it wrote or that was cut short, reads as on. Only a whole tree from
// before the switch (every switch key, no history key) reads as plain.
TEST_P(SettingsStoreTest, ADamagedOrMissingTlsSwitchNeverMeansPlainText) {
  const auto put = [this](const char* key, const RegistryData& data) { Put(Chat(key), "Bool", data); };
  const std::vector<const char*> switches = {"StartUp", "StartMinimalize", "PlaySound", "WriteTime", "Bouble"};
  const struct {
    const char* name;
    std::function<void()> damage;
    bool tls;
  } rows[] = {
      {"StoredOff", [] {}, false},
      {"StoredAsText", [&] { put("Tls", Text("0")); }, true},
      {"StoredAsLongNumber", [&] { put("Tls", Raw(kRegDword, Bytes(5, '\0'))); }, true},
      {"KeyWithoutValue", [&] { Remove(Chat("Tls"), "Bool"); }, true},
      {"KeyAbsentBesideTheHistorySwitch", [&] { backend->DeleteKey(Chat("Tls")); }, true},
      {"CutShortBeforeTheSwitch",
       [&] {
         backend->DeleteKey(Chat("Tls"));
         backend->DeleteKey(Chat("SaveHistory"));
         for (const char* key : switches) backend->DeleteKey(Chat(key));
       },
       true},
      {"FromBeforeTheSwitch",
       [&] {
         backend->DeleteKey(Chat("Tls"));
         backend->DeleteKey(Chat("SaveHistory"));
       },
       false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Reset();
    TOptions options = Everything();
    options.Tls = false;
    store->SaveSettings(Window({1, 2, 3, 4, false}), options);
    row.damage();
    RecordingPlacement window;
    TOptions loaded;
    store->LoadSettings(window, loaded);
    EXPECT_EQ(loaded.Tls, row.tls);
    store->SaveSettings(window, loaded);  // the close keeps it so
    TOptions again;
    store->LoadSettings(window, again);
    EXPECT_EQ(again.Tls, row.tls);
  }
}

// A stored port no server can listen on (0 after a close that followed a
// damaged port) is no stored server: the dialog asks for one.
TEST_P(SettingsStoreTest, APortOutsideOneTo65535IsNoStoredServer) {
  for (const std::int32_t port : {0, -1, 65536, INT32_MIN, 1, 65535}) {
    SCOPED_TRACE(port);
    TOptions options = Everything();
    options.Port = port;
    store->SaveSettings(Window({1, 2, 3, 4, false}), options);
    RecordingPlacement window;
    TOptions loaded;
    const SettingsLoad load = store->LoadSettings(window, loaded);
    EXPECT_FALSE(load.error);
    EXPECT_EQ(load.server_read, port >= 1 && port <= 65535);
    EXPECT_EQ(loaded.Port, port) << "the dialog shows what was stored";
  }
}

// Values that are odd but no error, each with what the load makes of it.
TEST_P(SettingsStoreTest, OddValuesThatLoadWithoutError) {
  const struct {
    const char* name;
    const char* key;
    const char* value;
    std::optional<RegistryData> data;  // nullopt: the value is removed
    bool (*check)(const TOptions&, const RecordingPlacement&);
  } rows[] = {
      {"MaximizedSeven", "Form", "Maximized", Dword(7),
       [](const TOptions&, const RecordingPlacement& w) { return w.maximized && w.calls.back() == "maximized 1"; }},
      {"NickKeyWithoutText", "NICK", "Text", std::nullopt,
       [](const TOptions& o, const RecordingPlacement&) { return o.Nick.empty(); }},
      {"TextWithoutData", "NICK", "Text", Raw(kRegSz, ""),
       [](const TOptions& o, const RecordingPlacement&) { return o.Nick.empty(); }},
      {"NumberWithoutDataAsText", "Addres", "Text", Raw(kRegDword, ""),
       [](const TOptions& o, const RecordingPlacement&) { return o.Address.empty(); }},
      {"ExpandTextTakenUnexpanded", "FileSound", "Text", Raw(kRegExpandSz, Bytes("%TEMP%\\a.wav\0", 13)),
       [](const TOptions& o, const RecordingPlacement&) { return o.SoundFile == "%TEMP%\\a.wav"; }},
      {"TextEndsAtItsFirstZero", "NICK", "Text", Raw(kRegSz, Bytes("ab\0cd\0", 6)),
       [](const TOptions& o, const RecordingPlacement&) { return o.Nick == "ab"; }},
      {"TextWithoutItsZero", "NICK", "Text", Raw(kRegSz, "abc"),
       [](const TOptions& o, const RecordingPlacement&) { return o.Nick == "abc"; }},
      {"ShortNumberZeroExtended", "port", "number", Raw(kRegDword, "\xff\x01"),
       [](const TOptions& o, const RecordingPlacement&) { return o.Port == 0x1ff; }},
      {"NegativeNumber", "color", "number", Dword(-42),
       [](const TOptions& o, const RecordingPlacement&) { return o.Color == -42; }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Reset();
    store->SaveSettings(Window({1, 2, 3, 4, false}), Everything());
    if (row.data) {
      Put(Chat(row.key), row.value, *row.data);
    } else {
      Remove(Chat(row.key), row.value);
    }
    RecordingPlacement window;
    TOptions loaded;
    EXPECT_EQ(LoadError(window, loaded), "");
    EXPECT_TRUE(row.check(loaded, window));
  }
}

// Settings written before the TLS switch existed: every key but "Tls". They
// load without error as a plain connection, the load creates no key, and a
// save gives every stored value back unchanged beside the new key.
TEST_P(SettingsStoreTest, SettingsFromBeforeTheTlsSwitchLoadPlainAndSaveOnlyAddIt) {
  const struct {
    const char* key;
    const char* value;
    RegistryData data;
  } old_layout[] = {
      {"Form", "Top", Dword(10)},           {"Form", "Left", Dword(20)},
      {"Form", "Height", Dword(300)},       {"Form", "Width", Dword(400)},
      {"Form", "Maximized", Dword(0)},      {"NICK", "Text", Text("anna")},
      {"Addres", "Text", Text("chat.lan")}, {"FileSound", "Text", Text("click.wav")},
      {"color", "number", Dword(255)},      {"port", "number", Dword(4555)},
      {"StartUp", "Bool", Dword(1)},        {"StartMinimalize", "Bool", Dword(0)},
      {"PlaySound", "Bool", Dword(1)},      {"WriteTime", "Bool", Dword(1)},
      {"Bouble", "Bool", Dword(0)},
  };
  for (const auto& stored : old_layout) Put(Chat(stored.key), stored.value, stored.data);
  auto keys_before = backend->SubkeyNames("\\Software\\Trimbalex\\Chat");

  RecordingPlacement window;
  TOptions loaded;
  loaded.Tls = false;
  EXPECT_EQ(LoadError(window, loaded), "");
  EXPECT_FALSE(loaded.Tls);
  EXPECT_EQ(loaded.Address, "chat.lan");
  EXPECT_EQ(backend->SubkeyNames("\\Software\\Trimbalex\\Chat"), keys_before);

  store->SaveSettings(window, loaded);
  for (const auto& stored : old_layout) {
    SCOPED_TRACE(Bytes(stored.key) + "\\" + stored.value);
    EXPECT_EQ(Get(Chat(stored.key), stored.value), stored.data);
  }
  EXPECT_EQ(Get(Chat("Tls"), "Bool"), Dword(0));
  auto keys_after = backend->SubkeyNames("\\Software\\Trimbalex\\Chat");
  keys_before.push_back("Tls");
  keys_before.push_back("SaveHistory");
  std::sort(keys_before.begin(), keys_before.end());
  std::sort(keys_after.begin(), keys_after.end());
  EXPECT_EQ(keys_after, keys_before);
}

TEST_P(SettingsStoreTest, AbsentFieldKeysKeepTheFieldsValues) {
  for (const char* name : {"Top", "Left", "Height", "Width", "Maximized"}) Put(Chat("Form"), name, Dword(1));
  for (const char* key : {"StartUp", "StartMinimalize", "PlaySound", "WriteTime", "Bouble"}) {
    Put(Chat(key), "bool", Dword(0));
  }
  RecordingPlacement window;
  TOptions options = Everything();
  options.StartUp = options.StartMinimized = options.PlaySound = options.WriteTime = options.ShowBubbles = false;
  const TOptions before = options;
  const SettingsLoad load = store->LoadSettings(window, options);
  EXPECT_TRUE(load.stored && !load.error);
  EXPECT_FALSE(load.server_read);
  EXPECT_EQ(options, before);
}

// The history's keys came after every file written before them: absent,
// the history is on with its default size and the load creates nothing;
// present, they are read. The size is set by hand and never written.
TEST_P(SettingsStoreTest, TheHistoryKeysAreOptional) {
  // What a save before them left.
  const TOptions old = Everything();
  for (const char* name : {"Top", "Left", "Height", "Width", "Maximized"}) Put(Chat("Form"), name, Dword(1));
  Put(Chat("NICK"), "Text", Text(old.Nick));
  Put(Chat("Addres"), "Text", Text(old.Address));
  Put(Chat("FileSound"), "Text", Text(old.SoundFile));
  Put(Chat("color"), "number", Dword(old.Color));
  Put(Chat("port"), "number", Dword(old.Port));
  for (const char* key : {"StartUp", "StartMinimalize", "PlaySound", "WriteTime", "Bouble"}) {
    Put(Chat(key), "Bool", Dword(1));
  }
  RecordingPlacement window;
  TOptions loaded;
  loaded.SaveHistory = true;
  EXPECT_EQ(LoadError(window, loaded), "");
  TOptions expected = Everything();
  expected.Tls = false;  // no TLS key either: plain, as before it
  EXPECT_EQ(loaded, expected);
  EXPECT_FALSE(KeyExists(Chat("SaveHistory")));
  EXPECT_FALSE(KeyExists(Chat("HistorySize")));

  Put(Chat("SaveHistory"), "Bool", Dword(0));
  Put(Chat("HistorySize"), "number", Dword(7));
  EXPECT_EQ(LoadError(window, loaded), "");
  EXPECT_FALSE(loaded.SaveHistory);
  EXPECT_EQ(loaded.HistorySize, 7);
  loaded.HistorySize = 3;
  store->SaveSettings(Window({1, 2, 3, 4, false}), loaded);
  EXPECT_EQ(Get(Chat("SaveHistory"), "bool"), Dword(0));
  EXPECT_EQ(Get(Chat("HistorySize"), "number"), Dword(7));
}

TEST_P(SettingsStoreTest, HandMadeLowerCaseNamesAreFoundAndKeepTheirCase) {
  Put(Chat("nick"), "text", Text("anna"));
  Put(Chat("startup"), "bool", Dword(0));
  TOptions options = Everything();
  options.Nick = "bara";
  store->SaveSettings(Window({1, 2, 3, 4, false}), options);

  const auto keys = backend->SubkeyNames("\\Software\\Trimbalex\\Chat");
  EXPECT_NE(std::find(keys.begin(), keys.end(), "nick"), keys.end());
  EXPECT_EQ(std::find(keys.begin(), keys.end(), "NICK"), keys.end());
  EXPECT_NE(std::find(keys.begin(), keys.end(), "startup"), keys.end());
  EXPECT_EQ(backend->ValueNames(Chat("nick")), std::vector<Bytes>{"text"});
  EXPECT_EQ(backend->ValueNames(Chat("startup")), std::vector<Bytes>{"bool"});

  RecordingPlacement window;
  TOptions loaded;
  ASSERT_EQ(LoadError(window, loaded), "");
  EXPECT_EQ(loaded, options);
}

TEST_P(SettingsStoreTest, AutostartValueFollowsStartUpQuoted) {
  const Bytes run = "\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
  Put(run, "Other", Text("C:\\other.exe"));
  TOptions options = Everything();

  options.StartUp = false;
  store->SaveSettings(Window({}), options);  // no entry to remove: no error
  EXPECT_EQ(backend->ValueNames(run), std::vector<Bytes>{"Other"});

  options.StartUp = true;
  store->SaveSettings(Window({}), options);
  EXPECT_EQ(Get(run, "Kestrovia"), Text("\"" + kExecutable + "\""));

  options.StartUp = false;
  store->SaveSettings(Window({}), options);
  EXPECT_EQ(backend->ValueNames(run), std::vector<Bytes>{"Other"});
}

TEST_P(SettingsStoreTest, SaveEndsAtTheValueThatCannotBeWritten) {
  const struct {
    const char* name;
    const char* failing;
    int fail_at;
    std::vector<Bytes> written;
  } rows[] = {
      {"FirstValue", "Top", 1, {}},
      {"NicknameText", "Text", 1, {"Top", "Left", "Height", "Width", "Maximized"}},
      {"PortNumber", "number", 2, {"Top", "Left", "Height", "Width", "Maximized", "Text", "Text", "Text", "number"}},
      {"AutostartEntry",
       "Kestrovia",
       1,
       {"Top", "Left", "Height", "Width", "Maximized", "Text", "Text", "Text", "number", "number", "Bool", "Bool",
        "Bool", "Bool", "Bool", "Bool", "Bool"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Reset();
    registry->failing_name = row.failing;
    registry->fail_at = row.fail_at;
    try {
      store->SaveSettings(Window({1, 2, 3, 4, false}), Everything());
      ADD_FAILURE() << "the save did not fail";
    } catch (const SettingsError& e) {
      EXPECT_EQ(e.what(), "Failed to set data for '" + Bytes(row.failing) + "'");
    }
    EXPECT_EQ(registry->written, row.written);
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, SettingsStoreTest, ::testing::ValuesIn(kestrovia::testing::RegistryBackends()),
                         [](const ::testing::TestParamInfo<BackendCase>& info) { return info.param.name; });

}  // namespace
}  // namespace kestrovia
