#pragma once
// The chat log's lines, kept compactly for a log that is never trimmed: the
// text of many lines shares one large buffer, one byte per character when
// the line fits the Windows-1250 code page (every line off the wire does),
// two otherwise, plus the colour of each line. No heap object per line.
#include <QRgb>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace kestrovia {

class LogLineStore {
 public:
  LogLineStore();
  ~LogLineStore();
  LogLineStore(const LogLineStore&) = delete;
  LogLineStore& operator=(const LogLineStore&) = delete;

  void Append(const QString& text, QRgb color);

  qsizetype Count() const { return count_; }
  QString Text(qsizetype line) const;
  // In UTF-16 code units, as QString counts.
  qsizetype Length(qsizetype line) const;
  QRgb Color(qsizetype line) const;

  // The log read as one text: the lines joined with "\n".
  qint64 CharacterCount() const { return count_ == 0 ? 0 : chars_ - 1; }
  qint64 OffsetOfLine(qsizetype line) const;
  // The line holding `offset` (a line's end, before its break, belongs to it).
  qsizetype LineAtOffset(qint64 offset) const;

  // A line's text as stored: Windows-1250 bytes, or UTF-16 in the host's
  // order (`length` units, not aligned) when `wide`.
  struct RawLine {
    const char* bytes = nullptr;
    qsizetype length = 0;
    bool wide = false;
  };
  // Calls `visit` for line `first` and those after it (before it, with
  // `backward`) until it returns false or the lines end: the way to read
  // many lines at the cost of few.
  void VisitLines(qsizetype first, bool backward,
                  const std::function<bool(qsizetype line, const RawLine& text)>& visit) const;

 private:
  struct Chunk;
  const Chunk& ChunkOf(qsizetype line) const;
  Chunk& ChunkFor(std::size_t bytes);

  std::vector<std::unique_ptr<Chunk>> chunks_;
  qsizetype count_ = 0;
  qint64 chars_ = 0;  // every line's length plus one break each
  std::vector<char> scratch_;
};

}  // namespace kestrovia
