#include "platform/idle/X11IdleSource.h"

#include <xcb/screensaver.h>
#include <xcb/sync.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "platform/idle/WakeableDescriptor.h"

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

// The list is read by hand: libxcb 1.15 steps through it at the wrong
// offsets. Each entry: counter (4 bytes), resolution (8), name length (2),
// the name, padded to a multiple of 4.
std::optional<xcb_sync_counter_t> idleTimeCounter(xcb_connection_t* connection) {
    const Reply<xcb_sync_list_system_counters_reply_t> reply(
        xcb_sync_list_system_counters_reply(connection, xcb_sync_list_system_counters(connection), nullptr));
    if (!reply)
        return std::nullopt;
    const auto* const start = reinterpret_cast<const uint8_t*>(reply.get() + 1);
    const std::size_t size = reply->length * 4u;
    std::size_t offset = 0;
    for (uint32_t entry = 0; entry < reply->counters_len && offset + 14 <= size; ++entry) {
        uint32_t counter = 0;
        uint16_t nameLength = 0;
        std::memcpy(&counter, start + offset, sizeof counter);
        std::memcpy(&nameLength, start + offset + 12, sizeof nameLength);
        if (offset + 14 + nameLength > size)
            break;
        if (std::string(reinterpret_cast<const char*>(start + offset + 14), nameLength) == "IDLETIME")
            return counter;
        offset += (14 + nameLength + 3) & ~std::size_t(3);
    }
    return std::nullopt;
}

xcb_sync_int64_t int64Of(int64_t value) {
    return {static_cast<int32_t>(value >> 32), static_cast<uint32_t>(value & 0xffffffffu)};
}

// The saver's own start (its grabs, its pointer warp) sets the counter to 0
// as a key does, several times within its first second. So once the saver
// starts, the first fall of the counter is taken for that start, and back
// means a fall (after a pause of the input) this long after it. Input in
// the saver's first seconds is missed; the next ends it. While idle with no
// saver (a stay-awake request holds it back) any input is the user's.
constexpr uint32_t settleMilliseconds = 2000;
constexpr int64_t pauseMilliseconds = 100;

// The X server's own screensaver timer as the core protocol sets it.
struct ServerTimer {
    int16_t timeout = 0;  // seconds; 0: off
    int16_t interval = 0;
    uint8_t preferBlanking = XCB_BLANKING_DEFAULT;
    uint8_t allowExposures = XCB_EXPOSURES_DEFAULT;
};

// The server's timer runs out at the wait, unless an application stops it
// (XScreenSaverSuspend, `xset s off`) or resets it (XResetScreenSaver), and
// then it does nothing of its own: no blanking, no pattern over the saver.
ServerTimer timerOfWait(IdleWait wait) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(wait).count();
    ServerTimer timer;
    timer.timeout = static_cast<int16_t>(std::clamp<decltype(seconds)>(seconds, 1, INT16_MAX));
    timer.preferBlanking = XCB_BLANKING_NOT_PREFERRED;
    timer.allowExposures = XCB_EXPOSURES_NOT_ALLOWED;
    return timer;
}

class X11IdleSource : public IdleSource {
public:
    X11IdleSource(Connection connected, xcb_sync_counter_t idleTime, uint8_t firstSyncEvent,
                  std::optional<uint8_t> firstSaverEvent, IdleWait wait)
        : connection(std::move(connected)), idleTime(idleTime), firstSyncEvent(firstSyncEvent),
          firstSaverEvent(firstSaverEvent), wait(wait), wakeable(xcb_get_file_descriptor(connection.get())) {
        // The user idle for the wait: the counter climbs through it. Any
        // key or motion sets it to 0: it falls through the lower values.
        idleAlarm = createAlarm(wait.count(), XCB_SYNC_TESTTYPE_POSITIVE_TRANSITION);
        dropAlarm = createAlarm(wait.count() - 1, XCB_SYNC_TESTTYPE_NEGATIVE_TRANSITION);
        backAlarm = createAlarm(pauseMilliseconds, XCB_SYNC_TESTTYPE_NEGATIVE_TRANSITION);
        xcb_flush(connection.get());
    }

    ~X11IdleSource() override {
        if (xcb_connection_has_error(connection.get()))
            return;
        for (const xcb_sync_alarm_t alarm : {idleAlarm, dropAlarm, backAlarm})
            xcb_sync_destroy_alarm(connection.get(), alarm);
        giveTimerBack();
        xcb_flush(connection.get());
    }

    std::string name() const override { return "the X server's IDLETIME"; }

    void saverStarting() override {
        if (phase != Phase::Active)
            phase = Phase::Starting;
    }

    int pollDescriptor() const override {
        return wakeable.descriptor() >= 0 ? wakeable.descriptor() : xcb_get_file_descriptor(connection.get());
    }

    // Replies waited for read the events that came before them off the
    // wire: those are taken here, and the poll woken for them.
    void prepareToWait() override {
        if (!timerFollowed)
            followServerTimer();
        xcb_flush(connection.get());
        while (xcb_generic_event_t* const event = xcb_poll_for_queued_event(connection.get())) {
            take(*event);
            std::free(event);
        }
        if (!events.empty())
            wakeable.wake();
    }

    std::vector<IdleEvent> readEvents() override {
        wakeable.clear();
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
    enum class Phase { Active, Idle, Starting, Running };

    xcb_sync_alarm_t createAlarm(int64_t value, uint32_t testType) {
        const xcb_sync_alarm_t alarm = xcb_generate_id(connection.get());
        const xcb_sync_int64_t threshold = int64Of(value);
        // The order of the value list follows the bits of the mask.
        const uint32_t values[] = {idleTime,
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

    xcb_window_t root() const { return xcb_setup_roots_iterator(xcb_get_setup(connection.get())).data->root; }

    // The server's screensaver timer becomes the wait (the user's own is
    // given back at the end); its notices then tell whether an application
    // held it back. Without the extension the idle time alone decides.
    void followServerTimer() {
        timerFollowed = true;
        if (!firstSaverEvent) {
            serverTimerRanOut = true;
        } else {
            xcb_screensaver_select_input(connection.get(), root(), XCB_SCREENSAVER_EVENT_NOTIFY_MASK);
            usersTimer = serverTimer();
            const ServerTimer ours = timerOfWait(wait);
            xcb_set_screen_saver(connection.get(), ours.timeout, ours.interval, ours.preferBlanking,
                                 ours.allowExposures);
            const Reply<xcb_screensaver_query_info_reply_t> info(xcb_screensaver_query_info_reply(
                connection.get(), xcb_screensaver_query_info(connection.get(), root()), nullptr));
            serverTimerRanOut = info && info->state == XCB_SCREENSAVER_STATE_ON;
        }
        // A session idle for longer already (no transition to come).
        becomeIdleIfDue();
    }

    std::optional<ServerTimer> serverTimer() {
        const Reply<xcb_get_screen_saver_reply_t> reply(
            xcb_get_screen_saver_reply(connection.get(), xcb_get_screen_saver(connection.get()), nullptr));
        if (!reply)
            return std::nullopt;
        return ServerTimer{static_cast<int16_t>(reply->timeout), static_cast<int16_t>(reply->interval),
                           reply->prefer_blanking, reply->allow_exposures};
    }

    // The user's settings again, unless someone set another wait meanwhile.
    void giveTimerBack() {
        const std::optional<ServerTimer> now = serverTimer();
        if (!usersTimer || !now || now->timeout != timerOfWait(wait).timeout)
            return;
        xcb_set_screen_saver(connection.get(), usersTimer->timeout, usersTimer->interval, usersTimer->preferBlanking,
                             usersTimer->allowExposures);
        // A reply, so the server has taken it before we close: another
        // client asking right after our end must see the user's settings.
        serverTimer();
    }

    // The counter now; the wait (taken for idle) when it cannot be read.
    int64_t idleNow() {
        const Reply<xcb_sync_query_counter_reply_t> now(xcb_sync_query_counter_reply(
            connection.get(), xcb_sync_query_counter(connection.get(), idleTime), nullptr));
        if (!now)
            return wait.count();
        return (static_cast<int64_t>(now->counter_value.hi) << 32) | now->counter_value.lo;
    }

    // Idle for the wait, and the server's timer ran out too: nothing held
    // it back.
    void becomeIdleIfDue() {
        if (phase != Phase::Active || !serverTimerRanOut || idleNow() < wait.count())
            return;
        events.push_back(IdleEvent::Idle);
        phase = Phase::Idle;
    }

    void takeSaverNotice(const xcb_screensaver_notify_event_t& notice) {
        if (notice.state == XCB_SCREENSAVER_STATE_OFF) {
            serverTimerRanOut = false;
        } else if (notice.state == XCB_SCREENSAVER_STATE_ON) {
            serverTimerRanOut = true;
            becomeIdleIfDue();
        }
    }

    // The server may also notify an alarm as it is created: each notice is
    // taken only in the phase it belongs to, and an idle one only when the
    // counter says so.
    void take(const xcb_generic_event_t& event) {
        const uint8_t type = event.response_type & 0x7f;
        if (firstSaverEvent && type == *firstSaverEvent + XCB_SCREENSAVER_NOTIFY) {
            takeSaverNotice(reinterpret_cast<const xcb_screensaver_notify_event_t&>(event));
            return;
        }
        if (type != firstSyncEvent + XCB_SYNC_ALARM_NOTIFY)
            return;
        const auto& notice = reinterpret_cast<const xcb_sync_alarm_notify_event_t&>(event);
        if (phase == Phase::Active && notice.alarm == idleAlarm) {
            becomeIdleIfDue();
        } else if (phase == Phase::Starting && notice.alarm == dropAlarm) {
            phase = Phase::Running;
            dropTime = notice.timestamp;
        } else if (notice.alarm == backAlarm &&
                   (phase == Phase::Idle ||
                    (phase == Phase::Running && notice.timestamp - dropTime >= settleMilliseconds))) {
            events.push_back(IdleEvent::Back);
            phase = Phase::Active;
        }
    }

    Connection connection;
    const xcb_sync_counter_t idleTime;
    const uint8_t firstSyncEvent;
    const std::optional<uint8_t> firstSaverEvent;
    const IdleWait wait;
    WakeableDescriptor wakeable;
    xcb_sync_alarm_t idleAlarm = 0;
    xcb_sync_alarm_t dropAlarm = 0;
    xcb_sync_alarm_t backAlarm = 0;
    Phase phase = Phase::Active;
    xcb_timestamp_t dropTime = 0;
    bool timerFollowed = false;
    bool serverTimerRanOut = false;
    std::optional<ServerTimer> usersTimer;
    std::vector<IdleEvent> events;
};

// The first event of MIT-SCREEN-SAVER, where the server has it.
std::optional<uint8_t> screensaverEvents(xcb_connection_t* connection) {
    const xcb_query_extension_reply_t* const extension = xcb_get_extension_data(connection, &xcb_screensaver_id);
    if (!extension || !extension->present)
        return std::nullopt;
    return extension->first_event;
}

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
    const std::optional<uint8_t> firstSaverEvent = screensaverEvents(connection.get());
    return std::make_unique<X11IdleSource>(std::move(connection), *idleTime, sync->first_event, firstSaverEvent,
                                           wait);
}

}  // namespace platform::idle
