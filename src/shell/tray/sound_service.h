#pragma once
// The desktop's own way of playing a short event sound: handed to the sound
// service, never waited for. Plain C++, one implementation file per platform
// (chosen in tray.cmake), so each builds with its platform's compiler alone.
#include <memory>
#include <string>

namespace kestrovia {

class ISoundService {
 public:
  virtual ~ISoundService() = default;
  // Starts the sound file (a UTF-8 path) from its beginning, in place of the
  // one this service played last, and returns at once. False when the
  // service could not start it: no sound server, no such sound, a file of a
  // kind it does not play. Nothing is shown either way.
  virtual bool Play(const std::string& path) = 0;
  // Ends the sound this service played last, if it still plays.
  virtual void Stop() = 0;
};

// `application_id` names the program to the sound service (its volume
// controls and event-sound settings).
std::unique_ptr<ISoundService> OpenSoundService(const std::string& application_id);

}  // namespace kestrovia
