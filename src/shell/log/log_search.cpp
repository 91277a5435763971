#include "log/log_search.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>

#include "log/text_fold.h"
#include "protocol/cp1250.h"

namespace kestrovia {
namespace {

char16_t UnitAt(const char* bytes, qsizetype i) {
  char16_t unit;
  std::memcpy(&unit, bytes + 2 * i, sizeof unit);
  return unit;
}

// For each prefix of `text`, the length of its longest proper prefix that
// is also its suffix (Knuth-Morris-Pratt).
template <class Unit>
std::vector<qsizetype> Borders(const Unit* text, qsizetype n) {
  std::vector<qsizetype> borders(static_cast<std::size_t>(n), 0);
  for (qsizetype i = 1, k = 0; i < n; ++i) {
    while (k > 0 && text[i] != text[k]) k = borders[k - 1];
    if (text[i] == text[k]) ++k;
    borders[i] = k;
  }
  return borders;
}

// Where `text` first starts in the units unit(from) .. unit(size - 1), or
// -1: each unit is looked at once, whatever the text (Knuth-Morris-Pratt).
template <class Unit, class UnitAt>
qsizetype FindEachUnitOnce(const Unit* text, qsizetype n, const std::vector<qsizetype>& borders, qsizetype from,
                           qsizetype size, UnitAt unit) {
  for (qsizetype i = from, k = 0; i < size; ++i) {
    const Unit c = unit(i);
    while (k > 0 && c != text[k]) k = borders[k - 1];
    if (c == text[k] && ++k == n) return i - n + 1;
  }
  return -1;
}

}  // namespace

// Horspool over the folded bytes: it skips ahead by up to the length of the
// text at each step, which is what keeps a search of a million lines fast.
// A text that defeats it ("baaa" in "aaaa...") would cost the line's length
// times the text's, so past a budget of work the rest of the line is
// searched looking at each byte once.
struct LogSearch::NarrowSearcher {
  explicit NarrowSearcher(const std::string& folded)
      : text(folded), borders(Borders(text.data(), static_cast<qsizetype>(text.size()))) {
    const auto& folds = FoldedCp1250Bytes();
    const auto n = text.size();
    std::array<std::size_t, 256> skip_folded;
    skip_folded.fill(n);
    for (std::size_t k = 0; k + 1 < n; ++k) skip_folded[static_cast<unsigned char>(text[k])] = n - 1 - k;
    for (int b = 0; b < 256; ++b) skip[b] = skip_folded[folds[b]];
  }
  // Where the text starts in [begin, end), or end.
  const char* Find(const char* begin, const char* end) const {
    const auto& folds = FoldedCp1250Bytes();
    const auto n = static_cast<std::ptrdiff_t>(text.size());
    std::ptrdiff_t budget = 4 * (end - begin) + 64;
    for (const char* at = begin; end - at >= n;) {
      std::ptrdiff_t k = n - 1;
      while (k >= 0 && static_cast<char>(folds[static_cast<unsigned char>(at[k])]) == text[static_cast<std::size_t>(k)])
        --k;
      if (k < 0) return at;
      if ((budget -= n - k) < 0) {
        const qsizetype hit = FindEachUnitOnce(text.data(), n, borders, 0, end - at, [&](qsizetype i) {
          return static_cast<char>(folds[static_cast<unsigned char>(at[i])]);
        });
        return hit < 0 ? end : at + hit;
      }
      at += skip[static_cast<unsigned char>(at[n - 1])];
    }
    return end;
  }
  std::string text;
  std::vector<qsizetype> borders;
  std::array<std::size_t, 256> skip{};  // by the raw byte under the text's last
};

LogSearch::LogSearch(QStringView text)
    : folded_(FoldText(text)),
      wide_borders_(Borders(reinterpret_cast<const char16_t*>(folded_.utf16()), folded_.size())) {
  const auto& table = Cp1250Table();
  for (const QChar c : std::as_const(folded_)) {
    const char byte = UnicodeToCp1250(c.unicode());
    if (table[static_cast<unsigned char>(byte)] != c.unicode()) {
      narrow_.clear();
      break;
    }
    narrow_ += static_cast<char>(FoldedCp1250Bytes()[static_cast<unsigned char>(byte)]);
  }
  if (!narrow_.empty()) searcher_ = std::make_unique<NarrowSearcher>(narrow_);
}

LogSearch::~LogSearch() = default;

template <class Found>
void LogSearch::ForEachMatch(const LogLineStore::RawLine& line, Found&& found) const {
  const qsizetype n = folded_.size();
  if (n == 0 || line.length < n) return;
  if (!line.wide) {
    if (!searcher_) return;
    const char* const begin = line.bytes;
    const char* const end = line.bytes + line.length;
    for (const char* at = begin; at < end;) {
      const char* hit = searcher_->Find(at, end);
      if (hit == end || !found(hit - begin)) return;
      at = hit + n;
    }
    return;
  }
  const char16_t* needle = reinterpret_cast<const char16_t*>(folded_.utf16());
  for (qsizetype i = 0;;) {
    const qsizetype hit = FindEachUnitOnce(needle, n, wide_borders_, i, line.length,
                                           [&](qsizetype at) { return FoldChar(UnitAt(line.bytes, at)); });
    if (hit < 0 || !found(hit)) return;
    i = hit + n;
  }
}

std::vector<qsizetype> LogSearch::MatchesIn(const LogLineStore::RawLine& line) const {
  std::vector<qsizetype> columns;
  ForEachMatch(line, [&](qsizetype column) {
    columns.push_back(column);
    return true;
  });
  return columns;
}

std::vector<qsizetype> LogSearch::MatchesIn(QStringView line) const {
  return MatchesIn(LogLineStore::RawLine{reinterpret_cast<const char*>(line.utf16()), line.size(), true});
}

std::optional<LogMatch> LogSearch::Find(const LogLineStore& store, LogMatch from, bool backward) const {
  const qsizetype count = store.Count();
  if (Empty() || count == 0) return std::nullopt;
  from.line = std::clamp<qsizetype>(from.line, 0, count - 1);
  std::optional<LogMatch> result;
  // Two passes: from `from` to the end (start), then round from the other end.
  const auto scan = [&](qsizetype first, bool wrapped) {
    store.VisitLines(first, backward, [&](qsizetype line, const LogLineStore::RawLine& text) {
      if (wrapped && (backward ? line < from.line : line > from.line)) return false;
      std::optional<qsizetype> hit;
      ForEachMatch(text, [&](qsizetype column) {
        // On the line it starts from, the first pass takes what lies ahead
        // of `from` and the second what the first left.
        const bool ahead = column >= from.column;
        if (line == from.line && ahead != (backward == wrapped)) return true;
        hit = column;
        return backward;  // forward the first is the one, backward the last
      });
      if (!hit) return true;
      result = LogMatch{line, *hit};
      return false;
    });
  };
  scan(from.line, false);
  if (!result) scan(backward ? count - 1 : 0, true);
  return result;
}

qsizetype LogSearch::Count(const LogLineStore& store, qsizetype first, qsizetype lines, qsizetype& total,
                           LogMatch mark, qsizetype* before) const {
  qsizetype next = first;
  store.VisitLines(first, false, [&](qsizetype line, const LogLineStore::RawLine& text) {
    if (line >= first + lines) return false;
    ForEachMatch(text, [&](qsizetype column) {
      ++total;
      if (before && LogMatch{line, column} < mark) ++*before;
      return true;
    });
    next = line + 1;
    return true;
  });
  return std::max(next, first);
}

}  // namespace kestrovia
