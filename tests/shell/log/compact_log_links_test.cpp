// Links in the real log view, offscreen: clicked, hovered, reached from the
// keyboard and from the context menu; what opens goes to an injected opener.
#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QTest>
#include <memory>

#include "log/compact_log_view.h"

using namespace kestrovia;

namespace {

struct Fixture {
  std::unique_ptr<CompactLogView> view = std::make_unique<CompactLogView>();
  QList<QUrl> opened;
  Fixture() {
    view->SetLinkOpener([this](const QUrl& url) { opened << url; });
    view->resize(321, 306);
    view->show();
  }
  bool Ready() {
    if (!QTest::qWaitForWindowExposed(view.get())) return false;
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    return true;
  }
  QPoint At(LogPosition position) const { return view->CharacterRect(position).center(); }
};

}  // namespace

class CompactLogLinksTest : public QObject {
  Q_OBJECT

 private slots:
  void ClickOpensTheLinkAndOnlyIt() {
    Fixture f;
    f.view->AppendLine(QStringLiteral("<anna> viz www.seznam.cz, nebo javascript:alert(1)"), Qt::darkGreen);
    QVERIFY(f.Ready());
    QWidget* viewport = f.view->viewport();
    QTest::mouseClick(viewport, Qt::LeftButton, {}, f.At({0, 12}));  // inside "www.seznam.cz"
    QCOMPARE(f.opened, QList<QUrl>{QUrl(QStringLiteral("https://www.seznam.cz"))});
    // Text beside it, the comma after it and the other scheme open nothing.
    for (qsizetype column : {2, 24, 27, 35}) QTest::mouseClick(viewport, Qt::LeftButton, {}, f.At({0, column}));
    QCOMPARE(f.opened.size(), 1);
    // A drag that selects within the link is a selection, not a click.
    QTest::mousePress(viewport, Qt::LeftButton, {}, f.At({0, 10}));
    QTest::mouseMove(viewport, f.At({0, 16}));
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, f.At({0, 16}));
    QVERIFY(f.view->HasSelection());
    QCOMPARE(f.opened.size(), 1);
  }

  void HandOverLinksOnly() {
    Fixture f;
    f.view->AppendLine(QStringLiteral("a https://a.cz b"), Qt::black);
    QVERIFY(f.Ready());
    QTest::mouseMove(f.view->viewport(), f.At({0, 5}));
    QCOMPARE(f.view->viewport()->cursor().shape(), Qt::PointingHandCursor);
    QTest::mouseMove(f.view->viewport(), f.At({0, 0}));
    QCOMPARE(f.view->viewport()->cursor().shape(), Qt::IBeamCursor);
  }

  void KeyboardMovesBetweenLinksAndOpens() {
    Fixture f;
    f.view->AppendLine(QStringLiteral("first http://one.cz and https://two.cz"), Qt::black);
    f.view->AppendLine(QStringLiteral("nothing here"), Qt::black);
    f.view->AppendLine(QStringLiteral("www.three.cz"), Qt::black);
    QVERIFY(f.Ready());
    f.view->setFocus();
    const auto next = [&](Qt::Key key) {
      QTest::keyClick(f.view.get(), key, Qt::ControlModifier);
      return f.view->SelectedText();
    };
    QCOMPARE(next(Qt::Key_Down), QStringLiteral("http://one.cz"));
    QCOMPARE(next(Qt::Key_Down), QStringLiteral("https://two.cz"));
    QCOMPARE(next(Qt::Key_Down), QStringLiteral("www.three.cz"));
    QCOMPARE(next(Qt::Key_Down), QStringLiteral("www.three.cz"));  // the last stays
    QCOMPARE(next(Qt::Key_Up), QStringLiteral("https://two.cz"));
    QTest::keyClick(f.view.get(), Qt::Key_Return);
    QCOMPARE(f.opened, QList<QUrl>{QUrl(QStringLiteral("https://two.cz"))});
    // Enter on a selection that is not exactly a link opens nothing.
    f.view->Select({0, 0}, {0, 8});
    QTest::keyClick(f.view.get(), Qt::Key_Return);
    QCOMPARE(f.opened.size(), 1);
  }

  void ContextMenuOffersTheLink() {
    Fixture f;
    f.view->AppendLine(QStringLiteral("odkaz: https://čeština.cz/x?q=1 tady"), Qt::black);
    QVERIFY(f.Ready());
    std::unique_ptr<QMenu> on_link(f.view->CreateContextMenu(nullptr, LogPosition{0, 10}));
    QStringList texts;
    for (QAction* action : on_link->actions())
      if (!action->isSeparator()) texts << action->text();
    QCOMPARE(texts, (QStringList{"Otevřít odkaz", "Kopírovat odkaz", "Kopírovat", "Vybrat vše"}));
    on_link->actions().at(1)->trigger();
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("https://xn--etina-gya30d.cz/x?q=1"));
    on_link->actions().at(0)->trigger();
    QCOMPARE(f.opened.size(), 1);
    std::unique_ptr<QMenu> off_link(f.view->CreateContextMenu(nullptr, LogPosition{0, 2}));
    QCOMPARE(off_link->actions().first()->text(), QStringLiteral("Kopírovat"));
  }

  // Generated lines with links and near-misses: whatever a click on any
  // character opens is a link's own http(s) address, and only a character
  // of a link opens anything.
  void ClicksOpenOnlyWhatLinksShow() {
    Fixture f;
    const QStringList lines = {"x http://a.cz/(b) y", "file:///etc/hosts www.b.cz.", "(https://c.cz/d),e",
                               "<www.d.cz> \"http://e.cz\" data:x", "http:/f.cz www. https://"};
    for (const QString& line : lines) f.view->AppendLine(line, Qt::black);
    QVERIFY(f.Ready());
    for (qsizetype line = 0; line < lines.size(); ++line) {
      const auto links = FindLinks(lines[line]);
      for (qsizetype column = 0; column < lines[line].size(); ++column) {
        f.opened.clear();
        QTest::mouseClick(f.view->viewport(), Qt::LeftButton, {}, f.At({line, column}));
        const auto on = std::find_if(links.begin(), links.end(), [&](const LogLink& l) {
          return column >= l.start && column < l.start + l.length;
        });
        if (on == links.end()) {
          QVERIFY2(f.opened.isEmpty(), qPrintable(QStringLiteral("%1:%2").arg(line).arg(column)));
        } else {
          QCOMPARE(f.opened, QList<QUrl>{on->url});
        }
      }
    }
  }
};

QTEST_MAIN(CompactLogLinksTest)
#include "compact_log_links_test.moc"
