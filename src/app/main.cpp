#include <csignal>
#include <cstdio>

#include "app/AppServices.h"
#include "runtime/Log.h"

int main(int argc, char** argv) {
    // Writes to a vanished pipe reader must fail with EPIPE, not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    runtime::log::get("login")->info("quillon-host starting");
    // Owned here for the whole run and handed to everything built below; gone before exit, so
    // no thread outlives main.
    quillon::app::AppServices services;
    std::printf("Quillon host\n");
    return 0;
}
