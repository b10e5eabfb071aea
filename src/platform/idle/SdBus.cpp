#include "platform/idle/SdBus.h"

#include <cstring>

namespace platform::idle {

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
    sd_bus_message_set_auto_start(call, 0);
    return owned;
}

BusMessage callMethod(sd_bus* bus, BusMessage call, BusError& error) {
    if (!call) {
        sd_bus_error_set_errno(error.get(), ENOMEM);
        return nullptr;
    }
    sd_bus_message* reply = nullptr;
    if (sd_bus_call(bus, call.get(), 0, error.get(), &reply) < 0) {
        return nullptr;
    }
    return BusMessage(reply);
}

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

}  // namespace platform::idle
