#pragma once
// A watcher that answers modal boxes as they appear and remembers what they
// showed, so that a case can run through a box that would otherwise wait
// for a click.
#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QTimer>
#include <functional>
#include <vector>

namespace kestrovia::testing {

// Answers every modal box as soon as it shows, and remembers what it showed.
class ModalBoxes {
 public:
  struct Seen {
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    Qt::TextFormat format = Qt::AutoText;
    QMessageBox::StandardButtons buttons;
  };
  using Answer = std::function<void(QDialog&)>;

  static void Close(QDialog& box) { box.reject(); }

  explicit ModalBoxes(Answer answer = Close) : answer_(std::move(answer)) {
    QObject::connect(&poll_, &QTimer::timeout, [this] { Look(); });
    poll_.start(10);
  }

  const std::vector<Seen>& SeenBoxes() const { return seen_; }

 private:
  void Look() {
    auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible()) return;
    Seen seen{box->windowTitle(), {}, QMessageBox::NoIcon, Qt::AutoText, {}};
    if (auto* message = qobject_cast<QMessageBox*>(box)) {
      seen.text = message->text();
      seen.icon = message->icon();
      seen.format = message->textFormat();
      seen.buttons = message->standardButtons();
    }
    seen_.push_back(seen);
    answer_(*box);
  }

  Answer answer_;
  QTimer poll_;
  std::vector<Seen> seen_;
};

}  // namespace kestrovia::testing
