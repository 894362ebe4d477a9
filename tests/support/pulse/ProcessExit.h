#pragma once

#include <sys/types.h>

namespace quillon::testing {

// Waits until process `pid` (a child or not) has exited, at most `boundMs`; true when it has.
bool waitForExit(pid_t pid, int boundMs);

}  // namespace quillon::testing
