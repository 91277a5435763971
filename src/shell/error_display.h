#pragma once
// The application's default error display: what a failing handler shows.
// Errors raised while a network event is handled never come here; the TCP
// client drops them.
#include <QString>
#include <exception>

namespace kestrovia {

// The title of the program's own boxes: the program file's name unless the
// application was given a display name.
QString ApplicationTitle();

// The message as the box shows it: with a full stop appended when its last
// character sorts after ".".
QString ErrorDisplayText(const QString& message);

// The text of an error: fixed texts, or texts naming files, in the system's
// 8-bit encoding (the file names' encoding: UTF-8 here, the ANSI code page
// on Windows).
QString ExceptionText(const std::exception& error);

// A modal box with an error icon and one OK button, centred on the screen.
// The text is shown as plain text, never as markup.
void ShowErrorMessage(const QString& message);

// Runs one handler; an error escaping it is shown and the program carries on.
template <class Handler>
void RunGuarded(Handler&& handler) {
  try {
    handler();
  } catch (const std::exception& error) {
    ShowErrorMessage(ExceptionText(error));
  }
}

// A handler that runs `handler` guarded, for connecting to a signal.
template <class Handler>
auto Guarded(Handler handler) {
  return [handler] { RunGuarded(handler); };
}

}  // namespace kestrovia
