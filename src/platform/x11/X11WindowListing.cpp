/*
 * Turns the client windows read through X11ClientWindows into the catalog's ShareableWindow
 * records, one for each client read, in the order read() returns them. A missing client list
 * becomes a translated X11Error.
 */
#include "platform/x11/X11WindowListing.h"

#include "host/core/HostL10n.h"
#include "platform/x11/X11Error.h"
#include "runtime/Bundle.h"

namespace quillon::platform {

X11WindowListing::X11WindowListing(std::shared_ptr<XcbConnection> connection) : windows_(std::move(connection)) {}

std::vector<quillon::ShareableWindow> X11WindowListing::list() {
    const auto clients = windows_.clientList();
    if (!clients) {
        // Translated here, as a platform error's description is, because the permission guide
        // shows the description as it is.
        throw X11Error(runtime::Bundle::main().localizedString(noClientListText, quillon::HostL10n::kTable));
    }
    std::vector<quillon::ShareableWindow> listed;
    for (const auto& client : windows_.read(*clients)) {
        quillon::ShareableWindow window;
        window.windowID = client.window;
        if (client.pid) {
            // The class name is used when WM_CLASS has one, otherwise the instance name. The same
            // string fills both of the application's name fields.
            const std::string& name = client.className.empty() ? client.instanceName : client.className;
            // Without a _NET_WM_PID the window gets no owning application.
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
    // The callable copies the shared_ptr, so the listing lives as long as the callable does. Each
    // call runs list() through runBlocking with `pool`.
    return [listing, pool] { return runtime::runBlocking([listing] { return listing->list(); }, pool); };
}

}  // namespace quillon::platform
