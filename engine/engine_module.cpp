#include "engine/engine_module.h"

namespace sondrel {

const char* EngineVersion() { return SONDREL_VERSION; }

}  // namespace sondrel
