#include "platform/idle/GnomeIdleSource.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <utility>

#include "platform/idle/SdBus.h"

namespace platform::idle {
namespace {

constexpr BusObject kIdleMonitor{"org.gnome.Mutter.IdleMonitor", "/org/gnome/Mutter/IdleMonitor/Core",
                                 "org.gnome.Mutter.IdleMonitor"};

constexpr char kWatchFiredRule[] =
    "type='signal',interface='org.gnome.Mutter.IdleMonitor',member='WatchFired',"
    "path='/org/gnome/Mutter/IdleMonitor/Core'";

// Errors that only say the session is ending under us: no news for the user.
bool sessionEnding(const sd_bus_error* error) {
    return sd_bus_error_has_names(error, SD_BUS_ERROR_SERVICE_UNKNOWN, SD_BUS_ERROR_NAME_HAS_NO_OWNER,
                                  SD_BUS_ERROR_NO_REPLY, SD_BUS_ERROR_DISCONNECTED);
}

void reportRefusedWatch(const sd_bus_error* error) {
    if (error && !sessionEnding(error)) {
        std::fprintf(stderr, "fulmeno: GNOME's idle monitor refused a watch: %s\n",
                     error->message ? error->message : error->name);
    }
}

// The monitor's watches: one for the wait, always there, and one for the
// user's return, added at each idle period (it fires once). Whoever owns the
// monitor's name is followed: GNOME Shell restarted on Xorg (Alt+F2 r) keeps
// the session bus. Stay-awake requests are other sources' business (on
// GNOME 43 Mutter also holds its watches while gnome-session's inhibitor is
// held, and counts afresh when it goes; other versions need not).
// Nothing waits for a reply but the first watch, so readEvents() never
// blocks.
class GnomeIdleSource final : public IdleSource {
public:
    GnomeIdleSource(Bus bus, std::string monitorOwner, IdleWait wait)
        : bus_(std::move(bus)), monitorOwner_(std::move(monitorOwner)),
          // The monitor takes whole milliseconds and reads 0 as "when active".
          waitMilliseconds_(static_cast<std::uint64_t>(std::max<IdleWait::rep>(wait.count(), 1))) {}

    ~GnomeIdleSource() override {
        removeWatch(idleWatch_);
        removeWatch(userActiveWatch_);
    }

    bool start() {
        if (bus_.closed() || !addMatch(bus_.get(), watchFired_, kWatchFiredRule, &onWatchFired, this) ||
            !addMatch(bus_.get(), ownerChanged_, nameOwnerChangedRule(kIdleMonitor.name), &onMonitorOwnerChanged,
                      this)) {
            return false;
        }
        BusError error;
        const BusMessage reply = callMethod(bus_.get(), idleWatchCall(), error);
        if (!reply || sd_bus_message_read(reply.get(), "u", &idleWatch_) < 0) {
            reportRefusedWatch(error.get());
            return false;
        }
        return idleWatch_ != 0;
    }

    std::string name() const override { return kIdleMonitor.name; }
    int pollDescriptor() const override { return bus_.descriptor(); }

    void prepareToWait() override {
        bus_.prepareToWait();
        reportIfClosed();
    }

    std::vector<IdleEvent> readEvents() override {
        bus_.dispatch();
        reportIfClosed();
        return std::exchange(events_, {});
    }

private:
    BusMessage idleWatchCall() {
        BusMessage call = newMethodCall(bus_.get(), kIdleMonitor, "AddIdleWatch");
        if (call && sd_bus_message_append(call.get(), "t", waitMilliseconds_) < 0) {
            call.reset();
        }
        return call;
    }

    void userIdle() {
        if (idle_) {
            return;
        }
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
        idle_ = true;
        events_.push_back(IdleEvent::Idle);
    }

    void userActive() {
        userActiveWatch_ = 0;
        userActiveArmed_ = false;
        if (idle_) {
            events_.push_back(IdleEvent::Back);
        }
        idle_ = false;
    }

    // The old monitor's watches went with it; without one the user counts
    // as back, as nobody can say otherwise.
    void followMonitor(const char* newOwner) {
        userActive();
        idleWatch_ = 0;
        userActiveCall_.reset();
        idleWatchCall_.reset();
        monitorOwner_ = newOwner;
        if (monitorOwner_.empty()) {
            return;
        }
        idleWatchCall_ = callMethodAsync(bus_.get(), idleWatchCall(), &onIdleWatchAdded, this);
        if (!idleWatchCall_) {
            reportGone();
        }
    }

    void removeWatch(std::uint32_t id) {
        if (id == 0 || bus_.closed() || monitorOwner_.empty()) {
            return;
        }
        BusMessage call = newMethodCall(bus_.get(), kIdleMonitor, "RemoveWatch");
        if (call && sd_bus_message_append(call.get(), "u", id) >= 0) {
            sendWithoutReply(bus_.get(), std::move(call));
        }
    }

    void reportIfClosed() {
        if (bus_.closed()) {
            reportGone();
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

    // A watch's id from its reply; 0 (and the error told) when refused.
    static std::uint32_t watchId(sd_bus_message* reply) {
        std::uint32_t id = 0;
        if (sd_bus_message_is_method_error(reply, nullptr) || sd_bus_message_read(reply, "u", &id) < 0) {
            reportRefusedWatch(sd_bus_message_get_error(reply));
            return 0;
        }
        return id;
    }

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

    // A reply comes before any WatchFired of its watch: one sender, one order.
    static int onUserActiveWatchAdded(sd_bus_message* reply, void* data, sd_bus_error*) {
        GnomeIdleSource& source = self(data);
        source.userActiveWatch_ = watchId(reply);
        if (source.userActiveWatch_ == 0) {
            source.reportGone();
        }
        return 0;
    }

    static int onIdleWatchAdded(sd_bus_message* reply, void* data, sd_bus_error*) {
        GnomeIdleSource& source = self(data);
        source.idleWatch_ = watchId(reply);
        if (source.idleWatch_ == 0) {
            source.reportGone();
        }
        return 0;
    }

    static int onMonitorOwnerChanged(sd_bus_message* message, void* data, sd_bus_error*) {
        const char* name = nullptr;
        const char* oldOwner = nullptr;
        const char* newOwner = nullptr;
        if (sd_bus_message_read(message, "sss", &name, &oldOwner, &newOwner) >= 0 &&
            self(data).monitorOwner_ != newOwner) {
            self(data).followMonitor(newOwner);
        }
        return 0;
    }

    PolledBus bus_;
    std::string monitorOwner_;
    const std::uint64_t waitMilliseconds_;
    BusSlot watchFired_;
    BusSlot ownerChanged_;
    BusSlot userActiveCall_;
    BusSlot idleWatchCall_;
    std::uint32_t idleWatch_ = 0;
    std::uint32_t userActiveWatch_ = 0;
    bool userActiveArmed_ = false;
    bool idle_ = false;
    std::vector<IdleEvent> events_;
    bool gone_ = false;
};

}  // namespace

std::unique_ptr<IdleSource> openGnomeIdleSource(IdleWait wait) {
    Bus bus = openSessionBus();
    if (!bus) {
        return nullptr;
    }
    std::string owner = nameOwner(bus.get(), kIdleMonitor.name);
    if (owner.empty()) {
        return nullptr;
    }
    auto source = std::make_unique<GnomeIdleSource>(std::move(bus), std::move(owner), wait);
    if (!source->start()) {
        return nullptr;
    }
    return source;
}

}  // namespace platform::idle
