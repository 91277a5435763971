// The view's third job: what is drawn over the text and acted on in it.
// Web addresses underlined in their line's colour, the hand over them, a
// click or Enter opening them through the opener, their tooltip; the search
// matches marked. Showing the lines is compact_log_view.cpp's, the
// selection compact_log_selection.cpp's.
#include <QHelpEvent>
#include <QKeyEvent>
#include <QToolTip>
#include <algorithm>

#include "log/compact_log_view.h"
#include "log/text_contrast.h"

namespace kestrovia {
namespace {

// Lines searched for the next link from the keyboard, so a key press on a
// huge log without links stays quick.
constexpr qsizetype kLinkSearchLines = 5000;

}  // namespace

std::vector<LogLink> CompactLogView::LinksIn(qsizetype line) const {
  if (line < 0 || line >= store_.Count()) return {};
  return FindLinks(store_.Text(line));
}

std::optional<LogLink> CompactLogView::LinkAt(LogPosition position) const {
  for (const LogLink& link : LinksIn(position.line))
    if (position.column >= link.start && position.column < link.start + link.length) return link;
  return std::nullopt;
}

// The link under the point: PositionAt gives the nearest gap between
// characters, so the character left of it is the one under the point when
// its box holds the point.
std::optional<LogLink> CompactLogView::LinkAtPoint(QPoint point, qsizetype* line) const {
  if (store_.Count() == 0 || !viewport()->rect().contains(point)) return std::nullopt;
  LogPosition at = PositionAt(point);
  if (at.column > 0 && CharacterRect({at.line, at.column - 1}).contains(point)) --at.column;
  if (!CharacterRect(at).contains(point)) return std::nullopt;
  if (line) *line = at.line;
  return LinkAt(at);
}

bool CompactLogView::SelectNextLink(bool backward) {
  const LogPosition from = backward ? SelectionStart() : SelectionEnd();
  for (qsizetype line = from.line, read = 0; line >= 0 && line < store_.Count() && read < kLinkSearchLines;
       line += backward ? -1 : 1, ++read) {
    auto links = LinksIn(line);
    if (backward) std::reverse(links.begin(), links.end());
    for (const LogLink& link : links) {
      const bool beyond = backward ? line < from.line || link.start + link.length <= from.column
                                   : line > from.line || link.start >= from.column;
      if (!beyond) continue;
      RevealLine(line);
      Select({line, link.start}, {line, link.start + link.length});
      return true;
    }
  }
  return false;
}

// Ctrl+Down and Ctrl+Up move between links, Enter opens the one selected.
bool CompactLogView::LinkKeyPress(QKeyEvent* event) {
  if (event->modifiers() == Qt::ControlModifier && (event->key() == Qt::Key_Down || event->key() == Qt::Key_Up)) {
    SelectNextLink(event->key() == Qt::Key_Up);
    return true;
  }
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    const LogPosition start = SelectionStart();
    const std::optional<LogLink> link = LinkAt(start);
    if (!link || start.line != SelectionEnd().line || link->start != start.column ||
        link->length != SelectionEnd().column - start.column)
      return false;
    open_link_(link->url);
    return true;
  }
  return false;
}

bool CompactLogView::viewportEvent(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    if (const auto link = LinkAtPoint(help->pos(), nullptr)) {
      QToolTip::showText(help->globalPos(), LinkToolTip(*link), viewport());
    } else {
      QToolTip::hideText();
    }
    return true;
  }
  return QAbstractScrollArea::viewportEvent(event);
}

QList<QTextLayout::FormatRange> CompactLogView::Decorations(qsizetype line) const {
  QList<QTextLayout::FormatRange> ranges;
  const QColor color = QColor::fromRgba(store_.Color(line));
  for (const LogLink& link : LinksIn(line)) {
    QTextCharFormat underlined;
    underlined.setFontUnderline(true);
    underlined.setUnderlineColor(color);
    underlined.setForeground(color);
    ranges.append({static_cast<int>(link.start), static_cast<int>(link.length), underlined});
  }
  if (search_ && !search_->Empty()) {
    const QColor match_background(0xff, 0xf0, 0x60);
    const QColor current_background(0xff, 0x96, 0x32);
    QTextCharFormat match;
    match.setBackground(match_background);
    match.setForeground(ReadableOn(color, match_background));
    QTextCharFormat current = match;
    current.setBackground(current_background);
    current.setForeground(ReadableOn(color, current_background));
    current.setFontUnderline(true);
    store_.VisitLines(line, false, [&](qsizetype, const LogLineStore::RawLine& raw) {
      for (qsizetype column : search_->MatchesIn(raw)) {
        const bool is_current = current_match_ && current_match_->line == line && current_match_->column == column;
        ranges.append({static_cast<int>(column), static_cast<int>(search_->Length()), is_current ? current : match});
      }
      return false;
    });
  }
  const LogPosition start = SelectionStart();
  const LogPosition end = SelectionEnd();
  if (HasSelection() && line >= start.line && line <= end.line) {
    const qsizetype from = line == start.line ? start.column : 0;
    const qsizetype to = line == end.line ? end.column : store_.Length(line);
    QTextCharFormat selected;
    selected.setBackground(palette().brush(QPalette::Highlight));
    selected.setForeground(palette().brush(QPalette::HighlightedText));
    if (to > from) ranges.append({static_cast<int>(from), static_cast<int>(to - from), selected});
  }
  return ranges;
}

void CompactLogView::SetSearchHighlight(std::shared_ptr<const LogSearch> search, std::optional<LogMatch> current) {
  search_ = std::move(search);
  current_match_ = current;
  viewport()->update();
}

void CompactLogView::RevealLine(qsizetype line) {
  if (line < 0 || line >= store_.Count()) return;
  const QRect first = CharacterRect({line, 0});
  if (!first.isEmpty() && first.bottom() < viewport()->height()) return;
  // A few lines of what came before stay above it.
  ScrollToLine(std::max<qsizetype>(0, line - 2));
}

}  // namespace kestrovia
