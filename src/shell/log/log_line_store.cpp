/*
 * Stores log lines in chunks, one byte per character where Windows-1250 has them all and as UTF-16
 * otherwise. Append encodes the line, lets ChunkFor pick or open a chunk and adds the bytes, start
 * and color at its end. Readers find the chunk by binary search on its first line or first
 * character, then index or walk inside it. Lines are only ever added at the end, so the totals a
 * chunk records when it is opened stay right.
 */
#include "log/log_line_store.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>

#include "protocol/cp1250.h"

namespace kestrovia {
namespace {

constexpr qsizetype kLinesPerChunk = 4096;
// Large enough for a chunk of typical lines; reserved up front, so pages no
// line has reached yet cost no memory.
constexpr std::size_t kChunkTextBytes = std::size_t{256} << 10;
// Set in a line's start when its text is stored as UTF-16.
constexpr std::uint32_t kWide = 0x80000000u;
// A start shares its 32 bits with kWide, so offsets in a chunk must stay below 2^31.
constexpr std::size_t kMaxChunkText = kWide - 1;

// Code point to Windows-1250 byte for the code points the code page has
// (all below U+2200); 0 where it has none.
struct EncodeTable {
  static constexpr char16_t kEnd = 0x2200;
  std::array<unsigned char, kEnd> bytes{};
  EncodeTable() {
    const auto& table = Cp1250Table();
    // Bytes below 0x80 are left out because EncodeNarrow copies those characters directly; that
    // also leaves 0 free to mean "no byte".
    for (int b = 0x80; b < 0x100; ++b)
      if (table[b] < kEnd) bytes[table[b]] = static_cast<unsigned char>(b);
  }
};

// The line's bytes in the code page, or false when some character has none.
bool EncodeNarrow(const QString& text, char* out) {
  static const EncodeTable table;
  const char16_t* units = reinterpret_cast<const char16_t*>(text.utf16());
  for (qsizetype i = 0; i < text.size(); ++i) {
    const char16_t u = units[i];
    if (u < 0x80) {
      out[i] = static_cast<char>(u);
    } else if (u < EncodeTable::kEnd && table.bytes[u] != 0) {
      out[i] = static_cast<char>(table.bytes[u]);
    } else {
      // One such character makes the whole line wide; `out` is then only partly filled and must
      // not be used.
      return false;
    }
  }
  return true;
}

}  // namespace

struct LogLineStore::Chunk {
  qsizetype first_line = 0;
  qint64 first_char = 0;
  std::vector<char> text;
  std::vector<std::uint32_t> starts;  // where each line's text starts, | kWide
  std::vector<QRgb> colors;

  qsizetype Lines() const { return static_cast<qsizetype>(starts.size()); }
  std::size_t Start(qsizetype i) const { return starts[static_cast<std::size_t>(i)] & ~kWide; }
  std::size_t End(qsizetype i) const { return i + 1 < Lines() ? Start(i + 1) : text.size(); }
  bool Wide(qsizetype i) const { return (starts[static_cast<std::size_t>(i)] & kWide) != 0; }
  qsizetype Length(qsizetype i) const {
    const auto bytes = static_cast<qsizetype>(End(i) - Start(i));
    return Wide(i) ? bytes / 2 : bytes;
  }
};

LogLineStore::LogLineStore() = default;
LogLineStore::~LogLineStore() = default;

LogLineStore::Chunk& LogLineStore::ChunkFor(std::size_t bytes) {
  if (!chunks_.empty()) {
    Chunk& last = *chunks_.back();
    // Compared with the capacity, not the size, so the resize in Append never moves a chunk's
    // text.
    if (last.Lines() < kLinesPerChunk && last.text.size() + bytes <= last.text.capacity()) return last;
    last.text.shrink_to_fit();  // a chunk closed early by a long line
  }
  if (bytes > kMaxChunkText) throw std::length_error("log line too long");
  auto chunk = std::make_unique<Chunk>();
  // Append raises both totals after this call, so here they still describe just the lines before
  // the new one.
  chunk->first_line = count_;
  chunk->first_char = chars_;
  chunk->text.reserve(std::max(bytes, kChunkTextBytes));
  chunk->starts.reserve(kLinesPerChunk);
  chunk->colors.reserve(kLinesPerChunk);
  chunks_.push_back(std::move(chunk));
  return *chunks_.back();
}

void LogLineStore::Append(const QString& text, QRgb color) {
  const auto length = static_cast<std::size_t>(text.size());
  // Most lines are narrow: try that first in a scratch buffer of the line's size.
  scratch_.resize(length);
  const bool fits = EncodeNarrow(text, scratch_.data());
  const std::size_t bytes = fits ? length : length * 2;
  Chunk& chunk = ChunkFor(bytes);
  const std::size_t start = chunk.text.size();
  chunk.text.resize(start + bytes);
  if (bytes == 0) {
    // An empty line: nothing to copy, and memcpy may not be given a null buffer.
  } else if (fits) {
    std::memcpy(chunk.text.data() + start, scratch_.data(), bytes);
  } else {
    std::memcpy(chunk.text.data() + start, text.utf16(), bytes);
  }
  chunk.starts.push_back(static_cast<std::uint32_t>(start) | (fits ? 0 : kWide));
  chunk.colors.push_back(color);
  ++count_;
  // The extra 1 stands for the line break, as in OffsetOfLine and LineAtOffset.
  chars_ += static_cast<qint64>(length) + 1;
}

const LogLineStore::Chunk& LogLineStore::ChunkOf(qsizetype line) const {
  const auto it = std::upper_bound(chunks_.begin(), chunks_.end(), line,
                                   [](qsizetype l, const auto& chunk) { return l < chunk->first_line; });
  return **(it - 1);
}

QString LogLineStore::Text(qsizetype line) const {
  if (line < 0 || line >= count_) return {};
  const Chunk& chunk = ChunkOf(line);
  const qsizetype i = line - chunk.first_line;
  const char* bytes = chunk.text.data() + chunk.Start(i);
  const qsizetype length = chunk.Length(i);
  QString text(length, Qt::Uninitialized);
  if (chunk.Wide(i)) {
    // Copied as bytes because wide text may start at an odd offset, for example after a narrow
    // line of 5 characters.
    std::memcpy(text.data(), bytes, static_cast<std::size_t>(length) * 2);
  } else {
    const auto& table = Cp1250Table();
    QChar* out = text.data();
    for (qsizetype c = 0; c < length; ++c) out[c] = QChar(table[static_cast<unsigned char>(bytes[c])]);
  }
  return text;
}

void LogLineStore::VisitLines(qsizetype first, bool backward,
                              const std::function<bool(qsizetype line, const RawLine& text)>& visit) const {
  if (first < 0 || first >= count_) return;
  const auto found = std::upper_bound(chunks_.begin(), chunks_.end(), first,
                                      [](qsizetype l, const auto& chunk) { return l < chunk->first_line; });
  auto chunk = static_cast<std::size_t>(found - chunks_.begin()) - 1;
  qsizetype i = first - chunks_[chunk]->first_line;
  for (;;) {
    const Chunk& c = *chunks_[chunk];
    // Points straight into the chunk without decoding, so the visitor must heed the wide flag.
    const RawLine raw{c.text.data() + c.Start(i), c.Length(i), c.Wide(i)};
    if (!visit(c.first_line + i, raw)) return;
    if (backward) {
      if (i > 0) {
        --i;
      } else if (chunk > 0) {
        --chunk;
        // A chunk gets its first line as soon as it is made, so none is empty and both its first
        // and last index exist.
        i = chunks_[chunk]->Lines() - 1;
      } else {
        return;
      }
    } else if (++i == c.Lines()) {
      if (++chunk == chunks_.size()) return;
      i = 0;
    }
  }
}

qsizetype LogLineStore::Length(qsizetype line) const {
  if (line < 0 || line >= count_) return 0;
  const Chunk& chunk = ChunkOf(line);
  return chunk.Length(line - chunk.first_line);
}

QRgb LogLineStore::Color(qsizetype line) const {
  if (line < 0 || line >= count_) return 0;
  const Chunk& chunk = ChunkOf(line);
  return chunk.colors[static_cast<std::size_t>(line - chunk.first_line)];
}

qint64 LogLineStore::OffsetOfLine(qsizetype line) const {
  if (line <= 0 || count_ == 0) return 0;
  if (line >= count_) return CharacterCount();
  const Chunk& chunk = ChunkOf(line);
  qint64 offset = chunk.first_char;
  for (qsizetype i = 0; i < line - chunk.first_line; ++i) offset += chunk.Length(i) + 1;
  return offset;
}

qsizetype LogLineStore::LineAtOffset(qint64 offset) const {
  if (count_ == 0 || offset <= 0) return 0;
  const auto it = std::upper_bound(chunks_.begin(), chunks_.end(), offset,
                                   [](qint64 o, const auto& chunk) { return o < chunk->first_char; });
  const Chunk& chunk = **(it - 1);
  qint64 at = chunk.first_char;
  for (qsizetype i = 0; i < chunk.Lines(); ++i) {
    at += chunk.Length(i) + 1;
    if (offset < at) return chunk.first_line + i;
  }
  // Reached when the offset lies past the last line's break.
  return count_ - 1;
}

}  // namespace kestrovia
