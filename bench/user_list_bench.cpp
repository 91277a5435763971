// Replacing the main window's user list with 100,000 and 1,000,000 nicks:
// from the parsed nicks to the list laid out and painted, next to a bare
// QListView with uniform item sizes over Qt's QStringListModel fed the same
// nicks, already converted to a QStringList outside the timing (its best).
#include <QApplication>
#include <QElapsedTimer>
#include <QListView>
#include <QStringListModel>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "Umain.h"
#include "bench_rows.h"
#include "qt_tcp_client.h"
#include "qt_text.h"
#include "settings/settings_store.h"

using namespace kestrovia;

namespace {

class NothingStored : public ISettingsStore {
 public:
  SettingsLoad LoadSettings(IWindowPlacement&, TOptions&) override { return {}; }
  void SaveSettings(const IWindowPlacement&, const TOptions&) override {}
};

std::vector<Bytes> Nicks(int count, int round) {
  std::vector<Bytes> nicks;
  nicks.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) nicks.push_back("u\x9Eivatel" + std::to_string(round * count + i));
  return nicks;
}

// Median over the rounds; each round brings new nicks, made and prepared
// for the list beforehand.
template <class Prepare, class Replace>
double MedianMs(QWidget& list, int count, int rounds, Prepare prepare, Replace replace) {
  std::vector<double> times;
  for (int round = 0; round < rounds; ++round) {
    auto input = prepare(Nicks(count, round));
    QElapsedTimer timer;
    timer.start();
    replace(std::move(input));
    list.grab();  // lays the list out and paints it
    QCoreApplication::processEvents();
    times.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
  }
  std::nth_element(times.begin(), times.begin() + rounds / 2, times.end());
  return times[static_cast<std::size_t>(rounds / 2)];
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);

  TForm1 form(std::make_unique<NothingStored>(), std::make_unique<QtTcpClient>());
  form.show();
  auto* users = form.findChild<QListView*>(QStringLiteral("ListView1"));
  if (!users) return 1;

  QStringListModel stock_model;
  QListView stock_view;
  stock_view.setUniformItemSizes(true);
  stock_view.setModel(&stock_model);
  stock_view.resize(users->size());
  stock_view.show();

  for (const int count : {100'000, 1'000'000}) {
    const int rounds = count > 100'000 ? 3 : 7;
    const double ours = MedianMs(
        *users, count, rounds, [](std::vector<Bytes> nicks) { return nicks; },
        [&](std::vector<Bytes> nicks) { form.ReplaceUserList(std::move(nicks)); });
    const double stock = MedianMs(
        stock_view, count, rounds,
        [](const std::vector<Bytes>& nicks) {
          QStringList list;
          list.reserve(static_cast<qsizetype>(nicks.size()));
          for (const Bytes& nick : nicks) list.push_back(ToQString(nick));
          return list;
        },
        [&](QStringList list) { stock_model.setStringList(list); });
    const std::string figure = "replace with " + std::to_string(count) + " nicks, laid out and painted";
    bench::PrintRow("user list", figure, ours, "ms", "QListView+QStringListModel", stock, "<= 1.5x of bare",
                    bench::GoalIf(ours <= 1.5 * stock));
  }
  return 0;
}
