#pragma once
// The one error of the settings: the registry, the settings file or the
// log-on autostart entry could not be read or written.
#include <stdexcept>

namespace kestrovia {

// Its message is shown to the user as it is.
class SettingsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace kestrovia
