/*
 * Builds the X11 input desktop. One X11ClientWindows on the connection is shared by the stack,
 * query and activation seams, while the event poster takes the connection itself together with the
 * given options.
 */
#include "platform/x11/X11InputSystem.h"

#include "platform/x11/X11ClientWindows.h"
#include "platform/x11/X11FocusPublication.h"
#include "platform/x11/X11WindowActivation.h"
#include "platform/x11/X11WindowQueries.h"
#include "platform/x11/X11WindowStack.h"

namespace quillon::platform {

HostInputSelectionSystem X11InputSystem::create(std::shared_ptr<XcbConnection> connection,
                                                X11EventPoster::Options options) {
    auto windows = std::make_shared<X11ClientWindows>(connection);
    return HostInputSelectionSystem{
        std::make_shared<X11WindowStack>(windows),
        std::make_shared<X11WindowQueries>(windows),
        std::make_shared<X11WindowActivation>(windows),
        std::make_shared<X11FocusPublication>(),
        std::make_shared<X11EventPoster>(std::move(connection), options),
    };
}

}  // namespace quillon::platform
