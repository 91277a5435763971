#pragma once
// "Hledat v historii": the lines of the server's whole history that hold a
// text (case and diacritics ignored, as in the log), with the date and time
// each arrived, as plain text. The history is read on a thread of its own,
// the results come over in batches, and closing the dialog stops the read.
#include <QDialog>
#include <QThread>
#include <atomic>
#include <functional>
#include <memory>

#include "log/history_lines.h"

class QLabel;
class QListWidget;

namespace kestrovia {

// Calls `found` for each history line that holds `text`, oldest first,
// until it returns false or `cancel` is set; false when the history could
// not be read.
bool SearchHistory(const IHistoryLines& history, QStringView text, const std::function<bool(const HistoryLine&)>& found,
                   const std::atomic<bool>* cancel = nullptr);

// A result as the list shows it: local date and time, then the text on
// one line.
QString HistoryResultText(const HistoryLine& line);

class HistorySearchDialog : public QDialog {
  Q_OBJECT
 public:
  // `history` must outlive the dialog.
  HistorySearchDialog(const IHistoryLines& history, const QString& text, QWidget* parent = nullptr);
  ~HistorySearchDialog() override;

  static constexpr int kMaxResults = 10'000;

  QListWidget* Results() const { return results_; }
  bool Finished() const { return finished_; }
  QString Status() const;

 private:
  void Add(const std::vector<HistoryLine>& lines);
  void Finish(bool read);

  QLabel* status_;
  QListWidget* results_;
  std::atomic<bool> cancel_{false};
  bool finished_ = false;
  bool read_ = true;
  std::unique_ptr<QThread> reader_;  // a QThread: its files are QObjects
};

}  // namespace kestrovia
