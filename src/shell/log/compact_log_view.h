#pragma once
// The chat log for a log that is never trimmed. Lines are kept compactly
// (LogLineStore); only the lines on screen are laid out and painted, so the
// millionth line costs what the first did. It scrolls by line and row: the
// scroll bar counts lines, wheel and keys move by wrapped rows, and no
// height of the whole text is ever needed. Appends made in one event-loop
// turn are laid out and scrolled once, when the turn ends.
#include <QAbstractScrollArea>
#include <QColor>
#include <QTextLayout>
#include <QUrl>
#include <compare>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "log/chat_log_view.h"
#include "log/link_finder.h"
#include "log/log_layout_cache.h"
#include "log/log_line_store.h"
#include "log/log_search.h"

class QMenu;

namespace kestrovia {

// A place in the text: a line and a UTF-16 offset within it.
struct LogPosition {
  qsizetype line = 0;
  qsizetype column = 0;
  auto operator<=>(const LogPosition&) const = default;
};

class CompactLogView : public QAbstractScrollArea, public IChatLogView {
  Q_OBJECT
 public:
  explicit CompactLogView(QWidget* parent = nullptr);
  ~CompactLogView() override;

  QWidget* Widget() override { return this; }
  void AppendLine(const QString& text, const QColor& color) override;
  qsizetype LineCount() const override { return store_.Count(); }
  QString LineText(qsizetype index) const override { return store_.Text(index); }
  QColor LineColor(qsizetype index) const override { return QColor::fromRgba(store_.Color(index)); }

  bool HasSelection() const { return anchor_ != cursor_; }
  LogPosition SelectionStart() const { return std::min(anchor_, cursor_); }
  LogPosition SelectionEnd() const { return std::max(anchor_, cursor_); }
  LogPosition CursorPosition() const { return cursor_; }
  // Lines of the selection joined with "\n", as plain text.
  QString SelectedText() const;
  void Select(LogPosition anchor, LogPosition cursor);
  void SelectAll();
  void Copy() const;
  // The menu the view offers on a right click, for the caller to show;
  // with "Otevřít odkaz" and "Kopírovat odkaz" when `at` is on a link.
  QMenu* CreateContextMenu(QWidget* parent, std::optional<LogPosition> at = std::nullopt);

  // Links (compact_log_links.cpp). What a click on a link opens it with:
  // the desktop's browser (QDesktopServices) unless set.
  using LinkOpener = std::function<void(const QUrl&)>;
  void SetLinkOpener(LinkOpener opener) { open_link_ = std::move(opener); }
  std::vector<LogLink> LinksIn(qsizetype line) const;
  std::optional<LogLink> LinkAt(LogPosition position) const;
  // Selects the link after the cursor (before it, with `backward`) and
  // scrolls it into view; false when there is none near.
  bool SelectNextLink(bool backward);

  // Search (the find bar drives it): the lines, and the matches of `search`
  // highlighted, `current` in a colour of its own; a null search shows none.
  const LogLineStore& Lines() const { return store_; }
  void SetSearchHighlight(std::shared_ptr<const LogSearch> search, std::optional<LogMatch> current);
  // Scrolls so that the line is in view, unless it already is.
  void RevealLine(qsizetype line);
  // Room under the text for a bar over the view's bottom edge.
  void ReserveBottom(int height) { setViewportMargins(0, 0, 0, height); }

  // The text as one string (lines joined with "\n"), in UTF-16 offsets.
  qint64 CharacterCount() const { return store_.CharacterCount(); }
  QString TextBetween(qint64 start, qint64 end) const;
  qint64 OffsetOf(LogPosition position) const;
  LogPosition PositionOfOffset(qint64 offset) const;
  QString TextFromTo(LogPosition from, LogPosition to) const;

  // The line and row at the top of the view; whether the newest line is in
  // view (then appends keep it there).
  qsizetype FirstVisibleLine() const { return top_.line; }
  bool AtBottom() const { return top_ == bottom_; }
  void ScrollToLine(qsizetype line);
  // The character's box in viewport coordinates; empty when not in view.
  QRect CharacterRect(LogPosition position) const;
  // The position under a point of the viewport (clamped into the view).
  LogPosition PositionAt(QPoint point) const;

 protected:
  bool event(QEvent* event) override;
  bool viewportEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  void wheelEvent(QWheelEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  // The top of the view: a line and a wrapped row within it.
  struct ScrollPos {
    qsizetype line = 0;
    int row = 0;
    auto operator<=>(const ScrollPos&) const = default;
  };

  const QTextLayout& Layout(qsizetype line) const;
  qreal TextWidth() const;
  qreal RowTop(ScrollPos pos) const;
  ScrollPos ComputeBottom() const;

  void ScheduleUpdate();
  void ApplyAppends();
  void UpdateScrollRange();
  void ShowScrollBarWhenSurelyNeeded();
  void SetTop(ScrollPos pos);
  void SyncScrollBar();
  void ScrollRows(int rows);
  void PublishPrimarySelection() const;
  std::optional<LogLink> LinkAtPoint(QPoint point, qsizetype* line) const;
  bool LinkKeyPress(QKeyEvent* event);
  // Links underlined, search matches marked, then the selection.
  QList<QTextLayout::FormatRange> Decorations(qsizetype line) const;
  QString ClipboardText() const;

  LogLineStore store_;
  mutable LogLayoutCache layouts_;
  ScrollPos top_;
  ScrollPos bottom_;  // the top when the last line sits at the bottom
  bool follow_ = true;
  bool update_pending_ = false;
  bool syncing_ = false;
  LogPosition anchor_;
  LogPosition cursor_;
  bool selecting_ = false;
  int wheel_remainder_ = 0;
  qsizetype announced_lines_ = 0;  // lines reported to assistive technology
  LinkOpener open_link_;
  std::optional<LogPosition> pressed_link_;  // where a press on a link started
  std::shared_ptr<const LogSearch> search_;
  std::optional<LogMatch> current_match_;
};

}  // namespace kestrovia
