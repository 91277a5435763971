/*
 * Opens passes that refer to the registry's own tree, which must outlive them.
 */
#include "settings/memory_registry.h"

#include "settings/tree_pass.h"

namespace kestrovia {

std::unique_ptr<IRegistryPass> MemoryRegistry::OpenRoot(std::uint32_t access) {
  return std::make_unique<TreePass>(root_, access);
}

}  // namespace kestrovia
