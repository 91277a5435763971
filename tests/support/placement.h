#pragma once
// A window's placement as the settings store keeps it: what the tests store
// and compare, for the store's own tests and the window tests alike.
#include <cstdint>

namespace kestrovia::testing {

struct Placement {
  std::int32_t top = 0, left = 0, height = 0, width = 0;
  bool maximized = false;
  bool operator==(const Placement&) const = default;
};

}  // namespace kestrovia::testing
