#include "platform/x11/X11WindowListing.h"

#include "platform/x11/X11Error.h"

namespace quillon::platform {

X11WindowListing::X11WindowListing(std::shared_ptr<XcbConnection> connection) : windows_(std::move(connection)) {}

std::vector<quillon::ShareableWindow> X11WindowListing::list() {
    const auto clients = windows_.clientList();
    if (!clients) throw X11Error("the window manager publishes no client list (_NET_CLIENT_LIST_STACKING)");
    std::vector<quillon::ShareableWindow> listed;
    for (const auto& client : windows_.read(*clients)) {
        quillon::ShareableWindow window;
        window.windowID = client.window;
        if (client.pid) {
            const std::string& name = client.className.empty() ? client.instanceName : client.className;
            window.owningApplication = quillon::ShareableWindow::Application{*client.pid, name, name};
        }
        window.windowLayer = client.layer;
        window.title = client.title;
        window.frame = client.frame;
        window.onScreen = client.viewable && !client.hidden;
        listed.push_back(std::move(window));
    }
    return listed;
}

quillon::WindowCatalog::Listing X11WindowListing::operation(std::shared_ptr<X11WindowListing> listing,
                                                            runtime::BlockingPool* pool) {
    return [listing, pool] { return runtime::runBlocking([listing] { return listing->list(); }, pool); };
}

}  // namespace quillon::platform
