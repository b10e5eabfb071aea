#include "platform/idle/X11IdleSource.h"

#include <xcb/sync.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace platform::idle {

namespace {

struct Disconnector {
    void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};
using Connection = std::unique_ptr<xcb_connection_t, Disconnector>;

struct Freer {
    void operator()(void* reply) const { std::free(reply); }
};
template <typename T>
using Reply = std::unique_ptr<T, Freer>;

std::optional<xcb_sync_counter_t> idleTimeCounter(xcb_connection_t* connection) {
    const Reply<xcb_sync_list_system_counters_reply_t> reply(
        xcb_sync_list_system_counters_reply(connection, xcb_sync_list_system_counters(connection), nullptr));
    if (!reply)
        return std::nullopt;
    for (auto counters = xcb_sync_list_system_counters_counters_iterator(reply.get()); counters.rem;
         xcb_sync_systemcounter_next(&counters)) {
        const xcb_sync_systemcounter_t* const counter = counters.data;
        const char* const name = xcb_sync_systemcounter_name(counter);
        const int length = xcb_sync_systemcounter_name_length(counter);
        if (length == 8 && std::memcmp(name, "IDLETIME", 8) == 0)
            return counter->counter;
    }
    return std::nullopt;
}

xcb_sync_int64_t int64Of(int64_t value) {
    return {static_cast<int32_t>(value >> 32), static_cast<uint32_t>(value & 0xffffffffu)};
}

int64_t valueOf(const xcb_sync_int64_t& value) {
    return (static_cast<int64_t>(value.hi) << 32) | value.lo;
}

class X11IdleSource : public IdleSource {
public:
    X11IdleSource(Connection connected, xcb_sync_counter_t idleTime, uint8_t firstSyncEvent, IdleWait wait)
        : connection(std::move(connected)), firstSyncEvent(firstSyncEvent) {
        // The user idle for the wait: the counter climbs through it. Back:
        // any key or motion sets it to 0, below the wait.
        idleAlarm = createAlarm(idleTime, wait.count(), XCB_SYNC_TESTTYPE_POSITIVE_TRANSITION);
        backAlarm = createAlarm(idleTime, wait.count() - 1, XCB_SYNC_TESTTYPE_NEGATIVE_TRANSITION);
        // Idle for longer already (the launcher started in an idle session).
        const Reply<xcb_sync_query_counter_reply_t> now(
            xcb_sync_query_counter_reply(connection.get(), xcb_sync_query_counter(connection.get(), idleTime), nullptr));
        if (now && valueOf(now->counter_value) >= wait.count())
            events.push_back(IdleEvent::Idle);
        xcb_flush(connection.get());
    }

    ~X11IdleSource() override {
        if (xcb_connection_has_error(connection.get()))
            return;
        xcb_sync_destroy_alarm(connection.get(), idleAlarm);
        xcb_sync_destroy_alarm(connection.get(), backAlarm);
        xcb_flush(connection.get());
    }

    std::string name() const override { return "the X server's IDLETIME"; }

    int pollDescriptor() const override { return xcb_get_file_descriptor(connection.get()); }

    void prepareToWait() override { xcb_flush(connection.get()); }

    std::vector<IdleEvent> readEvents() override {
        while (xcb_generic_event_t* const event = xcb_poll_for_event(connection.get())) {
            take(*event);
            std::free(event);
        }
        if (xcb_connection_has_error(connection.get()))
            events.push_back(IdleEvent::Gone);
        std::vector<IdleEvent> arrived;
        arrived.swap(events);
        return arrived;
    }

private:
    xcb_sync_alarm_t createAlarm(xcb_sync_counter_t counter, int64_t value, uint32_t testType) {
        const xcb_sync_alarm_t alarm = xcb_generate_id(connection.get());
        const xcb_sync_int64_t threshold = int64Of(value);
        // The order of the value list follows the bits of the mask.
        const uint32_t values[] = {counter,
                                   XCB_SYNC_VALUETYPE_ABSOLUTE,
                                   static_cast<uint32_t>(threshold.hi),
                                   threshold.lo,
                                   testType,
                                   0,
                                   0,
                                   1};
        xcb_sync_create_alarm(connection.get(), alarm,
                              XCB_SYNC_CA_COUNTER | XCB_SYNC_CA_VALUE_TYPE | XCB_SYNC_CA_VALUE |
                                  XCB_SYNC_CA_TEST_TYPE | XCB_SYNC_CA_DELTA | XCB_SYNC_CA_EVENTS,
                              values);
        return alarm;
    }

    void take(const xcb_generic_event_t& event) {
        if ((event.response_type & 0x7f) != firstSyncEvent + XCB_SYNC_ALARM_NOTIFY)
            return;
        const auto& notice = reinterpret_cast<const xcb_sync_alarm_notify_event_t&>(event);
        if (notice.alarm == idleAlarm)
            events.push_back(IdleEvent::Idle);
        else if (notice.alarm == backAlarm)
            events.push_back(IdleEvent::Back);
    }

    Connection connection;
    const uint8_t firstSyncEvent;
    xcb_sync_alarm_t idleAlarm = 0;
    xcb_sync_alarm_t backAlarm = 0;
    std::vector<IdleEvent> events;
};

}  // namespace

std::unique_ptr<IdleSource> openX11IdleSource(IdleWait wait, std::string& missing) {
    if (std::getenv("DISPLAY") == nullptr) {
        missing = "no X server";
        return nullptr;
    }
    Connection connection(xcb_connect(nullptr, nullptr));
    if (xcb_connection_has_error(connection.get())) {
        missing = "no X server";
        return nullptr;
    }
    const xcb_query_extension_reply_t* const sync = xcb_get_extension_data(connection.get(), &xcb_sync_id);
    const Reply<xcb_sync_initialize_reply_t> version(xcb_sync_initialize_reply(
        connection.get(), xcb_sync_initialize(connection.get(), XCB_SYNC_MAJOR_VERSION, XCB_SYNC_MINOR_VERSION),
        nullptr));
    const std::optional<xcb_sync_counter_t> idleTime =
        sync && sync->present && version ? idleTimeCounter(connection.get()) : std::nullopt;
    if (!idleTime) {
        missing = "no IDLETIME counter on the X server";
        return nullptr;
    }
    return std::make_unique<X11IdleSource>(std::move(connection), *idleTime, sync->first_event, wait);
}

}  // namespace platform::idle
