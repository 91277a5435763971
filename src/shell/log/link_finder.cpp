#include "log/link_finder.h"

#include <algorithm>
#include <array>

namespace kestrovia {
namespace {

bool StartsWithAt(QStringView line, qsizetype at, QLatin1StringView prefix) {
  return line.sliced(at).startsWith(prefix, Qt::CaseInsensitive);
}

// What an address may hold: no space, break or control character, and none
// of the characters that wrap addresses in text ("<...>", quotes).
bool InAddress(QChar c) {
  const char16_t u = c.unicode();
  if (u <= 0x20 || (u >= 0x7F && u < 0xA0)) return false;
  if (u == u'<' || u == u'>' || u == u'"' || u == u'`' || u == u'\\' || u == u'{' || u == u'}' || u == u'|' ||
      u == u'^')
    return false;
  return !c.isSpace() && c.category() != QChar::Other_Format && c != QChar::LineSeparator &&
         c != QChar::ParagraphSeparator;
}

// An address starts after a space or punctuation, never inside a word
// ("xhttp://") or a longer name ("awww.", ".www.").
bool StartsAWord(QStringView line, qsizetype at) {
  if (at == 0) return true;
  const QChar before = line[at - 1];
  return !before.isLetterOrNumber() && before != u'.' && before != u'/' && before != u'@' && before != u'-' &&
         before != u'_';
}

// Where the address that starts at `from` ends: trailing punctuation and
// closing brackets without their opening one inside stay with the text.
qsizetype AddressEnd(QStringView line, qsizetype from) {
  qsizetype end = from;
  std::array<int, 3> open{};  // ( [ and { less their closers
  while (end < line.size() && InAddress(line[end])) {
    const QChar c = line[end];
    if (c == u'(') ++open[0];
    if (c == u')') --open[0];
    if (c == u'[') ++open[1];
    if (c == u']') --open[1];
    ++end;
  }
  while (end > from) {
    const QChar c = line[end - 1];
    if (QStringView(u".,;:!?'*").contains(c)) {
      --end;
    } else if (c == u')' && open[0] < 0) {
      ++open[0];
      --end;
    } else if (c == u']' && open[1] < 0) {
      ++open[1];
      --end;
    } else {
      break;
    }
  }
  return end;
}

}  // namespace

std::vector<LogLink> FindLinks(QStringView line) {
  std::vector<LogLink> links;
  for (qsizetype at = 0; at < line.size();) {
    const QChar c = line[at];
    if ((c != u'h' && c != u'H' && c != u'w' && c != u'W') || !StartsAWord(line, at)) {
      ++at;
      continue;
    }
    qsizetype prefix = 0;
    QString scheme;  // what the text lacks of the address
    if (StartsWithAt(line, at, QLatin1StringView("https://"))) {
      prefix = 8;
    } else if (StartsWithAt(line, at, QLatin1StringView("http://"))) {
      prefix = 7;
    } else if (StartsWithAt(line, at, QLatin1StringView("www."))) {
      prefix = 4;
      scheme = QStringLiteral("https://");
    }
    if (prefix == 0) {
      ++at;
      continue;
    }
    const qsizetype end = AddressEnd(line, at + prefix);
    // A host must follow: a letter or digit right after the prefix.
    if (end == at + prefix || !line[at + prefix].isLetterOrNumber()) {
      at = std::max(end, at + prefix);
      continue;
    }
    const QString shown = line.sliced(at, end - at).toString();
    const QUrl url(scheme + shown, QUrl::TolerantMode);
    const QString url_scheme = url.scheme();
    if (url.isValid() && !url.host().isEmpty() &&
        (url_scheme == QLatin1String("http") || url_scheme == QLatin1String("https")))
      links.push_back({at, end - at, url});
    at = end;
  }
  return links;
}

QString LinkToolTip(const LogLink& link) {
  QString tip = link.url.toString(QUrl::FullyEncoded);
  const QString host = link.url.host(QUrl::FullyDecoded);
  const QString ace = link.url.host(QUrl::FullyEncoded);
  const bool plain = std::all_of(host.cbegin(), host.cend(), [](QChar c) { return c.unicode() < 0x80; });
  // A user's name before "@" reads as a server ("http://bank.cz@evil.com/").
  if (!plain || ace.contains(QLatin1String("xn--"), Qt::CaseInsensitive) || !link.url.userInfo().isEmpty())
    tip += QStringLiteral("\nSkutečný server: ") + ace;
  return tip;
}

}  // namespace kestrovia
