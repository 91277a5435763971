/*
 * Turns REGEDIT4 text into a tree of keys and back. The parser makes one forward pass: a key line
 * sets the current key, the value lines below it change that key, and a hex value may pull further
 * lines from the same reader. A line's failure comes back as a reason text, which is recorded with
 * the line's number and, depending on the mode, ends the parse or not. Writing walks the tree
 * recursively and picks a quoted, dword or hex form by each value's kind and bytes. A parser
 * serves one run, since finishing moves its tree and damage list out.
 */
#include "settings/reg_file_format.h"

#include <optional>
#include <vector>

namespace kestrovia {
namespace {

constexpr BytesView kHeader = "REGEDIT4";
constexpr BytesView kRootName = "HKEY_CURRENT_USER";
constexpr BytesView kNewline = "\r\n";
constexpr const char* kHexDigits = "0123456789abcdef";

// Lines are cut at the line feed alone, so the carriage return of a CR LF ending is trimmed as a
// blank.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

BytesView Trim(BytesView text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// Between min_digits and max_digits hex digits, any case. Fixed widths make
// a truncated number no number rather than a smaller one.
std::optional<std::uint32_t> ParseHex(BytesView text, std::size_t min_digits, std::size_t max_digits) {
  if (text.size() < min_digits || text.size() > max_digits) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text) {
    const int digit = HexDigit(c);
    if (digit < 0) return std::nullopt;
    // Each digit shifts the earlier ones up by four bits; callers allow at most 8 digits, which
    // just fill the 32 bits.
    value = value << 4 | static_cast<std::uint32_t>(digit);
  }
  return value;
}

bool StartsWithWord(BytesView text, BytesView word) {
  return text.size() >= word.size() && SameName(text.substr(0, word.size()), word);
}

class Parser {
 public:
  // `keep_going`: a line that cannot be read is noted and skipped, and the
  // lines after it are still read; otherwise the first one ends the parse.
  Parser(BytesView text, bool keep_going) : text_(text), keep_going_(keep_going) {}

  RegFileRead Run() {
    BytesView line;
    const bool has_line = NextLine(line);
    if (!has_line || Trim(line) != kHeader) {
      if (!Damaged(1, "the file does not begin with REGEDIT4") || !has_line) return Finish();
      Line(line);  // a file without its header may still hold whole lines
    }
    while (NextLine(line)) {
      if (!Line(line)) break;
    }
    return Finish();
  }

 private:
  // false when the parse ends here.
  bool Line(BytesView line) {
    const BytesView content = Trim(line);
    const std::size_t number = line_number_;
    std::optional<std::string> failure;
    if (content.empty() || content.front() == ';') return true;
    if (content.front() == '[') {
      failure = KeyLine(content);
      // The values below a damaged key line belong to no key we know.
      if (failure) current_.reset();
    } else if (content.front() == '"' || content.front() == '@') {
      failure = ValueLine(content);
    } else {
      failure = "neither a key, a value nor a comment";
    }
    return !failure || Damaged(number, *failure);
  }

  // The result tells the caller whether to read on.
  bool Damaged(std::size_t line, std::string reason) {
    damage_.push_back(RegFileError{line, std::move(reason)});
    return keep_going_;
  }

  RegFileRead Finish() { return RegFileRead{std::move(root_), std::move(damage_)}; }

 private:
  bool NextLine(BytesView& line) {
    if (pos_ >= text_.size()) return false;
    std::size_t end = text_.find('\n', pos_);
    if (end == BytesView::npos) end = text_.size();
    line = text_.substr(pos_, end - pos_);
    // After a last line without a line feed this is one past the end, which the >= test above
    // covers. Text that ends in a line feed gives no extra empty line.
    pos_ = end + 1;
    ++line_number_;
    return true;
  }

  std::optional<std::string> KeyLine(BytesView content) {
    // A lone "[" fails here, so content holds at least two characters when both brackets are cut
    // off.
    if (content.back() != ']') return "a key line does not end in ]";
    BytesView path = content.substr(1, content.size() - 2);
    const bool deleting = !path.empty() && path.front() == '-';
    if (deleting) path.remove_prefix(1);
    const std::size_t separator = path.find('\\');
    if (!SameName(path.substr(0, separator), kRootName)) return "a key outside HKEY_CURRENT_USER";
    std::vector<Bytes> names;
    // Without a separator the loop is skipped and names stays empty, which stands for the root
    // itself. "HKEY_CURRENT_USER\A\B" gives A and B, while a trailing backslash leaves an empty
    // name and is refused. The tree is not touched until the whole path has passed.
    BytesView rest = path.substr(separator == BytesView::npos ? path.size() : separator + 1);
    while (separator != BytesView::npos) {
      const std::size_t end = rest.find('\\');
      const BytesView name = rest.substr(0, end);
      if (name.empty()) return "an empty key name";
      if (name.size() > kMaxKeyNameLength) return "a key name longer than 255 bytes";
      if (names.size() == kMaxKeyDepth) return "keys nested deeper than 512";
      names.emplace_back(name);
      if (end == BytesView::npos) break;
      rest.remove_prefix(end + 1);
    }
    if (deleting) {
      DeleteKey(root_, names);
      // Values that follow a deleting line have no key to go to and are reported as damage.
      current_.reset();
    } else {
      CreateKey(root_, names);
      current_ = std::move(names);
    }
    return std::nullopt;
  }

  // A quoted string at `text[pos]`: \\ and \" are the only escapes.
  static std::optional<Bytes> Quoted(BytesView text, std::size_t& pos) {
    // pos comes in at the opening quote and leaves just past the closing one, so the caller can
    // check what follows. A missing closing quote or any other escape gives nullopt.
    Bytes out;
    for (++pos; pos < text.size(); ++pos) {
      const char c = text[pos];
      if (c == '"') {
        ++pos;
        return out;
      }
      if (c == '\\') {
        if (++pos == text.size() || (text[pos] != '\\' && text[pos] != '"')) return std::nullopt;
      }
      out += text[pos];
    }
    return std::nullopt;
  }

  std::optional<std::string> ValueLine(BytesView content) {
    if (!current_) return "a value outside of a key";
    std::size_t pos = 0;
    Bytes name;
    if (content.front() == '@') {
      pos = 1;
    } else {
      auto quoted = Quoted(content, pos);
      if (!quoted) return "a value name without its closing quote";
      name = std::move(*quoted);
    }
    if (name.size() > kMaxValueNameLength) return "a value name longer than 16383 bytes";
    // Blanks are not skipped on either side of the "=".
    if (pos == content.size() || content[pos] != '=') return "no = after the value name";
    BytesView data = content.substr(pos + 1);
    // The path is there to find: KeyLine created it, and a later deletion clears current_.
    RegKey& key = *FindKey(root_, *current_);
    if (data == "-") {
      DeleteValue(key, name);
      return std::nullopt;
    }
    RegistryData value;
    if (!data.empty() && data.front() == '"') {
      std::size_t end = 0;
      auto text = Quoted(data, end);
      if (!text || end != data.size()) return "a text that does not end in its closing quote";
      // The quoted form leaves out the ending zero byte, so it is added back: "Host" is stored as
      // 5 bytes.
      value = RegistryData{kRegSz, *text + '\0'};
    } else if (StartsWithWord(data, "dword:")) {
      const auto number = ParseHex(data.substr(6), 8, 8);
      if (!number) return "a dword that is not 8 hex digits";
      value.kind = kRegDword;
      // Stored lowest byte first: 000001a8 becomes a8 01 00 00.
      for (int i = 0; i < 4; ++i) value.bytes += static_cast<char>((*number >> (8 * i)) & 0xFF);
    } else if (StartsWithWord(data, "hex")) {
      auto failure = HexValue(data.substr(3), value);
      if (failure) return failure;
    } else {
      return "an unknown kind of value";
    }
    // Reached only when the data parsed in full, so a damaged line leaves any earlier value of
    // that name as it was.
    SetValue(key, name, std::move(value));
    return std::nullopt;
  }

  // After "hex": ":" for binary or "(N):" for kind N, then bytes, possibly
  // continued over lines that end in "\".
  std::optional<std::string> HexValue(BytesView rest, RegistryData& value) {
    value.kind = kRegBinary;
    if (!rest.empty() && rest.front() == '(') {
      const std::size_t close = rest.find(')');
      const auto kind = close == BytesView::npos ? std::nullopt : ParseHex(rest.substr(1, close - 1), 1, 8);
      if (!kind) return "a hex kind that is not (N) with N in hex";
      value.kind = *kind;
      rest.remove_prefix(close + 1);
    }
    if (rest.empty() || rest.front() != ':') return "no : after hex";
    // Continued lines are joined before any byte is parsed: "01,\" followed by "  02" becomes
    // "01,02". A bad byte therefore costs the whole value, and its other lines are not mistaken
    // for lines of their own.
    Bytes list(Trim(rest.substr(1)));
    while (!list.empty() && list.back() == '\\') {
      list.pop_back();
      BytesView next;
      if (!NextLine(next)) return "a hex value continued past the end of the file";
      list.append(Trim(next));
    }
    BytesView items(list);
    while (!items.empty()) {
      const std::size_t comma = items.find(',');
      const auto byte = ParseHex(Trim(items.substr(0, comma)), 2, 2);
      if (!byte) return "a hex byte that is not two hex digits";
      value.bytes += static_cast<char>(*byte);
      if (comma == BytesView::npos) break;
      items.remove_prefix(comma + 1);
      // Refused so that a list cut off after a comma does not pass for a shorter value. An empty
      // list is accepted and gives no bytes.
      if (items.empty()) return "a hex list ending in a comma";
    }
    return std::nullopt;
  }

  BytesView text_;
  bool keep_going_;
  std::vector<RegFileError> damage_;
  std::size_t pos_ = 0;
  std::size_t line_number_ = 0;
  RegKey root_;
  // nullopt means no current key; an empty list means the root.
  std::optional<std::vector<Bytes>> current_;
};

void AppendQuoted(Bytes& out, BytesView text) {
  out += '"';
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  out += '"';
}

void AppendHexByte(Bytes& out, unsigned char byte) {
  out += kHexDigits[byte >> 4];
  out += kHexDigits[byte & 0xF];
}

// A text the quoted form can carry: one zero byte at its end and none
// before, no line break.
bool IsPlainText(const RegistryData& data) {
  const Bytes& bytes = data.bytes;
  return data.kind == kRegSz && !bytes.empty() && bytes.find('\0') == bytes.size() - 1 &&
         bytes.find_first_of("\r\n") == Bytes::npos;
}

void AppendValue(Bytes& out, const RegValue& value) {
  const std::size_t line_start = out.size();
  if (value.name.empty()) {
    out += '@';
  } else {
    AppendQuoted(out, value.name);
  }
  out += '=';
  const RegistryData& data = value.data;
  if (IsPlainText(data)) {
    AppendQuoted(out, BytesView(data.bytes).substr(0, data.bytes.size() - 1));
  } else if (data.kind == kRegDword && data.bytes.size() == 4) {
    out += "dword:";
    for (int i = 3; i >= 0; --i) AppendHexByte(out, static_cast<unsigned char>(data.bytes[i]));
  } else {
    // Also taken by a text without its ending zero and by a dword that is not 4 bytes long; they
    // become hex(1) and hex(4), which keep their exact bytes.
    out += "hex";
    if (data.kind != kRegBinary) {
      Bytes kind;
      // Hex without leading zeros: 11 gives "b". The empty test lets kind 0 still give "0".
      for (std::uint32_t k = data.kind; kind.empty() || k != 0; k >>= 4) kind.insert(kind.begin(), kHexDigits[k & 0xF]);
      out += '(' + kind + ')';
    }
    out += ':';
    // Long lists go on over lines ending in "\", as the registry editor
    // writes them, so that no line grows past 80 columns.
    std::size_t column = out.size() - line_start;
    for (std::size_t i = 0; i < data.bytes.size(); ++i) {
      AppendHexByte(out, static_cast<unsigned char>(data.bytes[i]));
      if (i + 1 == data.bytes.size()) break;
      out += ',';
      column += 3;
      // A continued line starts at column 2 and breaks after 25 bytes: 2 + 25 * 3 = 77, and the
      // backslash makes 78.
      if (column > 76) {
        out += "\\";
        out += kNewline;
        out += "  ";
        column = 2;
      }
    }
  }
  out += kNewline;
}

void AppendKey(Bytes& out, const Bytes& path, const RegKey& key, bool is_root) {
  // A key with only subkeys gets no line, as reading a subkey's line makes its parents again. A
  // key's own values come before its subkeys because a value line belongs to the last key line
  // above it.
  if (!key.values.empty() || (key.subkeys.empty() && !is_root)) {
    out += '[' + path + ']';
    out += kNewline;
    for (const auto& value : key.values) AppendValue(out, value);
    out += kNewline;
  }
  for (const auto& subkey : key.subkeys) AppendKey(out, path + '\\' + subkey.name, subkey, false);
}

}  // namespace

std::variant<RegKey, RegFileError> ParseRegFile(BytesView text) {
  RegFileRead read = Parser(text, false).Run();
  // The parse stopped at its first damage, so there is one entry at most, and the tree built up to
  // it is dropped.
  if (!read.damage.empty()) return read.damage.front();
  return std::move(read.root);
}

RegFileRead ReadRegFileKeepingWholeLines(BytesView text) { return Parser(text, true).Run(); }

Bytes WriteRegFile(const RegKey& root) {
  Bytes out(kHeader);
  out += kNewline;
  out += kNewline;
  // Passed as the root, an empty tree writes no key line and leaves just the header.
  AppendKey(out, Bytes(kRootName), root, true);
  return out;
}

}  // namespace kestrovia
