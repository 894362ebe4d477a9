#pragma once

#include <string>

#include "runtime/Awaitable.h"

namespace vellicor {

// The user's default web browser. The desktop layer implements it (xdg-open on Linux); tests
// substitute a fake browser that plays the pages itself.
class SystemBrowser {
public:
    virtual ~SystemBrowser() = default;

    // Hands the address to the browser. False when the system refused to open it; never throws
    // for that. Returns once the browser has taken the address, not when the page is done.
    virtual runtime::Awaitable<bool> open(std::string url) = 0;
};

}  // namespace vellicor
