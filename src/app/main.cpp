#include <csignal>
#include <cstdio>

#include "runtime/Log.h"

int main(int argc, char** argv) {
    // Writes to a vanished pipe reader must fail with EPIPE, not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    runtime::log::get("login")->info("quillon-host starting");
    std::printf("Quillon host\n");
    return 0;
}
