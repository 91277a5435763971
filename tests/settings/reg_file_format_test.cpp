// The settings file's REGEDIT4 text: the layout written, what is read, the
// lines refused, and that any tree comes back from its own text.
#include "settings/reg_file_format.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

using namespace std::string_view_literals;

namespace kestrovia {
namespace {

// The bytes are the raw registry data: numbers lowest byte first, and text with its closing zero
// if it has one. Callers add the sv suffix where the data holds zeros, since a plain literal would
// be cut at the first.
RegValue Value(BytesView name, std::uint32_t kind, BytesView bytes) { return {Bytes(name), {kind, Bytes(bytes)}}; }

// Nests the names one inside the other below an unnamed root and gives the values to the innermost
// key. With no names, the values go to the root itself.
RegKey Chain(std::vector<Bytes> names, std::vector<RegValue> values) {
  RegKey root;
  RegKey* key = &root;
  for (auto& name : names) {
    key->subkeys.push_back(RegKey{name, {}, {}});
    // Each key on the way gets just one child here, so no later push_back can move the key that
    // the pointer stands on.
    key = &key->subkeys.back();
  }
  key->values = std::move(values);
  return root;
}

// Reports a parse error as a test failure with its line and reason, then returns an empty tree, so
// the caller's comparison still runs instead of std::get throwing.
RegKey Parsed(BytesView text) {
  auto parsed = ParseRegFile(text);
  if (auto* error = std::get_if<RegFileError>(&parsed)) {
    ADD_FAILURE() << "line " << error->line << ": " << error->reason;
    return {};
  }
  return std::get<RegKey>(parsed);
}

TEST(RegFileFormat, WritesTheRegistryEditorsLayout) {
  // The bytes a8 01 00 00 are 0x000001a8 lowest byte first, so the text shows the digits in the
  // opposite order.
  RegKey root = Chain({"Software", "Trimbalex", "Chat", "Form"},
                      {Value("Top", kRegDword, "\xa8\x01\0\0"sv), Value("Left", kRegDword, "\xd6\xff\xff\xff")});
  RegKey& chat = root.subkeys[0].subkeys[0].subkeys[0];
  chat.subkeys.push_back({"NICK", {Value("Text", kRegSz, "a \\ \"b\"\xe9\0"sv)}, {}});
  // A key with neither values nor subkeys gets a line of its own, or it would be lost on reading.
  // Software, Trimbalex and Chat need none, as the lines of their subkeys imply them.
  chat.subkeys.push_back({"Empty", {}, {}});
  // Text is quoted only if it ends in a zero and has no line breaks; "a\r\nb" and the unterminated
  // "ab" go out as hex(1). Likewise a dword that is not four bytes long becomes hex(4), so no byte
  // is lost or made up.
  chat.subkeys.push_back({"Kinds",
                          {Value("", kRegSz, "default\0"sv), Value("Expand", kRegExpandSz, "%T%\0"sv),
                           Value("Blob", kRegBinary, "\x01\xff"), Value("Multi", kRegMultiSz, "a\0\0"sv),
                           Value("Quad", kRegQword, "\1\0\0\0\0\0\0\0"sv), Value("Lines", kRegSz, "a\r\nb\0"sv),
                           Value("NoZero", kRegSz, "ab"), Value("Short", kRegDword, "\1"), Value("None", kRegNone, "")},
                          {}});
  EXPECT_EQ(WriteRegFile(root),
            "REGEDIT4\r\n"
            "\r\n"
            "[HKEY_CURRENT_USER\\Software\\Trimbalex\\Chat\\Form]\r\n"
            "\"Top\"=dword:000001a8\r\n"
            "\"Left\"=dword:ffffffd6\r\n"
            "\r\n"
            "[HKEY_CURRENT_USER\\Software\\Trimbalex\\Chat\\NICK]\r\n"
            "\"Text\"=\"a \\\\ \\\"b\\\"\xe9\"\r\n"
            "\r\n"
            "[HKEY_CURRENT_USER\\Software\\Trimbalex\\Chat\\Empty]\r\n"
            "\r\n"
            "[HKEY_CURRENT_USER\\Software\\Trimbalex\\Chat\\Kinds]\r\n"
            "@=\"default\"\r\n"
            "\"Expand\"=hex(2):25,54,25,00\r\n"
            "\"Blob\"=hex:01,ff\r\n"
            "\"Multi\"=hex(7):61,00,00\r\n"
            "\"Quad\"=hex(b):01,00,00,00,00,00,00,00\r\n"
            "\"Lines\"=hex(1):61,0d,0a,62,00\r\n"
            "\"NoZero\"=hex(1):61,62\r\n"
            "\"Short\"=hex(4):01\r\n"
            "\"None\"=hex(0):\r\n"
            "\r\n");
  EXPECT_EQ(WriteRegFile(RegKey{}), "REGEDIT4\r\n\r\n");
}

TEST(RegFileFormat, LongHexListsGoOnOverLinesOfAtMostEightyColumns) {
  const RegKey root = Chain({"Software"}, {Value("Blob", kRegBinary, Bytes(300, '\x5a'))});
  const Bytes text = WriteRegFile(root);
  std::size_t start = 0;
  int lines = 0;
  for (std::size_t end; (end = text.find("\r\n", start)) != Bytes::npos; start = end + 2, ++lines) {
    EXPECT_LE(end - start, 80u) << text.substr(start, end - start);
  }
  // Each byte takes three columns, as in "5a,", so 300 bytes need about 900, and lines of at most
  // 80 columns must then number more than 10.
  EXPECT_GT(lines, 10);
  // A list is broken after a comma, with a backslash at the end of the line and two spaces before
  // the next byte.
  EXPECT_NE(text.find(",\\\r\n  5a,"), Bytes::npos);
  EXPECT_EQ(Parsed(text), root);
}

TEST(RegFileFormat, ReadsHandWrittenFiles) {
  const Bytes text =
      "REGEDIT4\n"
      "; written by hand, LF only, odd spacing\n"
      "\n"
      "  [HKEY_CURRENT_USER\\Software\\Trimbalex\\Chat\\nick]  \n"
      "\"text\"=\"anna\"\n"
      "[hkey_current_user\\SOFTWARE\\TRIMBALEX\\CHAT\\Form]\r\n"
      "\"Top\"=dword:0000ABCD\n"
      "\"Gone\"=dword:00000001\n"
      "\"Gone\"=-\n"
      "\"Blob\"=hex:01,02,\\\n"
      "    03 , 04\n"
      "@=hex(2):41,00\n"
      "[HKEY_CURRENT_USER\\Software\\Old\\Sub]\n"
      "[-HKEY_CURRENT_USER\\Software\\old]\n"
      "[HKEY_CURRENT_USER\\Software\\Trimbalex\\Chat\\NICK]\n"
      "\"TEXT\"=\"bara\"\n";
  // The first spelling of a key or value stays while the last data counts, so "text" ends up
  // holding "bara". "Gone" was removed by its "=-" line, and Old went together with Sub although
  // the deleting line spells it "old".
  RegKey expected = Chain({"Software", "Trimbalex", "Chat", "nick"}, {Value("text", kRegSz, "bara\0"sv)});
  expected.subkeys[0].subkeys[0].subkeys[0].subkeys.push_back(
      {"Form",
       {Value("Top", kRegDword, "\xcd\xab\0\0"sv), Value("Blob", kRegBinary, "\1\2\3\4"),
        Value("", kRegExpandSz, "A\0"sv)},
       {}});
  EXPECT_EQ(Parsed(text), expected);
}

TEST(RegFileFormat, RefusesWhatItCannotReadAtItsLine) {
  const Bytes head = "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software]\r\n";
  Bytes deep = "REGEDIT4\n[HKEY_CURRENT_USER";
  // Each key name is a valid one; it is the depth of 513 alone that must be refused.
  for (int i = 0; i < 513; ++i) deep += "\\k";
  deep += "]\n";
  const struct {
    const char* name;
    Bytes text;
    std::size_t line;
  } rows[] = {
      {"EmptyFile", "", 1},
      {"NoHeader", "[HKEY_CURRENT_USER\\Software]\r\n", 1},
      {"OtherHeader", "Windows Registry Editor Version 5.00\r\n", 1},
      {"ValueOutsideAKey", "REGEDIT4\r\n\r\n\"Top\"=dword:00000001\r\n", 3},
      {"ValueAfterADeletedKey", "REGEDIT4\n[-HKEY_CURRENT_USER\\a]\n\"x\"=\"y\"\n", 3},
      {"OtherRoot", "REGEDIT4\n[HKEY_LOCAL_MACHINE\\Software]\n", 2},
      {"KeyWithoutBracket", "REGEDIT4\n[HKEY_CURRENT_USER\\Software\n", 2},
      {"EmptyKeyName", "REGEDIT4\n[HKEY_CURRENT_USER\\a\\\\b]\n", 2},
      {"TrailingSeparator", "REGEDIT4\n[HKEY_CURRENT_USER\\a\\]\n", 2},
      {"KeyNameTooLong", "REGEDIT4\n[HKEY_CURRENT_USER\\" + Bytes(256, 'k') + "]\n", 2},
      {"KeysTooDeep", deep, 2},
      {"Garbage", head + "Top=1\r\n", 4},
      {"NoEquals", head + "\"Top\" dword:00000001\r\n", 4},
      {"UnclosedName", head + "\"Top=dword:00000001\r\n", 4},
      {"ShortDword", head + "\"Top\"=dword:0000001\r\n", 4},
      {"LongDword", head + "\"Top\"=dword:000000001\r\n", 4},
      {"DwordNotHex", head + "\"Top\"=dword:0000001g\r\n", 4},
      {"UnknownKind", head + "\"Top\"=qword:1\r\n", 4},
      {"UnclosedText", head + "\"Text\"=\"anna\r\n", 4},
      {"UnknownEscape", head + "\"Text\"=\"C:\\sounds\"\r\n", 4},
      {"JunkAfterText", head + "\"Text\"=\"a\" b\r\n", 4},
      {"HalfHexByte", head + "\"Blob\"=hex:01,2\r\n", 4},
      {"HexTrailingComma", head + "\"Blob\"=hex:01,02,\r\n", 4},
      {"HexWithoutColon", head + "\"Blob\"=hex(2)01\r\n", 4},
      {"HexKindNotHex", head + "\"Blob\"=hex(z):01\r\n", 4},
      {"HexContinuedPastTheEnd", head + "\"Blob\"=hex:01,\\\r\n", 4},
      {"ErrorAfterAContinuation", head + "\"Blob\"=hex:01,\\\r\n  02\r\n\"x\"=?\r\n", 6},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto parsed = ParseRegFile(row.text);
    const auto* error = std::get_if<RegFileError>(&parsed);
    // Stops the test here if a text was wrongly accepted, as the pointer is used next.
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->line, row.line) << error->reason;
    EXPECT_FALSE(error->reason.empty());
  }
}

// Random trees with awkward names and bytes of every kind come back from
// their own text, and that text is a fixed point.
TEST(RegFileFormat, AnyTreeComesBackFromItsText) {
  std::mt19937 random(20240611);
  // Mixes the format's own punctuation with control and high bytes. The zero is appended
  // separately because a literal would end at it.
  const Bytes alphabet = Bytes("aAzZ09 _-.[]\"=@;\\\t\r\xe9\xc8\x80\xff") + '\0';
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  auto name = [&](bool key) {
    Bytes out;
    // Key names get 1 to 8 characters, because an empty one is refused on reading. Value names get
    // 0 to 7, the empty one being the default value written as @.
    for (std::size_t n = pick(8) + (key ? 1 : 0); n > 0; --n) {
      const char c = alphabet[pick(alphabet.size())];
      // A backslash separates keys in a path, so within a key name it would come back as two keys.
      out += (key && c == '\\') ? 'b' : c;
    }
    return out;
  };
  const std::uint32_t kinds[] = {kRegNone,  kRegSz,      kRegExpandSz, kRegBinary,
                                 kRegDword, kRegMultiSz, kRegQword,    0x12345678u};
  // Names that differ only in case count as the same name, so such a pair would merge on reading
  // and the tree would not come back equal.
  auto unique = [](const auto& items, const Bytes& candidate) {
    for (const auto& item : items) {
      if (SameName(item.name, candidate)) return false;
    }
    return true;
  };
  // Fills a key with up to three values and three subkeys and calls itself for each subkey. It is
  // a std::function because a plain lambda cannot refer to itself by name.
  std::function<void(RegKey&, int)> grow = [&](RegKey& key, int depth) {
    for (std::size_t n = pick(4); n > 0; --n) {
      RegistryData data{kinds[pick(std::size(kinds))], {}};
      // One size in four is drawn from 0 to 119, long enough for hex lists to run over several
      // lines; the others stay below 6.
      const std::size_t size = pick(4) == 0 ? pick(120) : pick(6);
      for (std::size_t i = 0; i < size; ++i) data.bytes += static_cast<char>(random());
      // Random bytes seldom end in a zero, so half of the text values are made to, which gets the
      // quoted form and its escapes tested too.
      if (data.kind == kRegSz && pick(2) == 0) data.bytes = name(false) + '\0';
      if (Bytes value_name = name(false); unique(key.values, value_name)) key.values.push_back({value_name, data});
    }
    // Depth 4 adds no more subkeys, so a tree has at most four levels below its root.
    for (std::size_t n = depth < 4 ? pick(4) : 0; n > 0; --n) {
      if (Bytes key_name = name(true); unique(key.subkeys, key_name)) {
        key.subkeys.push_back(RegKey{key_name, {}, {}});
        // The recursion adds only beneath the new subkey, so the reference to it stays valid
        // throughout.
        grow(key.subkeys.back(), depth + 1);
      }
    }
  };
  for (int round = 0; round < 300; ++round) {
    RegKey root;
    grow(root, 0);
    const Bytes text = WriteRegFile(root);
    auto parsed = ParseRegFile(text);
    const auto* back = std::get_if<RegKey>(&parsed);
    // The message after << is evaluated only when the check fails, so its std::get finds an error
    // to read and does not throw.
    ASSERT_NE(back, nullptr) << "round " << round << ": line " << std::get<RegFileError>(parsed).line << "\n" << text;
    EXPECT_EQ(*back, root) << "round " << round << "\n" << text;
    // Catches a writer whose output reads back as an equal tree but would change from one save to
    // the next.
    EXPECT_EQ(WriteRegFile(*back), text) << "round " << round;
  }
}

}  // namespace
}  // namespace kestrovia
