#include "engine/engine_module.h"


namespace sondrel {

const char* EngineVersion() { return "0.1"; }

}  // namespace sondrel
