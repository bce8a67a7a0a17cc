#pragma once
// The clock of every wait and deadline of the remote log: steady, so that a
// change of the wall clock neither cuts a wait short nor holds it.
#include <chrono>

namespace logclient {

using Clock = std::chrono::steady_clock;

}  // namespace logclient
