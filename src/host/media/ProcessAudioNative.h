#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quillon {

// The sound-server operations behind an application audio capture. A capture walks through the
// same resources in the same order on every platform: a tap that selects the application's
// streams, the input device made from it, the delivery registered on that device, and the device
// running; it releases them in the reverse order.
//
// On Linux (src/platform/pulse) a process is one that has playback streams (sink inputs); its id
// is its pid. The tap is a sound-server connection following those streams, the device is one
// monitor record stream per stream, mixed, and running means uncorked.
//
// Operations that fail throw Error; object ids are never 0 (0 means none). Every operation may
// be called from any thread, though one capture's operations never run at the same time.
class ProcessAudioNative {
public:
    using ObjectID = std::uint32_t;

    // A failure of the sound server. `status` is its own error number, shown to the user in the
    // failure's detail (0 when there is none).
    class Error : public std::exception {
    public:
        enum class Kind {
            unreachable,  // no sound server answered
            refused,      // the server refused access
            failed,       // anything else
        };
        Error(Kind kind, std::int32_t status) : kind_(kind), status_(status) {}
        Kind kind() const noexcept { return kind_; }
        std::int32_t status() const noexcept { return status_; }
        const char* what() const noexcept override { return "sound server failure"; }

    private:
        Kind kind_;
        std::int32_t status_;
    };

    // One process with sound. `binary` is the name of its executable as the server knows it,
    // when it knows one.
    struct Process {
        std::int32_t pid = 0;
        ObjectID id = 0;
        std::optional<std::string> binary;
        bool operator==(const Process&) const = default;
    };

    // What the tap captures: exactly the listed processes, plus any process of the application
    // `applicationPid` (it or one of its descendants) that starts to play while the tap exists.
    struct TapDescription {
        std::string name;
        std::int32_t applicationPid = 0;
        std::vector<ObjectID> processIDs;
    };

    struct AggregateDescription {
        std::string name;
        std::string tapUID;
    };

    struct Format {
        bool linearPCM = false;
        std::uint32_t bitsPerChannel = 0;
        std::uint32_t channelsPerFrame = 0;
        bool isFloat = false;
        bool interleaved = false;
        double sampleRate = 0;
    };

    // One buffer of a delivery: `channels` interleaved channels of 32-bit floats (by the tap's
    // format); `data` may be null.
    struct Buffer {
        std::uint32_t channels = 0;
        const void* data = nullptr;
        std::size_t byteSize = 0;
    };

    // Called serially on the native layer's own delivery thread; must return quickly and never
    // call back into the native layer. `interrupted` says, once, that the device stopped
    // delivering for good (the server went away), with the server's error number.
    struct Delivery {
        std::function<void(std::span<const Buffer>)> receive;
        std::function<void(std::int32_t status)> interrupted;
    };

    virtual ~ProcessAudioNative() = default;

    // Every process that has sound now, in the server's order. A platform where running
    // without a sound server is ordinary answers an empty list then.
    virtual std::vector<Process> audioProcesses() = 0;
    // The parent of a process; nothing when it has none or cannot be read.
    virtual std::optional<std::int32_t> parentProcess(std::int32_t pid) = 0;
    // The host's own process id.
    virtual std::int32_t hostProcessID() = 0;

    virtual ObjectID createProcessTap(const TapDescription& description) = 0;
    virtual std::optional<std::string> tapUID(ObjectID tap) = 0;
    virtual ObjectID createAggregate(const AggregateDescription& description) = 0;
    virtual std::optional<Format> tapFormat(ObjectID tap) = 0;
    // Returns the id of the registration, or 0 when the device took none.
    virtual ObjectID createIOProc(ObjectID aggregate, Delivery delivery) = 0;
    virtual void startDevice(ObjectID aggregate, ObjectID ioProc) = 0;
    virtual void stopDevice(ObjectID aggregate, ObjectID ioProc) = 0;
    // Once this returns, the delivery is not called any more and no call of it is under way.
    virtual void destroyIOProc(ObjectID aggregate, ObjectID ioProc) = 0;
    virtual void destroyAggregate(ObjectID aggregate) = 0;
    virtual void destroyProcessTap(ObjectID tap) = 0;
};

}  // namespace quillon
