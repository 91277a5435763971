// Which parts of a line are web addresses, and what a click on each opens.
#include <QRandomGenerator>
#include <QTest>

#include "log/link_finder.h"

using namespace kestrovia;

namespace {

QStringList Shown(const QString& line) {
  QStringList shown;
  for (const LogLink& link : FindLinks(line)) shown << line.mid(link.start, link.length);
  return shown;
}

// Lines built from pieces of addresses, schemes and punctuation, so that
// near-misses are common.
QString RandomLine(QRandomGenerator& random) {
  static const QStringList pieces = {
      "http://", "https://", "www.", "HTTP://", "file://", "javascript:", "data:", "ftp://", "http:", "//", "a",
      "seznam.cz", "xn--80ak6aa92e.com", "čeština.cz", "(", ")", "[", "]", ".", ",", "?", "!", "'", "\"", " ", "<",
      ">", "/", "#", "%", "%zz", "@", ":", "\u2028", "\t", "ж", "\U0001F600", "\u200E"};
  QString line;
  const int count = static_cast<int>(random.bounded(30));
  for (int i = 0; i < count; ++i) line += pieces[random.bounded(static_cast<int>(pieces.size()))];
  return line;
}

}  // namespace

class LinkFinderTest : public QObject {
  Q_OBJECT

 private slots:
  void FindsWhereUsersSeeAddresses_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<QStringList>("links");
    QTest::addColumn<QStringList>("opened");
    using S = QStringList;
    QTest::newRow("plain") << "viz https://seznam.cz/a?b=1#c hned" << S{"https://seznam.cz/a?b=1#c"}
                           << S{"https://seznam.cz/a?b=1#c"};
    QTest::newRow("http and upper case") << "HTTP://Example.COM/X" << S{"HTTP://Example.COM/X"}
                                         << S{"http://example.com/X"};
    QTest::newRow("www opens as https") << "jdi na www.idnes.cz." << S{"www.idnes.cz"} << S{"https://www.idnes.cz"};
    QTest::newRow("trailing punctuation") << "(https://a.cz/x), 'http://b.cz'! http://c.cz?" << S{"https://a.cz/x", "http://b.cz", "http://c.cz"}
                                          << S{"https://a.cz/x", "http://b.cz", "http://c.cz"};
    QTest::newRow("brackets that belong") << "https://cs.wikipedia.org/wiki/Brno_(město))" << S{"https://cs.wikipedia.org/wiki/Brno_(město)"}
                                          << S{"https://cs.wikipedia.org/wiki/Brno_(m%C4%9Bsto)"};
    QTest::newRow("in angle brackets and quotes") << "<https://a.cz/> \"www.b.cz\"" << S{"https://a.cz/", "www.b.cz"}
                                                  << S{"https://a.cz/", "https://www.b.cz"};
    QTest::newRow("a list") << "http://a.cz, http://b.cz" << S{"http://a.cz", "http://b.cz"}
                             << S{"http://a.cz", "http://b.cz"};
    QTest::newRow("glued into one invalid address") << "http://a.cz,http://b.cz" << S{} << S{};
    QTest::newRow("ends at a break within the line") << "http://a.cz\u2028dalsi" << S{"http://a.cz"} << S{"http://a.cz"};
    QTest::newRow("other schemes are text") << "file:///etc/passwd javascript:alert(1) data:text/html,x ftp://a.cz mailto:a@b.cz irc://x"
                                            << S{} << S{};
    QTest::newRow("scheme without //") << "http:seznam.cz https:/a.cz" << S{} << S{};
    QTest::newRow("no host") << "http:// https://? www. www.." << S{} << S{};
    // A host in brackets (an IPv6 address) is no link: people do not type them.
    QTest::newRow("bracketed host") << "http://[::1]:80/ https://[fe80::1]/" << S{} << S{};
    QTest::newRow("inside a word") << "xhttp://a.cz awww.b.cz a.www.c.cz" << S{} << S{};
    QTest::newRow("after another scheme only the web address") << "view-source:http://a.cz" << S{"http://a.cz"}
                                                                << S{"http://a.cz"};
    QTest::newRow("non-ASCII host") << "https://čeština.cz/x" << S{"https://čeština.cz/x"}
                                    << S{"https://xn--etina-gya30d.cz/x"};
  }
  void FindsWhereUsersSeeAddresses() {
    QFETCH(QString, line);
    QFETCH(QStringList, links);
    QFETCH(QStringList, opened);
    QCOMPARE(Shown(line), links);
    QStringList urls;
    for (const LogLink& link : FindLinks(line)) urls << link.url.toString(QUrl::FullyEncoded);
    QCOMPARE(urls, opened);
  }

  void ToolTipShowsTheRealHost_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("host");  // empty: the tooltip names no other host
    QTest::newRow("ASCII") << "https://seznam.cz/" << QString();
    QTest::newRow("accents") << "https://čeština.cz/" << "xn--etina-gya30d.cz";
    QTest::newRow("Cyrillic look-alike") << "https://аррӏе.com" << "xn--80ak6aa92e.com";
    QTest::newRow("punycode shown") << "http://xn--80ak6aa92e.com/login" << "xn--80ak6aa92e.com";
    // What stands before an "@" is a user's name, not the server.
    QTest::newRow("userinfo") << "http://bank.cz@evil.com/" << "evil.com";
    QTest::newRow("userinfo with a password") << "https://bank.cz:443@evil.com/login" << "evil.com";
    QTest::newRow("userinfo in www.") << "www.bank.cz@evil.com" << "evil.com";
  }
  void ToolTipShowsTheRealHost() {
    QFETCH(QString, line);
    QFETCH(QString, host);
    const auto links = FindLinks(line);
    QCOMPARE(links.size(), std::size_t{1});
    const QString tip = LinkToolTip(links.front());
    if (host.isEmpty()) {
      QVERIFY(!tip.contains(u'\n'));
    } else {
      QVERIFY2(tip.endsWith(QStringLiteral("Skutečný server: ") + host), qPrintable(tip));
    }
  }

  // Over generated lines: links lie inside the line, in order, apart; each
  // is http or https and opens exactly its own text (with "https://" before
  // "www."), never anything around it.
  void LinksAreOnlyWebAddressesOfTheirText() {
    QRandomGenerator random(25);
    for (int round = 0; round < 20000; ++round) {
      const QString line = RandomLine(random);
      qsizetype after_last = 0;
      for (const LogLink& link : FindLinks(line)) {
        QVERIFY(link.start >= after_last && link.length > 0 && link.start + link.length <= line.size());
        after_last = link.start + link.length;
        const QString scheme = link.url.scheme();
        QVERIFY2(scheme == "http" || scheme == "https", qPrintable(line));
        const QString shown = line.mid(link.start, link.length);
        const QString text = shown.startsWith("www.", Qt::CaseInsensitive) ? "https://" + shown : shown;
        QCOMPARE(link.url, QUrl(text, QUrl::TolerantMode));
        QVERIFY(!shown.contains(u' ') && !shown.contains(u'\u2028') && !shown.contains(u'<'));
      }
    }
  }

  // A long hostile line is read in one pass: a million characters of
  // near-misses and unbalanced brackets come back (no timing asserted; a
  // quadratic pass would not finish within the test's timeout).
  void HostileLongLinesFinish() {
    const QString brackets = "http://a.cz/" + QString(500000, u')');
    QCOMPARE(Shown(brackets), QStringList{"http://a.cz/"});
    QString misses;
    for (int i = 0; i < 100000; ++i) misses += "http:/www";
    QVERIFY(FindLinks(misses).empty());
  }
};

QTEST_APPLESS_MAIN(LinkFinderTest)
#include "link_finder_test.moc"
