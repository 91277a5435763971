/*
 * Presents the log to screen readers as one read-only text. Qt asks the installed factory for an
 * interface to a view, and the methods here translate between the flat character offsets of Qt's
 * text interface and the view's positions of line and column. A line break counts as one character
 * between lines. Nothing is cached: each call asks the view again, so offsets follow the log as it
 * stands at that moment.
 */
#include "log/compact_log_accessible.h"

#include <QTextBoundaryFinder>
#include <climits>

#include "log/compact_log_view.h"

namespace kestrovia {
namespace {

// Offsets cross this interface as int; a log past 2^31 characters is
// readable up to there.
int ToInt(qint64 value) { return static_cast<int>(std::clamp<qint64>(value, 0, INT_MAX)); }

// Qt offers every kind of object to the factory; nullptr leaves the others to the factories that
// know them.
QAccessibleInterface* CreateForView(const QString&, QObject* object) {
  if (auto* view = qobject_cast<CompactLogView*>(object)) return new CompactLogAccessible(view);
  return nullptr;
}

}  // namespace

void InstallCompactLogAccessibility() {
  // A static local is initialised once, so further calls do not install the factory again.
  static const bool installed = [] {
    QAccessible::installFactory(&CreateForView);
    return true;
  }();
  (void)installed;
}

CompactLogAccessible::CompactLogAccessible(CompactLogView* view) : QAccessibleWidget(view, QAccessible::EditableText) {}

CompactLogView* CompactLogAccessible::View() const { return static_cast<CompactLogView*>(widget()); }

void* CompactLogAccessible::interface_cast(QAccessible::InterfaceType type) {
  // The cast comes before the conversion to void*: the text interface is a base with an address of
  // its own inside this object, and a void* can no longer be adjusted to it.
  if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
  return QAccessibleWidget::interface_cast(type);
}

QAccessible::State CompactLogAccessible::state() const {
  QAccessible::State s = QAccessibleWidget::state();
  // The role is EditableText, so this state is what tells a reader that the text cannot be
  // changed.
  s.readOnly = true;
  s.multiLine = true;
  s.selectableText = true;
  return s;
}

void CompactLogAccessible::selection(int selection_index, int* start_offset, int* end_offset) const {
  *start_offset = *end_offset = 0;
  // There is at most one selection, number 0; for any other, or when nothing is selected, both
  // offsets stay 0.
  if (selection_index != 0 || !View()->HasSelection()) return;
  *start_offset = ToInt(View()->OffsetOf(View()->SelectionStart()));
  *end_offset = ToInt(View()->OffsetOf(View()->SelectionEnd()));
}

int CompactLogAccessible::selectionCount() const { return View()->HasSelection() ? 1 : 0; }

void CompactLogAccessible::addSelection(int start_offset, int end_offset) { setSelection(0, start_offset, end_offset); }

void CompactLogAccessible::removeSelection(int selection_index) {
  // Selecting from the cursor to itself leaves an empty selection and keeps the cursor where it
  // is.
  if (selection_index == 0) View()->Select(View()->CursorPosition(), View()->CursorPosition());
}

void CompactLogAccessible::setSelection(int selection_index, int start_offset, int end_offset) {
  if (selection_index != 0) return;
  View()->Select(View()->PositionOfOffset(start_offset), View()->PositionOfOffset(end_offset));
}

int CompactLogAccessible::cursorPosition() const { return ToInt(View()->OffsetOf(View()->CursorPosition())); }

void CompactLogAccessible::setCursorPosition(int position) {
  const LogPosition at = View()->PositionOfOffset(position);
  View()->Select(at, at);
}

QString CompactLogAccessible::text(int start_offset, int end_offset) const {
  return View()->TextBetween(start_offset, end_offset);
}

// Boundaries are found within the one line that holds the offset, so that
// a screen reader stepping through a huge log never copies all of it.
QString CompactLogAccessible::textAtOffset(int offset, QAccessible::TextBoundaryType boundary, int* start_offset,
                                           int* end_offset) const {
  const CompactLogView* view = View();
  const qint64 count = view->CharacterCount();
  *start_offset = *end_offset = -1;
  // An offset equal to the count is valid: it is the place after the last character. Anything
  // beyond, or an empty log, gives no text and -1 for both offsets.
  if (offset < 0 || offset > count || view->LineCount() == 0) return {};
  if (boundary == QAccessible::NoBoundary) {
    *start_offset = 0;
    *end_offset = ToInt(count);
    return view->TextBetween(0, count);
  }
  const LogPosition at = view->PositionOfOffset(offset);
  const qint64 line_start = view->OffsetOf({at.line, 0});
  const QString line = view->LineText(at.line);
  qint64 from = offset;
  qint64 to = offset;
  if (boundary == QAccessible::LineBoundary || boundary == QAccessible::ParagraphBoundary) {
    from = line_start;
    // With the lines "ab" and "cde", offset 1 gives 0 to 3, break included. Offset 4 gives 3 to 6:
    // the last line has no break, so the count cuts 7 down to 6.
    to = std::min(count, line_start + line.size() + 1);  // with its break
  } else if (boundary == QAccessible::CharBoundary) {
    to = std::min(count, from + 1);
  } else {
    QTextBoundaryFinder finder(
        boundary == QAccessible::WordBoundary ? QTextBoundaryFinder::Word : QTextBoundaryFinder::Sentence, line);
    finder.setPosition(at.column);
    // On a boundary the unit starts right here, otherwise at the boundary before. In "ab cd"
    // column 4 goes back to 3, while column 3 stays, and both units end at 5.
    const qsizetype previous = finder.isAtBoundary() ? at.column : finder.toPreviousBoundary();
    // The search backwards may have moved the finder, so the search forwards starts from the
    // column again.
    finder.setPosition(at.column);
    const qsizetype next = finder.toNextBoundary();
    from = line_start + std::max<qsizetype>(0, previous);
    // At the line's end the finder has no next boundary and returns -1; the unit then ends with
    // the line and does not reach into the next one.
    to = line_start + (next < 0 ? line.size() : next);
  }
  *start_offset = ToInt(from);
  *end_offset = ToInt(to);
  return view->TextBetween(from, to);
}

QString CompactLogAccessible::textBeforeOffset(int offset, QAccessible::TextBoundaryType boundary, int* start_offset,
                                               int* end_offset) const {
  int at_start = 0;
  int at_end = 0;
  textAtOffset(offset, boundary, &at_start, &at_end);
  *start_offset = *end_offset = -1;
  if (at_start <= 0) return {};
  return textAtOffset(at_start - 1, boundary, start_offset, end_offset);
}

QString CompactLogAccessible::textAfterOffset(int offset, QAccessible::TextBoundaryType boundary, int* start_offset,
                                              int* end_offset) const {
  int at_start = 0;
  int at_end = 0;
  textAtOffset(offset, boundary, &at_start, &at_end);
  *start_offset = *end_offset = -1;
  // The end offset is exclusive, so it is already the first character of what follows; at the end
  // of the text nothing does.
  if (at_end < 0 || at_end >= characterCount()) return {};
  return textAtOffset(at_end, boundary, start_offset, end_offset);
}

int CompactLogAccessible::characterCount() const { return ToInt(View()->CharacterCount()); }

QRect CompactLogAccessible::characterRect(int offset) const {
  const QRect box = View()->CharacterRect(View()->PositionOfOffset(offset));
  // An empty box is returned as an empty rectangle without a place on the screen.
  if (box.isEmpty()) return {};
  return QRect(View()->viewport()->mapToGlobal(box.topLeft()), box.size());
}

int CompactLogAccessible::offsetAtPoint(const QPoint& point) const {
  const QPoint local = View()->viewport()->mapFromGlobal(point);
  // The point is in screen coordinates; outside the visible part of the log no character lies
  // under it, hence -1.
  if (!View()->viewport()->rect().contains(local)) return -1;
  return ToInt(View()->OffsetOf(View()->PositionAt(local)));
}

void CompactLogAccessible::scrollToSubstring(int start_index, int) {
  // Only the start counts: its whole line is scrolled to, whatever the end index says.
  View()->ScrollToLine(View()->PositionOfOffset(start_index).line);
}

// The colour of the line that holds the offset, written as IAccessible2
// text attributes, which Qt's AT-SPI bridge turns into "fg-color".
QString CompactLogAccessible::attributes(int offset, int* start_offset, int* end_offset) const {
  const CompactLogView* view = View();
  *start_offset = *end_offset = -1;
  if (view->LineCount() == 0 || offset < 0 || offset > view->CharacterCount()) return {};
  const LogPosition at = view->PositionOfOffset(offset);
  const qint64 line_start = view->OffsetOf({at.line, 0});
  // The line break after a line is in that line's colour too, so the run
  // contains every offset it is asked for; the end of the text has none.
  const bool break_follows = at.line + 1 < view->LineCount();
  qint64 run_start = line_start;
  qint64 run_end = line_start + view->LineText(at.line).size() + (break_follows ? 1 : 0);
  const QColor color = view->LineColor(at.line);
  QString attributes = QStringLiteral("color:rgb(%1,%2,%3);").arg(color.red()).arg(color.green()).arg(color.blue());
  // A link is a run of its own, underlined as it is drawn.
  for (const LogLink& link : view->LinksIn(at.line)) {
    // Each link narrows the run around the column, which needs the links in ascending order. With
    // a link at 5 of length 4, column 10 moves the run's start to 9 and looks further, column 6
    // gives the link itself, 5 to 9, and column 2 gives 0 to 5.
    if (at.column >= link.start + link.length) {
      run_start = line_start + link.start + link.length;
    } else if (at.column >= link.start) {
      run_start = line_start + link.start;
      run_end = run_start + link.length;
      attributes += QStringLiteral("text-underline-style:solid;");
      break;
    } else {
      run_end = line_start + link.start;
      break;
    }
  }
  *start_offset = ToInt(run_start);
  *end_offset = ToInt(run_end);
  return attributes;
}

}  // namespace kestrovia
