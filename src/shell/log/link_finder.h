#pragma once
// The web addresses in a log line: "http://", "https://" and "www." (opened
// as https://) and nothing else; every other scheme, and anything else in a
// line, is only text. One pass over the line, so a hostile line costs what
// its length does.
#include <QString>
#include <QStringView>
#include <QUrl>
#include <vector>

namespace kestrovia {

struct LogLink {
  qsizetype start = 0;  // UTF-16 offset in the line
  qsizetype length = 0;
  QUrl url;  // what a click opens: the shown text, "https://" before "www."
};

std::vector<LogLink> FindLinks(QStringView line);

// Plain text for a tooltip: the address, and when its host is not plain
// ASCII, is punycode or follows a user's name ("a.cz@b.com"), the host a
// browser really goes to, in ASCII.
QString LinkToolTip(const LogLink& link);

}  // namespace kestrovia
