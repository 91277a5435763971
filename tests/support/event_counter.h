#pragma once
// Counts the events of one type that reach an object.
#include <QEvent>
#include <QObject>

namespace kestrovia::testing {

class EventCounter : public QObject {
 public:
  EventCounter(QObject* watched, QEvent::Type type) : type_(type) { watched->installEventFilter(this); }
  int Count() const { return count_; }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == type_) ++count_;
    return false;
  }

 private:
  QEvent::Type type_;
  int count_ = 0;
};

}  // namespace kestrovia::testing
