#ifndef FULMENO_PLATFORM_IDLE_SDBUS_H
#define FULMENO_PLATFORM_IDLE_SDBUS_H

#include <systemd/sd-bus.h>

#include <memory>
#include <string>

namespace platform::idle {

// Owners of sd-bus's reference-counted objects.
struct BusRelease {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct SlotRelease {
    void operator()(sd_bus_slot* slot) const { sd_bus_slot_unref(slot); }
};
struct MessageRelease {
    void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using Bus = std::unique_ptr<sd_bus, BusRelease>;
using BusSlot = std::unique_ptr<sd_bus_slot, SlotRelease>;
using BusMessage = std::unique_ptr<sd_bus_message, MessageRelease>;

// An error a call may fill in, freed with it.
class BusError {
public:
    BusError() = default;
    BusError(const BusError&) = delete;
    BusError& operator=(const BusError&) = delete;
    ~BusError() { sd_bus_error_free(&error_); }

    sd_bus_error* get() { return &error_; }
    // The error's own message, or the errno's text when the call never left.
    std::string describe(int result) const;

private:
    sd_bus_error error_ = SD_BUS_ERROR_NULL;
};

// Where a method lives: the bus name, the object and the interface.
struct BusObject {
    const char* name;
    const char* path;
    const char* interface;
};

// A method call that never starts a service by D-Bus activation: a session
// without the service has none to wake.
BusMessage newMethodCall(sd_bus* bus, const BusObject& object, const char* method);

// Sends the call and waits for its reply; nullptr (and the error) when it fails.
BusMessage callMethod(sd_bus* bus, BusMessage call, BusError& error);

// Sends the call; the handler gets its reply (or error) from sd_bus_process.
// Releasing the slot forgets the call. nullptr when it could not be sent.
BusSlot callMethodAsync(sd_bus* bus, BusMessage call, sd_bus_message_handler_t handler, void* data);

// Sends the call without waiting for or asking a reply.
void sendWithoutReply(sd_bus* bus, BusMessage call);

}  // namespace platform::idle

#endif
