#pragma once
// The laid-out lines of the log view: only lines that were on screen
// recently, the least recently used dropped first, all dropped when the
// width they were wrapped to changes. A layout costs some 36 bytes per
// character, so the cache is bounded by characters as well as by lines:
// a server sending lines of a megabyte must not make it hold hundreds of
// megabytes.
#include <QHash>
#include <QTextLayout>
#include <list>
#include <memory>

namespace kestrovia {

class LogLayoutCache {
 public:
  // At most `capacity` layouts holding at most `characters` characters in
  // all; the layout inserted last stays even when it alone is larger.
  LogLayoutCache(std::size_t capacity, qsizetype characters) : capacity_(capacity), character_budget_(characters) {}

  // Drops every layout when `width` is not the width they were made for.
  void UseWidth(qreal width);
  QTextLayout* Find(qsizetype line);
  QTextLayout& Insert(qsizetype line, std::unique_ptr<QTextLayout> layout);
  void Clear();

 private:
  struct Entry {
    qsizetype line;
    std::unique_ptr<QTextLayout> layout;
  };
  std::size_t capacity_;
  qsizetype character_budget_;
  qsizetype characters_ = 0;
  qreal width_ = -1;
  std::list<Entry> entries_;  // most recently used first
  QHash<qsizetype, std::list<Entry>::iterator> index_;
};

// Height of a laid-out line: all its rows.
inline qreal LayoutHeight(const QTextLayout& layout) {
  const int rows = layout.lineCount();
  if (rows == 0) return 0;
  const QTextLine last = layout.lineAt(rows - 1);
  return last.y() + last.height();
}

}  // namespace kestrovia
