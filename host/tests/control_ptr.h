// A control held by a test: its one reference is released when the test
// ends, however it ends.
#pragma once

#include <memory>

#include "host/ravevudared.h"

namespace sondrel::testing {

struct ControlRelease {
  void operator()(RAVevUdared* control) const { control->Release(); }
};
using ControlPtr = std::unique_ptr<RAVevUdared, ControlRelease>;

}  // namespace sondrel::testing
