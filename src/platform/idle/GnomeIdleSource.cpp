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
bool sessionEnding(const BusError& error) {
    return error.is(SD_BUS_ERROR_SERVICE_UNKNOWN) || error.is(SD_BUS_ERROR_NAME_HAS_NO_OWNER) ||
           error.is(SD_BUS_ERROR_NO_REPLY) || error.is(SD_BUS_ERROR_DISCONNECTED);
}

// What arrived on the bus, handled once sd-bus has finished dispatching.
enum class Notice { IdleWatchFired, UserActiveWatchFired, InhibitorRemoved, MonitorGone };

// The user idle (reported), idle but held back by an inhibitor (not
// reported), or active and waited on.
enum class UserState { Active, HeldBack, Idle };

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
        const auto milliseconds = std::max<IdleWait::rep>(wait.count(), 1);
        idleWatch_ = addIdleWatch(static_cast<std::uint64_t>(milliseconds));
        return idleWatch_ != 0;
    }

    std::string name() const override { return "org.gnome.Mutter.IdleMonitor"; }
    int pollDescriptor() const override { return poll_.descriptor(); }

    void prepareToWait() override {
        if (!gone_) {
            sd_bus_flush(bus_.get());
            dispatch();
        }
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

    // Handles everything the bus has for us, then what it told us.
    void dispatch() {
        for (;;) {
            const int result = sd_bus_process(bus_.get(), nullptr);
            if (result < 0) {
                notices_.push_back(Notice::MonitorGone);
            }
            handleNotices();
            if (result <= 0 || gone_) {
                break;
            }
        }
        if (!gone_ && !sd_bus_is_open(bus_.get())) {
            reportGone();
        }
    }

    void handleNotices() {
        for (const Notice notice : std::exchange(notices_, {})) {
            if (gone_) {
                return;
            }
            switch (notice) {
                case Notice::IdleWatchFired: userIdle(); break;
                case Notice::UserActiveWatchFired: userActive(); break;
                case Notice::InhibitorRemoved: inhibitorRemoved(); break;
                case Notice::MonitorGone: reportGone(); break;
            }
        }
    }

    void userIdle() {
        if (state_ != UserState::Active) {
            return;
        }
        // User-active watches fire once: one for each idle period.
        userActiveWatch_ = addUserActiveWatch();
        if (gone_) {
            return;
        }
        if (idleInhibited()) {
            state_ = UserState::HeldBack;
        } else {
            state_ = UserState::Idle;
            events_.push_back(IdleEvent::Idle);
        }
    }

    void userActive() {
        userActiveWatch_ = 0;
        if (state_ == UserState::Idle) {
            events_.push_back(IdleEvent::Back);
        }
        state_ = UserState::Active;
    }

    // The user stayed idle past the wait: start now that nothing holds back.
    void inhibitorRemoved() {
        if (state_ == UserState::HeldBack && !idleInhibited()) {
            state_ = UserState::Idle;
            events_.push_back(IdleEvent::Idle);
        }
    }

    // Mutter's monitor ignores inhibitors; gnome-session keeps them. A
    // session without gnome-session has none.
    bool idleInhibited() {
        BusMessage call = newMethodCall(bus_.get(), kSessionManager, "IsInhibited");
        if (call && sd_bus_message_append(call.get(), "u", kInhibitIdle) < 0) {
            call.reset();
        }
        BusError error;
        const BusMessage reply = callMethod(bus_.get(), std::move(call), error);
        int inhibited = 0;
        if (!reply || sd_bus_message_read(reply.get(), "b", &inhibited) < 0) {
            if (!sessionEnding(error)) {
                std::fprintf(stderr, "fulmeno: cannot ask gnome-session about inhibitors: %s\n",
                             error.describe(EINVAL).c_str());
            }
            return false;
        }
        return inhibited != 0;
    }

    std::uint32_t addIdleWatch(std::uint64_t milliseconds) {
        BusMessage call = newMethodCall(bus_.get(), kIdleMonitor, "AddIdleWatch");
        if (call && sd_bus_message_append(call.get(), "t", milliseconds) < 0) {
            call.reset();
        }
        return addWatch("AddIdleWatch", std::move(call));
    }

    std::uint32_t addUserActiveWatch() {
        return addWatch("AddUserActiveWatch", newMethodCall(bus_.get(), kIdleMonitor, "AddUserActiveWatch"));
    }

    // The new watch's id; 0 (and gone) when the monitor did not answer.
    std::uint32_t addWatch(const char* method, BusMessage call) {
        BusError error;
        const BusMessage reply = callMethod(bus_.get(), std::move(call), error);
        std::uint32_t id = 0;
        if (!reply || sd_bus_message_read(reply.get(), "u", &id) < 0 || id == 0) {
            if (!sessionEnding(error) && sd_bus_is_open(bus_.get())) {
                std::fprintf(stderr, "fulmeno: GNOME's idle monitor refused %s: %s\n", method,
                             error.describe(EINVAL).c_str());
            }
            reportGone();
            return 0;
        }
        return id;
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

    static int onWatchFired(sd_bus_message* message, void* data, sd_bus_error*) {
        auto& self = *static_cast<GnomeIdleSource*>(data);
        std::uint32_t id = 0;
        if (!self.fromMonitor(message) || sd_bus_message_read(message, "u", &id) < 0) {
            return 0;
        }
        if (id != 0 && id == self.idleWatch_) {
            self.notices_.push_back(Notice::IdleWatchFired);
        } else if (id != 0 && id == self.userActiveWatch_) {
            self.notices_.push_back(Notice::UserActiveWatchFired);
        }
        return 0;
    }

    static int onMonitorOwnerChanged(sd_bus_message* message, void* data, sd_bus_error*) {
        auto& self = *static_cast<GnomeIdleSource*>(data);
        const char* name = nullptr;
        const char* oldOwner = nullptr;
        const char* newOwner = nullptr;
        if (sd_bus_message_read(message, "sss", &name, &oldOwner, &newOwner) >= 0 &&
            self.monitorOwner_ != newOwner) {
            self.notices_.push_back(Notice::MonitorGone);
        }
        return 0;
    }

    static int onInhibitorRemoved(sd_bus_message*, void* data, sd_bus_error*) {
        static_cast<GnomeIdleSource*>(data)->notices_.push_back(Notice::InhibitorRemoved);
        return 0;
    }

    Bus bus_;
    const std::string monitorOwner_;
    WakeableDescriptor poll_;
    BusSlot watchFired_;
    BusSlot ownerChanged_;
    BusSlot inhibitorRemoved_;
    std::uint32_t idleWatch_ = 0;
    std::uint32_t userActiveWatch_ = 0;
    UserState state_ = UserState::Active;
    std::vector<Notice> notices_;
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
