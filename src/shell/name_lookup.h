#pragma once
// The server's name looked up on a thread of its own that nobody waits for.
// Qt's own lookups run in a pool that the application waits for as it goes,
// so a name server that never answers held the program's exit for as long
// as the resolver tries (7.5 s here); this thread is simply left behind.
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <string>
#include <vector>

namespace kestrovia {

// `done` gets the host's addresses (none when it has none or the lookup
// failed), in the order the system prefers, on `receiver`'s thread; never
// once `receiver` is gone. An address literal is answered within the call.
void LookUpHost(const QString& host, QObject* receiver, std::function<void(QList<QHostAddress>)> done);

// The system's blocking lookup of an ASCII (ACE) name: numeric address
// texts, or none (name_lookup_posix.cpp, name_lookup_win32.cpp).
std::vector<std::string> ResolveHostNumerically(const std::string& ace_name);

}  // namespace kestrovia
