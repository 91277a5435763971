#pragma once
// The find bar over the log's bottom edge (Ctrl+F in the main window):
// "Hledat:" and a line edit, searched as one types; Enter and F3 go to the
// next match, Shift+Enter and Shift+F3 to the previous, Esc closes. The
// first match is found at once (the search reads the stored bytes); the
// matches are counted in slices between events, so typing never waits for
// a count, and each keystroke starts over; lines that arrive while it is
// open are counted as they come. "Hledat v historii" searches the
// server's whole history, when there is one.
#include <QPointer>
#include <QWidget>
#include <memory>
#include <optional>
#include <vector>

#include "log/log_search.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

namespace kestrovia {

class CompactLogView;
class HistorySearchDialog;
class IHistoryLines;

class LogFindBar : public QWidget {
  Q_OBJECT
 public:
  // A child of `view`, hidden until opened; `history` may be null (then
  // "Hledat v historii" is disabled) and must outlive the bar.
  explicit LogFindBar(CompactLogView& view, const IHistoryLines* history = nullptr);
  ~LogFindBar() override;

  // A new history (or none) closes the result windows that read the one
  // before, so that none reads a history that is gone.
  void SetHistory(const IHistoryLines* history);
  void Open();
  void Close();
  void FindNext(bool backward);

  std::optional<LogMatch> CurrentMatch() const { return current_; }
  QString CountText() const;

 signals:
  // Esc or the close button: the caller gives the focus back.
  void Closed();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Restart();
  void CountSlice();
  void CountArrivals();
  void ShowCount();
  void Place();
  void UpdateHistoryButton();
  void SearchHistory();

  CompactLogView& view_;
  const IHistoryLines* history_;
  QLineEdit* edit_;
  QLabel* count_;
  QPushButton* history_button_;
  std::vector<QPointer<HistorySearchDialog>> history_dialogs_;
  QTimer* counter_;
  QTimer* growth_;  // lines that arrive while the bar is open join the count
  std::shared_ptr<const LogSearch> search_;
  std::optional<LogMatch> current_;
  std::optional<LogMatch> last_found_;  // where the next text is looked for from
  // The count so far: lines read, matches, matches before the current one.
  qsizetype counted_lines_ = 0;
  qsizetype total_ = 0;
  qsizetype before_ = 0;
  bool counting_ = false;
  bool counted_once_ = false;
};

}  // namespace kestrovia
