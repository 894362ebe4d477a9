#include "platform/x11/X11WindowStreamSource.h"

#include <xcb/composite.h>
#include <xcb/damage.h>
#include <xcb/shm.h>
#include <xcb/xfixes.h>

#include "platform/x11/X11Error.h"
#include "platform/x11/X11WindowStream.h"
#include "platform/x11/XcbReply.h"

namespace quillon::platform {

X11WindowStreamSource::X11WindowStreamSource(std::shared_ptr<XcbConnection> connection)
    : connection_(std::move(connection)) {
    xcb_connection_t* c = connection_->get();
    if (connection_->extension(xcb_composite_id) == nullptr) throw X11Error("the X server lacks XComposite");
    if (connection_->extension(xcb_damage_id) == nullptr) throw X11Error("the X server lacks XDamage");
    if (connection_->extension(xcb_shm_id) == nullptr) throw X11Error("the X server lacks MIT-SHM");
    const auto composite = waitReply(c, xcb_composite_query_version_reply, xcb_composite_query_version(c, 0, 4));
    if (!composite || (composite->major_version == 0 && composite->minor_version < 2)) {
        throw X11Error("the X server's XComposite cannot name window pixmaps (0.2 needed)");
    }
    const auto damage = waitReply(c, xcb_damage_query_version_reply, xcb_damage_query_version(c, 1, 1));
    if (!damage) throw X11Error("the X server's XDamage does not answer");
    // XFixes regions carry the damaged area out of the server; the server refuses them to a
    // client that has not announced the version it speaks.
    const auto xfixes = waitReply(c, xcb_xfixes_query_version_reply, xcb_xfixes_query_version(c, 2, 0));
    if (!xfixes || xfixes->major_version < 2) throw X11Error("the X server's XFixes has no regions (2.0 needed)");
    const auto shm = waitReply(c, xcb_shm_query_version_reply, xcb_shm_query_version(c));
    if (!shm) throw X11Error("the X server's MIT-SHM does not answer");
}

std::unique_ptr<quillon::WindowStream> X11WindowStreamSource::makeStream(
    std::uint32_t window, quillon::WindowStream::Configuration configuration,
    std::weak_ptr<quillon::WindowStream::Output> delegate) {
    return std::make_unique<X11WindowStream>(connection_, window, configuration, std::move(delegate));
}

}  // namespace quillon::platform
