// Event sounds on Windows: the system's own asynchronous PlaySound, which
// replaces the sound it played last.
#include <windows.h>
// After windows.h, whose types it uses.
#include <mmsystem.h>

#include <string>

#include "tray/sound_service.h"

namespace kestrovia {
namespace {

std::wstring Widen(const std::string& utf8) {
  if (utf8.empty()) return {};
  const int length =
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  if (length <= 0) return {};
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), wide.data(), length);
  return wide;
}

class WindowsSoundService final : public ISoundService {
 public:
  bool Play(const std::string& path) override {
    const std::wstring file = Widen(path);
    if (file.empty()) return false;
    // SND_NODEFAULT: a file that cannot be played stays silent instead of
    // playing the system's default sound.
    return PlaySoundW(file.c_str(), nullptr, SND_ASYNC | SND_FILENAME | SND_NODEFAULT) != FALSE;
  }

  void Stop() override { PlaySoundW(nullptr, nullptr, 0); }
};

}  // namespace

std::unique_ptr<ISoundService> OpenSoundService(const std::string&) { return std::make_unique<WindowsSoundService>(); }

}  // namespace kestrovia
