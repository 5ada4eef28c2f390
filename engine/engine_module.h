// Facts about the engine core library itself.
#pragma once

namespace sondrel {

// The engine's version text, for tools' --version output.
const char* EngineVersion();

}  // namespace sondrel
