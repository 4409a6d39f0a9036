#include "serial/ports/registry.h"

namespace quolan {

namespace {

// Constant-initialized, so that it stands before any code of the program
// runs and after every end hook.
constinit PortRegistry registry;

}  // namespace

PortRegistry& portregistry() { return registry; }

}  // namespace quolan
