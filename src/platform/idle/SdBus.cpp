/*
 * Wraps sd-bus calls in owning handles and makes a connection fit for a poll() loop. The helpers
 * turn failure into an empty handle or string and accept an empty call, so a caller can build,
 * fill and send a message and check once at the end. PolledBus expects prepareToWait() before each
 * poll and dispatch() when the descriptor is readable; both run the registered callbacks through
 * process().
 */
#include "platform/idle/SdBus.h"

#include <cstring>

namespace platform::idle {

// Takes either sign, as sd-bus returns negative errno values: -2 and 2 give the same text.
std::string BusError::describe(int result) const {
    if (sd_bus_error_is_set(&error_)) {
        return error_.message ? error_.message : error_.name;
    }
    return std::strerror(result < 0 ? -result : result);
}

BusMessage newMethodCall(sd_bus* bus, const BusObject& object, const char* method) {
    sd_bus_message* call = nullptr;
    if (sd_bus_message_new_method_call(bus, &call, object.name, object.path, object.interface, method) < 0) {
        return nullptr;
    }
    BusMessage owned(call);
    // Asking a service something must not make the bus start it.
    sd_bus_message_set_auto_start(call, 0);
    return owned;
}

BusMessage callMethod(sd_bus* bus, BusMessage call, BusError& error) {
    if (!call) {
        sd_bus_error_set_errno(error.get(), ENOMEM);
        return nullptr;
    }
    sd_bus_message* reply = nullptr;
    // Blocks until the reply or an error; a timeout of 0 means sd-bus's default.
    if (sd_bus_call(bus, call.get(), 0, error.get(), &reply) < 0) {
        return nullptr;
    }
    return BusMessage(reply);
}

// The caller must keep the slot: releasing it cancels the pending call, and the handler never
// runs.
BusSlot callMethodAsync(sd_bus* bus, BusMessage call, sd_bus_message_handler_t handler, void* data) {
    sd_bus_slot* slot = nullptr;
    if (!call || sd_bus_call_async(bus, &slot, call.get(), handler, data, 0) < 0) {
        return nullptr;
    }
    return BusSlot(slot);
}

void sendWithoutReply(sd_bus* bus, BusMessage call) {
    if (!call) {
        return;
    }
    sd_bus_message_set_expect_reply(call.get(), 0);
    sd_bus_send(bus, call.get(), nullptr);
}

Bus openSessionBus() {
    sd_bus* opened = nullptr;
    if (sd_bus_open_user(&opened) < 0) {
        return nullptr;
    }
    return Bus(opened);
}

// Empty when the name has no owner and equally when the query fails. The text is copied out before
// the reply that holds it is freed.
std::string nameOwner(sd_bus* bus, const char* name) {
    static constexpr BusObject busDaemon{"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus"};
    BusMessage call = newMethodCall(bus, busDaemon, "GetNameOwner");
    if (call && sd_bus_message_append(call.get(), "s", name) < 0) {
        call.reset();
    }
    BusError error;
    const BusMessage reply = callMethod(bus, std::move(call), error);
    const char* owner = nullptr;
    if (!reply || sd_bus_message_read(reply.get(), "s", &owner) < 0) {
        return {};
    }
    return owner;
}

std::string nameOwnerChangedRule(const char* name) {
    return std::string("type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',"
                       "member='NameOwnerChanged',arg0='") +
           name + "'";
}

bool addMatch(sd_bus* bus, BusSlot& slot, const std::string& rule, sd_bus_message_handler_t handler, void* data) {
    sd_bus_slot* added = nullptr;
    const int result = sd_bus_add_match(bus, &added, rule.c_str(), handler, data);
    // Done on failure too: added is then null, and the slot ends up empty.
    slot.reset(added);
    return result >= 0;
}

PolledBus::PolledBus(Bus bus) : bus_(std::move(bus)), poll_(sd_bus_get_fd(bus_.get())) {
    closed_ = poll_.descriptor() < 0;
}

void PolledBus::prepareToWait() {
    if (closed_) {
        return;
    }
    sd_bus_flush(bus_.get());
    // What was read is not on the wire any more: the poll must not sleep on it.
    if (process()) {
        poll_.wake();
    }
}

void PolledBus::dispatch() {
    poll_.clear();
    process();
}

bool PolledBus::process() {
    bool handled = false;
    int result = 0;
    // sd_bus_process() handles at most one message per call and returns 0 when none is left.
    while (!closed_ && (result = sd_bus_process(bus_.get(), nullptr)) > 0) {
        handled = true;
    }
    // A closed connection counts as handled, so prepareToWait() wakes the poll and the loop can
    // notice the end.
    if (result < 0 || !sd_bus_is_open(bus_.get())) {
        closed_ = true;
        handled = true;
    }
    return handled;
}

}  // namespace platform::idle
