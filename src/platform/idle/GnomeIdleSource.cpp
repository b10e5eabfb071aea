#include "platform/idle/GnomeIdleSource.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <utility>

#include "platform/idle/SdBus.h"
#include "platform/idle/WakeableDescriptor.h"

namespace platform::idle {
namespace {

constexpr BusObject kIdleMonitor{"org.gnome.Mutter.IdleMonitor", "/org/gnome/Mutter/IdleMonitor/Core",
                                 "org.gnome.Mutter.IdleMonitor"};
constexpr BusObject kSessionManager{"org.gnome.SessionManager", "/org/gnome/SessionManager",
                                    "org.gnome.SessionManager"};
constexpr BusObject kBusDaemon{"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus"};
// gnome-session's inhibitor flag for "do not treat the session as idle".
constexpr std::uint32_t kInhibitIdle = 8;

constexpr char kWatchFiredRule[] =
    "type='signal',interface='org.gnome.Mutter.IdleMonitor',member='WatchFired',"
    "path='/org/gnome/Mutter/IdleMonitor/Core'";
constexpr char kMonitorOwnerRule[] =
    "type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',"
    "member='NameOwnerChanged',arg0='org.gnome.Mutter.IdleMonitor'";
constexpr char kInhibitorRemovedRule[] =
    "type='signal',interface='org.gnome.SessionManager',member='InhibitorRemoved',"
    "path='/org/gnome/SessionManager'";

// Errors that only say the session is ending under us: no news for the user.
bool sessionEnding(const sd_bus_error* error) {
    return sd_bus_error_has_names(error, SD_BUS_ERROR_SERVICE_UNKNOWN, SD_BUS_ERROR_NAME_HAS_NO_OWNER,
                                  SD_BUS_ERROR_NO_REPLY, SD_BUS_ERROR_DISCONNECTED);
}

// Where the user is: active and waited on; idle, with gnome-session asked
// about inhibitors; idle but held back by one; idle and reported.
enum class UserState { Active, Asking, HeldBack, Idle };

// Nothing here waits for a reply: the calls made while the user comes and
// goes are answered through sd_bus_process, so readEvents() never blocks.
class GnomeIdleSource final : public IdleSource {
public:
    GnomeIdleSource(Bus bus, std::string monitorOwner)
        : bus_(std::move(bus)), monitorOwner_(std::move(monitorOwner)), poll_(sd_bus_get_fd(bus_.get())) {}

    ~GnomeIdleSource() override {
        removeWatch(idleWatch_);
        removeWatch(userActiveWatch_);
    }

    bool start(IdleWait wait) {
        if (poll_.descriptor() < 0 || !match(watchFired_, kWatchFiredRule, &onWatchFired) ||
            !match(ownerChanged_, kMonitorOwnerRule, &onMonitorOwnerChanged) ||
            !match(inhibitorRemoved_, kInhibitorRemovedRule, &onInhibitorRemoved)) {
            return false;
        }
        // The monitor takes whole milliseconds and reads 0 as "when active".
        waitMilliseconds_ = static_cast<std::uint64_t>(std::max<IdleWait::rep>(wait.count(), 1));
        idleWatch_ = addIdleWatch(waitMilliseconds_);
        return idleWatch_ != 0;
    }

    std::string name() const override { return "org.gnome.Mutter.IdleMonitor"; }
    int pollDescriptor() const override { return poll_.descriptor(); }

    void prepareToWait() override {
        if (!gone_) {
            sd_bus_flush(bus_.get());
            dispatch();
        }
        // What dispatch() read is not on the wire any more: wake the poll.
        if (!events_.empty()) {
            poll_.wake();
        }
    }

    std::vector<IdleEvent> readEvents() override {
        poll_.clear();
        if (!gone_) {
            dispatch();
        }
        return std::exchange(events_, {});
    }

private:
    bool match(BusSlot& slot, const char* rule, sd_bus_message_handler_t handler) {
        sd_bus_slot* added = nullptr;
        const int result = sd_bus_add_match(bus_.get(), &added, rule, handler, this);
        slot.reset(added);
        return result >= 0;
    }

    // Runs the handlers of everything the bus has read or can read now.
    void dispatch() {
        int result = 0;
        while (!gone_ && (result = sd_bus_process(bus_.get(), nullptr)) > 0) {
        }
        if (result < 0 || !sd_bus_is_open(bus_.get())) {
            reportGone();
        }
    }

    std::uint32_t addIdleWatch(std::uint64_t milliseconds) {
        BusMessage call = newMethodCall(bus_.get(), kIdleMonitor, "AddIdleWatch");
        if (call && sd_bus_message_append(call.get(), "t", milliseconds) < 0) {
            call.reset();
        }
        BusError error;
        const BusMessage reply = callMethod(bus_.get(), std::move(call), error);
        std::uint32_t id = 0;
        if (!reply || sd_bus_message_read(reply.get(), "u", &id) < 0) {
            if (!sessionEnding(error.get())) {
                std::fprintf(stderr, "fulmeno: GNOME's idle monitor refused a watch: %s\n",
                             error.describe(EINVAL).c_str());
            }
            return 0;
        }
        return id;
    }

    void userIdle() {
        if (state_ != UserState::Active) {
            return;
        }
        state_ = UserState::Asking;
        // User-active watches fire once: one for each idle period.
        if (!userActiveArmed_) {
            userActiveCall_ = callMethodAsync(bus_.get(),
                                              newMethodCall(bus_.get(), kIdleMonitor, "AddUserActiveWatch"),
                                              &onUserActiveWatchAdded, this);
            if (!userActiveCall_) {
                reportGone();
                return;
            }
            userActiveArmed_ = true;
        }
        askInhibited();
    }

    void userActive() {
        userActiveWatch_ = 0;
        userActiveArmed_ = false;
        // Answers for the idle period that ended.
        inhibitedCall_.reset();
        idletimeCall_.reset();
        if (state_ == UserState::Idle) {
            events_.push_back(IdleEvent::Back);
        }
        state_ = UserState::Active;
    }

    // Mutter's monitor ignores inhibitors; gnome-session keeps them.
    void askInhibited() {
        BusMessage call = newMethodCall(bus_.get(), kSessionManager, "IsInhibited");
        if (call && sd_bus_message_append(call.get(), "u", kInhibitIdle) < 0) {
            call.reset();
        }
        inhibitedCall_ = callMethodAsync(bus_.get(), std::move(call), &onInhibitedAnswer, this);
        if (!inhibitedCall_) {
            answered(false);
        }
    }

    void answered(bool inhibited) {
        if (state_ != UserState::Asking && state_ != UserState::HeldBack) {
            return;
        }
        if (inhibited) {
            state_ = UserState::HeldBack;
            return;
        }
        state_ = UserState::Idle;
        events_.push_back(IdleEvent::Idle);
    }

    // Mutter counts the idle time afresh when an inhibitor goes: then its
    // idle watch fires again after the wait. Where it kept counting, the user
    // has been idle long enough: start if nothing else holds back.
    void inhibitorRemoved() {
        if (state_ != UserState::HeldBack) {
            return;
        }
        idletimeCall_ = callMethodAsync(bus_.get(), newMethodCall(bus_.get(), kIdleMonitor, "GetIdletime"),
                                        &onIdletime, this);
        if (!idletimeCall_) {
            askInhibited();
        }
    }

    void idletimeKnown(std::uint64_t milliseconds) {
        if (state_ != UserState::HeldBack) {
            return;
        }
        if (milliseconds < waitMilliseconds_) {
            state_ = UserState::Active;
        } else {
            askInhibited();
        }
    }

    void removeWatch(std::uint32_t id) {
        if (id == 0 || gone_) {
            return;
        }
        BusMessage call = newMethodCall(bus_.get(), kIdleMonitor, "RemoveWatch");
        if (call && sd_bus_message_append(call.get(), "u", id) >= 0) {
            sendWithoutReply(bus_.get(), std::move(call));
        }
    }

    void reportGone() {
        if (!gone_) {
            gone_ = true;
            events_.push_back(IdleEvent::Gone);
        }
    }

    bool fromMonitor(sd_bus_message* message) const {
        const char* sender = sd_bus_message_get_sender(message);
        return sender && monitorOwner_ == sender;
    }

    static GnomeIdleSource& self(void* data) { return *static_cast<GnomeIdleSource*>(data); }

    static int onWatchFired(sd_bus_message* message, void* data, sd_bus_error*) {
        GnomeIdleSource& source = self(data);
        std::uint32_t id = 0;
        if (!source.fromMonitor(message) || sd_bus_message_read(message, "u", &id) < 0 || id == 0) {
            return 0;
        }
        if (id == source.idleWatch_) {
            source.userIdle();
        } else if (id == source.userActiveWatch_) {
            source.userActive();
        }
        return 0;
    }

    // The reply comes before any WatchFired of the new watch: one sender,
    // one order.
    static int onUserActiveWatchAdded(sd_bus_message* reply, void* data, sd_bus_error*) {
        GnomeIdleSource& source = self(data);
        std::uint32_t id = 0;
        if (sd_bus_message_is_method_error(reply, nullptr) || sd_bus_message_read(reply, "u", &id) < 0) {
            const sd_bus_error* error = sd_bus_message_get_error(reply);
            if (error && !sessionEnding(error)) {
                std::fprintf(stderr, "fulmeno: GNOME's idle monitor refused a watch: %s\n",
                             error->message ? error->message : error->name);
            }
            source.reportGone();
            return 0;
        }
        source.userActiveWatch_ = id;
        return 0;
    }

    // A session without gnome-session has no inhibitors: any error is "no".
    static int onInhibitedAnswer(sd_bus_message* reply, void* data, sd_bus_error*) {
        int inhibited = 0;
        if (sd_bus_message_is_method_error(reply, nullptr) || sd_bus_message_read(reply, "b", &inhibited) < 0) {
            inhibited = 0;
        }
        self(data).answered(inhibited != 0);
        return 0;
    }

    static int onIdletime(sd_bus_message* reply, void* data, sd_bus_error*) {
        std::uint64_t milliseconds = 0;
        if (sd_bus_message_is_method_error(reply, nullptr) || sd_bus_message_read(reply, "t", &milliseconds) < 0) {
            self(data).askInhibited();
            return 0;
        }
        self(data).idletimeKnown(milliseconds);
        return 0;
    }

    static int onMonitorOwnerChanged(sd_bus_message* message, void* data, sd_bus_error*) {
        const char* name = nullptr;
        const char* oldOwner = nullptr;
        const char* newOwner = nullptr;
        if (sd_bus_message_read(message, "sss", &name, &oldOwner, &newOwner) >= 0 &&
            self(data).monitorOwner_ != newOwner) {
            self(data).reportGone();
        }
        return 0;
    }

    static int onInhibitorRemoved(sd_bus_message*, void* data, sd_bus_error*) {
        self(data).inhibitorRemoved();
        return 0;
    }

    Bus bus_;
    const std::string monitorOwner_;
    WakeableDescriptor poll_;
    BusSlot watchFired_;
    BusSlot ownerChanged_;
    BusSlot inhibitorRemoved_;
    BusSlot userActiveCall_;
    BusSlot inhibitedCall_;
    BusSlot idletimeCall_;
    std::uint64_t waitMilliseconds_ = 0;
    std::uint32_t idleWatch_ = 0;
    std::uint32_t userActiveWatch_ = 0;
    bool userActiveArmed_ = false;
    UserState state_ = UserState::Active;
    std::vector<IdleEvent> events_;
    bool gone_ = false;
};

// The unique name that owns the monitor now; empty when none does.
std::string monitorOwner(sd_bus* bus) {
    BusMessage call = newMethodCall(bus, kBusDaemon, "GetNameOwner");
    if (call && sd_bus_message_append(call.get(), "s", kIdleMonitor.name) < 0) {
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

}  // namespace

std::unique_ptr<IdleSource> openGnomeIdleSource(IdleWait wait) {
    sd_bus* opened = nullptr;
    if (sd_bus_open_user(&opened) < 0) {
        return nullptr;
    }
    Bus bus(opened);
    std::string owner = monitorOwner(bus.get());
    if (owner.empty()) {
        return nullptr;
    }
    auto source = std::make_unique<GnomeIdleSource>(std::move(bus), std::move(owner));
    if (!source->start(wait)) {
        return nullptr;
    }
    return source;
}

}  // namespace platform::idle
