// Event sounds through the freedesktop event-sound library, which streams
// each sound to the desktop's sound server (PulseAudio, or PipeWire's
// PulseAudio service) as a stream of its own. Measured on a null sink, one
// line every 1.5 s with a 1,000-line burst in between: every line clicked,
// where Qt's own sound effect went silent for good after a few lines.
#include <canberra.h>

#include <cstdint>

#include "tray/sound_service.h"

namespace kestrovia {
namespace {

constexpr std::uint32_t kSoundId = 1;  // one sound at a time: each replaces the last

class CanberraSoundService final : public ISoundService {
 public:
  explicit CanberraSoundService(const std::string& application_id) {
    if (ca_context_create(&context_) != CA_SUCCESS) {
      context_ = nullptr;
      return;
    }
    // The server is connected at the first sound, and again at a later one
    // when it was not there yet.
    ca_context_change_props(context_, CA_PROP_APPLICATION_NAME, "Kestrovia", CA_PROP_APPLICATION_ID,
                            application_id.c_str(), CA_PROP_APPLICATION_ICON_NAME, application_id.c_str(), nullptr);
  }
  ~CanberraSoundService() override {
    if (context_) ca_context_destroy(context_);
  }
  CanberraSoundService(const CanberraSoundService&) = delete;
  CanberraSoundService& operator=(const CanberraSoundService&) = delete;

  bool Play(const std::string& path) override {
    if (!context_) return false;
    ca_context_cancel(context_, kSoundId);
    // By file name only: a sound cached by event name would keep playing
    // the old file after the user chose another one.
    return ca_context_play(context_, kSoundId, CA_PROP_MEDIA_FILENAME, path.c_str(), CA_PROP_MEDIA_ROLE, "event",
                           nullptr) == CA_SUCCESS;
  }

  void Stop() override {
    if (context_) ca_context_cancel(context_, kSoundId);
  }

 private:
  ca_context* context_ = nullptr;
};

}  // namespace

std::unique_ptr<ISoundService> OpenSoundService(const std::string& application_id) {
  return std::make_unique<CanberraSoundService>(application_id);
}

}  // namespace kestrovia
