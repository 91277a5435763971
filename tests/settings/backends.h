#pragma once
// The registry backends every store test runs over, each with a way to look
// at the names it keeps.
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "settings/registry.h"

namespace kestrovia::testing {

class TestBackend {
 public:
  virtual ~TestBackend() = default;
  virtual IRegistry& Registry() = 0;
  // The names under the key at `path` as stored, in any order; empty when
  // the key does not exist.
  virtual std::vector<Bytes> SubkeyNames(BytesView path) = 0;
  virtual std::vector<Bytes> ValueNames(BytesView path) = 0;
  // Removes the key at `path` with everything under it, as a hand edit would.
  virtual void DeleteKey(BytesView path) = 0;
};

struct BackendCase {
  std::string name;
  std::function<std::unique_ptr<TestBackend>()> make;
};
inline void PrintTo(const BackendCase& backend, std::ostream* out) { *out << backend.name; }

// The in-memory registry and this system's own backend.
std::vector<BackendCase> RegistryBackends();
std::unique_ptr<TestBackend> MakeMemoryBackend();

}  // namespace kestrovia::testing
