/*
 * Serves the screensaver's Inhibit and UnInhibit calls on the session bus and counts as held while
 * any request is open. openScreenSaverService() first looks for a desktop's own services, then
 * start() sets up the objects and takes the name. Each Inhibit adds an entry to inhibitions_,
 * keyed by its cookie and owning a tracker of the caller; UnInhibit, the caller's departure or the
 * loss of the name removes entries. The callbacks run while PolledBus processes messages, in
 * prepareToWait() or readEvents().
 */
#include "platform/idle/ScreenSaverService.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <utility>

#include "platform/idle/SdBus.h"

namespace platform::idle {
namespace {

constexpr char kName[] = "org.freedesktop.ScreenSaver";
// Applications call one path or the other.
constexpr const char* kPaths[] = {"/org/freedesktop/ScreenSaver", "/ScreenSaver"};

// Names whose owners mean a desktop with a screen locker of its own.
constexpr const char* kDesktopServices[] = {
    "org.gnome.SessionManager", "org.gnome.Shell", "org.kde.ksmserver", "org.kde.KWin",
    "org.kde.Solid.PowerManagement.PolicyAgent"};

constexpr char kNameLostRule[] =
    "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',interface='org.freedesktop.DBus',"
    "member='NameLost',arg0='org.freedesktop.ScreenSaver'";

class ScreenSaverService final : public StayAwakeSource {
public:
    explicit ScreenSaverService(Bus bus) : bus_(std::move(bus)) {}

    // After nameLost() the name is another program's, so there is nothing to release.
    ~ScreenSaverService() override {
        if (owned_ && !bus_.closed()) {
            sd_bus_release_name(bus_.get(), kName);
        }
    }

    // sd-bus keeps this object's address for its callbacks, so it must neither be copied nor
    // moved.
    ScreenSaverService(const ScreenSaverService&) = delete;
    ScreenSaverService& operator=(const ScreenSaverService&) = delete;

    // False, quietly, where another program owns the name.
    bool start() {
        // Watched before the name is requested, so that a loss right after the request is still
        // seen.
        if (bus_.closed() || !addMatch(bus_.get(), nameLost_, kNameLostRule, &onNameLost, this)) {
            return false;
        }
        // Both objects exist before the name is taken: a caller that finds the name owned also
        // finds the methods.
        for (std::size_t i = 0; i < std::size(kPaths); ++i) {
            sd_bus_slot* added = nullptr;
            if (sd_bus_add_object_vtable(bus_.get(), &added, kPaths[i], kName, kVtable, this) < 0) {
                return false;
            }
            objects_[i].reset(added);
        }
        // Without the queue flag the request fails at once when the name is owned, instead of
        // waiting in line. Allowing replacement lets another program take it later, which ends in
        // nameLost().
        owned_ = sd_bus_request_name(bus_.get(), kName, SD_BUS_NAME_ALLOW_REPLACEMENT) >= 0;
        return owned_;
    }

    std::string name() const override { return kName; }
    int pollDescriptor() const override { return bus_.descriptorWhileOpen(); }
    void prepareToWait() override { bus_.prepareToWait(); }
    void readEvents() override { bus_.dispatch(); }
    bool held() const override { return !inhibitions_.empty() && !bus_.closed(); }

private:
    static const sd_bus_vtable kVtable[];

    // The application and reason are read but not kept. A negative return makes sd-bus send the
    // caller an error reply.
    int inhibit(sd_bus_message* call, sd_bus_error* error) {
        const char* application = nullptr;
        const char* reason = nullptr;
        int result = sd_bus_message_read(call, "ss", &application, &reason);
        if (result < 0) {
            return result;
        }
        sd_bus_track* track = nullptr;
        // There is one tracker for each request, not for each caller: a program that calls Inhibit
        // twice holds two entries, and releasing one leaves the other.
        result = sd_bus_track_new(bus_.get(), &track, &onCallerGone, this);
        if (result < 0) {
            return result;
        }
        // Owned from here on, so the early return below frees the tracker too.
        BusTrack caller(track);
        // Fails when the caller already left: then nothing is held.
        result = sd_bus_track_add_sender(track, call);
        if (result < 0) {
            return sd_bus_error_set_errnof(error, -result, "could not follow the caller");
        }
        const std::uint32_t cookie = nextCookie();
        inhibitions_.emplace(cookie, std::move(caller));
        return sd_bus_reply_method_return(call, "u", cookie);
    }

    int uninhibit(sd_bus_message* call) {
        std::uint32_t cookie = 0;
        const int result = sd_bus_message_read(call, "u", &cookie);
        if (result < 0) {
            return result;
        }
        // An unknown cookie (released already, its caller gone) is no error.
        inhibitions_.erase(cookie);
        return sd_bus_reply_method_return(call, "");
    }

    // Steps over 0 and over cookies still held when the counter wraps: after 4294967295 comes 0,
    // which is skipped, then 1, or 2 if 1 is still in use.
    std::uint32_t nextCookie() {
        do {
            ++lastCookie_;
        } while (lastCookie_ == 0 || inhibitions_.count(lastCookie_) != 0);
        return lastCookie_;
    }

    // The tracker's address identifies the entry. Each tracker belongs to one entry, so the search
    // stops there, before the erased iterator could be advanced.
    void callerGone(sd_bus_track* track) {
        for (auto it = inhibitions_.begin(); it != inhibitions_.end(); ++it) {
            if (it->second.get() == track) {
                inhibitions_.erase(it);
                return;
            }
        }
    }

    // A desktop's locker took the name over: the requests go to it from now
    // on, and the callers' UnInhibit will reach it, not us.
    void nameLost() {
        // Clearing owned_ keeps the destructor from releasing the name, and dropping the slots
        // takes the objects off the bus. The name is not requested again, so held() stays false
        // from here on.
        owned_ = false;
        inhibitions_.clear();
        objects_[0].reset();
        objects_[1].reset();
    }

    static ScreenSaverService& self(void* data) { return *static_cast<ScreenSaverService*>(data); }

    static int onInhibit(sd_bus_message* call, void* data, sd_bus_error* error) {
        return self(data).inhibit(call, error);
    }
    static int onUninhibit(sd_bus_message* call, void* data, sd_bus_error*) { return self(data).uninhibit(call); }
    static int onCallerGone(sd_bus_track* track, void* data) {
        self(data).callerGone(track);
        return 0;
    }
    static int onNameLost(sd_bus_message*, void* data, sd_bus_error*) {
        self(data).nameLost();
        return 0;
    }

    // Declared first and so destroyed last, after the slots and trackers made on this connection.
    PolledBus bus_;
    BusSlot nameLost_;
    BusSlot objects_[std::size(kPaths)];
    std::map<std::uint32_t, BusTrack> inhibitions_;
    std::uint32_t lastCookie_ = 0;
    bool owned_ = false;
};

// The signatures must agree with what the handlers read and reply; sd-bus rejects a call with
// other argument types before the handler runs.
const sd_bus_vtable ScreenSaverService::kVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Inhibit", "ss", "u", &ScreenSaverService::onInhibit, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("UnInhibit", "u", "", &ScreenSaverService::onUninhibit, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END};

bool desktopServicePresent(sd_bus* bus) {
    for (const char* service : kDesktopServices) {
        if (!nameOwner(bus, service).empty()) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::unique_ptr<StayAwakeSource> openScreenSaverService() {
    Bus bus = openSessionBus();
    // Checked before start(), so that the name is not taken, even briefly, where the desktop's
    // locker has yet to claim it.
    if (!bus || desktopServicePresent(bus.get())) {
        return nullptr;
    }
    auto service = std::make_unique<ScreenSaverService>(std::move(bus));
    if (!service->start()) {
        return nullptr;
    }
    return service;
}

}  // namespace platform::idle
