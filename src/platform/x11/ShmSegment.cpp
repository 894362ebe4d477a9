/*
 * Creates a private System V shared-memory segment, attaches it here and then to the X server
 * through one checked MIT-SHM request, and undoes what was already made before throwing at each
 * failing step; the destructor detaches on the server side first, then locally.
 */
#include "platform/x11/ShmSegment.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/x11/X11Error.h"
#include "platform/x11/XcbErrorTrap.h"

namespace quillon::platform {

ShmSegment::ShmSegment(xcb_connection_t* connection, std::size_t size) : connection_(connection), size_(size) {
    const int shmid = ::shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (shmid < 0) throw X11Error(std::string("shared memory segment: ") + std::strerror(errno));
    void* address = ::shmat(shmid, nullptr, 0);
    if (address == reinterpret_cast<void*>(-1)) {
        // errno is saved because the shmctl cleanup below may overwrite it.
        const int error = errno;
        ::shmctl(shmid, IPC_RMID, nullptr);
        throw X11Error(std::string("shared memory attach: ") + std::strerror(error));
    }
    data_ = static_cast<std::uint8_t*>(address);

    segment_ = xcb_generate_id(connection_);
    XcbErrorTrap trap(connection_);
    trap.watch(xcb_shm_attach_checked(connection_, segment_, static_cast<std::uint32_t>(shmid), 0));
    // Blocks until the server has answered, so the server has attached by the id before the id is
    // removed.
    const auto refused = trap.check();
    // Attached by both sides (or refused): the id can go, the memory stays until both detach.
    ::shmctl(shmid, IPC_RMID, nullptr);
    if (refused) {
        ::shmdt(data_);
        throw X11Error("the X server refused the shared memory segment (error " + std::to_string(refused->code) + ")");
    }
}

ShmSegment::~ShmSegment() {
    xcb_shm_detach(connection_, segment_);
    // Sends the queued detach request now instead of leaving it in xcb's buffer.
    xcb_flush(connection_);
    ::shmdt(data_);
}

}  // namespace quillon::platform
