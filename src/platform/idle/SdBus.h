#ifndef FULMENO_PLATFORM_IDLE_SDBUS_H
#define FULMENO_PLATFORM_IDLE_SDBUS_H

#include <systemd/sd-bus.h>

#include <memory>
#include <string>

#include "platform/idle/WakeableDescriptor.h"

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
struct TrackRelease {
    void operator()(sd_bus_track* track) const { sd_bus_track_unref(track); }
};
using Bus = std::unique_ptr<sd_bus, BusRelease>;
using BusSlot = std::unique_ptr<sd_bus_slot, SlotRelease>;
using BusMessage = std::unique_ptr<sd_bus_message, MessageRelease>;
using BusTrack = std::unique_ptr<sd_bus_track, TrackRelease>;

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

// The session bus, or nullptr where the session has none.
Bus openSessionBus();

// The unique name that owns the name now; empty when none does.
std::string nameOwner(sd_bus* bus, const char* name);

// The match rule of the bus daemon's word that the name changed owners.
std::string nameOwnerChangedRule(const char* name);

// Adds the match rule with its handler; false when the bus refused it.
bool addMatch(sd_bus* bus, BusSlot& slot, const std::string& rule, sd_bus_message_handler_t handler, void* data);

// A bus connection waited on with poll() beside others: its descriptor is
// readable when messages may be waiting, those that sd-bus read off the wire
// while sending included, and when the connection closed.
class PolledBus {
public:
    explicit PolledBus(Bus bus);

    sd_bus* get() const { return bus_.get(); }
    int descriptor() const { return poll_.descriptor(); }
    // -1 once closed: a closed connection stays readable, and nothing more
    // will come.
    int descriptorWhileOpen() const { return closed_ ? -1 : poll_.descriptor(); }
    bool closed() const { return closed_; }

    // Sends what is queued and runs the handlers of what came meanwhile;
    // wakes the descriptor if any ran.
    void prepareToWait();
    // Runs the handlers of everything that can be read now.
    void dispatch();

private:
    // Whether any message was handled.
    bool process();

    Bus bus_;
    WakeableDescriptor poll_;
    bool closed_ = false;
};

}  // namespace platform::idle

#endif
