/*
 * Connects to the compositor, learns from its registry what it offers, and builds an idle source
 * from a seat and one of two idle protocols. openWaylandIdleSource() checks that the needed
 * globals were announced before it hands the connection and registry to the constructor. Later
 * notices reach the listeners while readEvents() dispatches; they append to events, and
 * readEvents() then passes that batch to its caller. Both protocols feed the same two callbacks,
 * so the queue looks alike whichever was chosen.
 */
#include "platform/idle/WaylandIdleSource.h"

#include <wayland-client.h>

#include <cstdint>
#include <cstdlib>

#include "ext-idle-notify-v1-client-protocol.h"
#include "idle-client-protocol.h"

namespace platform::idle {

namespace {

// The destroy function is part of the type, so the deleter holds no state and an Owned pointer
// stays as small as a plain one.
template <typename T, void (*destroy)(T*)>
struct Destroyer {
    void operator()(T* object) const { destroy(object); }
};
template <typename T, void (*destroy)(T*)>
using Owned = std::unique_ptr<T, Destroyer<T, destroy>>;

// The versions this code knows: every one of them has what it needs.
constexpr uint32_t seatVersion = 1;
constexpr uint32_t notifierVersion = 1;
constexpr uint32_t kdeIdleVersion = 1;

// The registry's number for each global, as bind() needs it; 0 means that none was announced.
struct Globals {
    uint32_t seat = 0;
    uint32_t notifier = 0;
    uint32_t kdeIdle = 0;
};

// Called for each announced global. The first seat is kept, while a repeated idle protocol would
// replace the earlier number.
void noteGlobal(void* data, wl_registry*, uint32_t name, const char* interface, uint32_t) {
    Globals& globals = *static_cast<Globals*>(data);
    const std::string offered = interface;
    if (offered == wl_seat_interface.name && globals.seat == 0)
        globals.seat = name;
    else if (offered == ext_idle_notifier_v1_interface.name)
        globals.notifier = name;
    else if (offered == org_kde_kwin_idle_interface.name)
        globals.kdeIdle = name;
}

void ignoreGlobalRemoval(void*, wl_registry*, uint32_t) {}

const wl_registry_listener registryListener = {noteGlobal, ignoreGlobalRemoval};

// The cast checks nothing: T has to be the type that belongs to the interface passed in.
template <typename T>
T* bind(wl_registry* registry, uint32_t name, const wl_interface& interface, uint32_t version) {
    return static_cast<T*>(wl_registry_bind(registry, name, &interface, version));
}

class WaylandIdleSource : public IdleSource {
public:
    // Takes ownership of the connection and the registry. The seat and at least one protocol must
    // be nonzero: without a notifier, the else branch binds kdeIdle unchecked.
    WaylandIdleSource(wl_display* connection, wl_registry* registry, const Globals& globals, IdleWait wait)
        : connection(connection), registry(registry),
          seat(bind<wl_seat>(registry, globals.seat, wl_seat_interface, seatVersion)) {
        const auto milliseconds = static_cast<uint32_t>(wait.count());
        if (globals.notifier != 0) {
            notifier.reset(bind<ext_idle_notifier_v1>(registry, globals.notifier, ext_idle_notifier_v1_interface,
                                                      notifierVersion));
            notification.reset(ext_idle_notifier_v1_get_idle_notification(notifier.get(), milliseconds, seat.get()));
            ext_idle_notification_v1_add_listener(notification.get(), &notificationListener, this);
        } else {
            kdeIdle.reset(bind<org_kde_kwin_idle>(registry, globals.kdeIdle, org_kde_kwin_idle_interface,
                                                  kdeIdleVersion));
            kdeTimeout.reset(org_kde_kwin_idle_get_idle_timeout(kdeIdle.get(), seat.get(), milliseconds));
            org_kde_kwin_idle_timeout_add_listener(kdeTimeout.get(), &kdeTimeoutListener, this);
        }
        // Requests wait in the client's buffer until flushed; the compositor cannot start to watch
        // for idleness before it has them.
        wl_display_flush(this->connection.get());
    }

    std::string name() const override {
        // Only the constructor's first branch sets notifier, so it tells which protocol is in use.
        return notifier ? ext_idle_notifier_v1_interface.name : org_kde_kwin_idle_interface.name;
    }

    int pollDescriptor() const override { return wl_display_get_fd(connection.get()); }

    void prepareToWait() override { wl_display_flush(connection.get()); }

    std::vector<IdleEvent> readEvents() override {
        // Only called when the connection is readable, so this never blocks.
        if (wl_display_dispatch(connection.get()) < 0)
            events.push_back(IdleEvent::Gone);
        std::vector<IdleEvent> arrived;
        // Swapping leaves events empty, so no event is handed out twice.
        arrived.swap(events);
        return arrived;
    }

private:
    // The data pointer is the this given when the listener was added, so the source must stay at
    // one address while its objects live.
    static void idled(void* data) { static_cast<WaylandIdleSource*>(data)->events.push_back(IdleEvent::Idle); }
    static void resumed(void* data) { static_cast<WaylandIdleSource*>(data)->events.push_back(IdleEvent::Back); }

    static constexpr ext_idle_notification_v1_listener notificationListener = {
        [](void* data, ext_idle_notification_v1*) { idled(data); },
        [](void* data, ext_idle_notification_v1*) { resumed(data); }};
    static constexpr org_kde_kwin_idle_timeout_listener kdeTimeoutListener = {
        [](void* data, org_kde_kwin_idle_timeout*) { idled(data); },
        [](void* data, org_kde_kwin_idle_timeout*) { resumed(data); }};

    // Declared first, so it is disconnected after the objects are gone.
    Owned<wl_display, wl_display_disconnect> connection;
    Owned<wl_registry, wl_registry_destroy> registry;
    // Members are destroyed in reverse order: the notification or timeout goes before the object
    // that made it, and both before the seat.
    Owned<wl_seat, wl_seat_destroy> seat;
    Owned<ext_idle_notifier_v1, ext_idle_notifier_v1_destroy> notifier;
    Owned<ext_idle_notification_v1, ext_idle_notification_v1_destroy> notification;
    Owned<org_kde_kwin_idle, org_kde_kwin_idle_destroy> kdeIdle;
    Owned<org_kde_kwin_idle_timeout, org_kde_kwin_idle_timeout_release> kdeTimeout;
    std::vector<IdleEvent> events;
};

}  // namespace

std::unique_ptr<IdleSource> openWaylandIdleSource(IdleWait wait, std::string& missing) {
    // WAYLAND_SOCKET names an already open connection by its descriptor, so either variable is
    // enough. With neither, wl_display_connect() would still try the default socket name.
    if (std::getenv("WAYLAND_DISPLAY") == nullptr && std::getenv("WAYLAND_SOCKET") == nullptr) {
        missing = "no Wayland compositor";
        return nullptr;
    }
    Owned<wl_display, wl_display_disconnect> connection(wl_display_connect(nullptr));
    if (!connection) {
        missing = "no Wayland compositor";
        return nullptr;
    }
    Owned<wl_registry, wl_registry_destroy> registry(wl_display_get_registry(connection.get()));
    Globals globals;
    wl_registry_add_listener(registry.get(), &registryListener, &globals);
    // Returns once the compositor has answered all earlier requests, so by then noteGlobal() has
    // seen the globals on offer and the zero checks below mean something.
    if (wl_display_roundtrip(connection.get()) < 0) {
        missing = "no Wayland compositor";
        return nullptr;
    }
    // One protocol is enough; the constructor prefers the notifier when both are there.
    if (globals.notifier == 0 && globals.kdeIdle == 0) {
        missing = "neither ext_idle_notifier_v1 nor org_kde_kwin_idle";
        return nullptr;
    }
    if (globals.seat == 0) {
        missing = "no Wayland seat";
        return nullptr;
    }
    return std::make_unique<WaylandIdleSource>(connection.release(), registry.release(), globals, wait);
}

}  // namespace platform::idle
