/*
 * Keeps a desktop service's yes-or-no answer about stay-awake requests up to date, over a bus
 * connection opened for that query alone. start() subscribes to the service's signals and puts the
 * first question; after that, callbacks run while PolledBus processes messages, from
 * prepareToWait() or readEvents(). They ask again or store the reply in held_, which held() reads
 * without any bus traffic. The two open functions at the end differ just in the Question they
 * pass.
 */
#include "platform/idle/InhibitionQuery.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/idle/SdBus.h"

namespace platform::idle {
namespace {

// What to ask the service, and which of its signals say the answer changed.
struct Question {
    BusObject service;
    const char* method;  // takes the kinds of request (u), answers b
    std::uint32_t kinds;
    std::vector<const char*> changeSignals;
};

// gnome-session's flag for "do not treat the session as idle".
constexpr std::uint32_t kGnomeInhibitIdle = 8;
// PowerDevil's ChangeScreenSettings: the screen must not dim, blank or lock.
constexpr std::uint32_t kPlasmaChangeScreenSettings = 4;

// Every answer is asked for without waiting, so readEvents() never blocks;
// a newer question replaces one still unanswered.
class InhibitionQuery final : public StayAwakeSource {
public:
    InhibitionQuery(Bus bus, Question question) : bus_(std::move(bus)), question_(std::move(question)) {}

    // The matches are in place before the owner is looked up, so a service that appears in between
    // is reported to onOwnerChanged() rather than missed.
    bool start() {
        if (bus_.closed() || !addMatch(bus_.get(), ownerChanged_, nameOwnerChangedRule(question_.service.name),
                                       &onOwnerChanged, this)) {
            return false;
        }
        for (const char* signal : question_.changeSignals) {
            // The reference is used only until the next emplace_back(), which may move the slots;
            // the callbacks are given this, not a slot's address.
            BusSlot& slot = changeMatches_.emplace_back();
            const std::string rule = std::string("type='signal',interface='") + question_.service.interface +
                                     "',member='" + signal + "',path='" + question_.service.path + "'";
            if (!addMatch(bus_.get(), slot, rule, &onChanged, this)) {
                return false;
            }
        }
        // An absent service is no failure: held_ stays false until onOwnerChanged() sees the name
        // taken.
        if (!nameOwner(bus_.get(), question_.service.name).empty()) {
            ask();
        }
        return true;
    }

    std::string name() const override { return question_.service.name; }
    int pollDescriptor() const override { return bus_.descriptorWhileOpen(); }
    void prepareToWait() override { bus_.prepareToWait(); }
    void readEvents() override { bus_.dispatch(); }
    // Once the bus is closed no new answer can come, so the last one stops counting.
    bool held() const override { return held_ && !bus_.closed(); }

private:
    void ask() {
        BusMessage call = newMethodCall(bus_.get(), question_.service, question_.method);
        if (call && sd_bus_message_append(call.get(), "u", question_.kinds) < 0) {
            call.reset();
        }
        // The assignment releases the previous slot, which cancels its callback: a late reply to
        // an older question cannot overwrite a newer one. Until the new reply arrives, held_ keeps
        // its old value.
        answerCall_ = callMethodAsync(bus_.get(), std::move(call), &onAnswer, this);
    }

    // Drops the pending question along with the answer, or a reply from the old owner could still
    // set held_.
    void serviceGone() {
        answerCall_.reset();
        held_ = false;
    }

    static InhibitionQuery& self(void* data) { return *static_cast<InhibitionQuery*>(data); }

    // A service that cannot answer holds nothing.
    static int onAnswer(sd_bus_message* reply, void* data, sd_bus_error*) {
        // sd-bus stores a D-Bus boolean in an int; a bool would be too small for the write.
        int held = 0;
        if (sd_bus_message_is_method_error(reply, nullptr) || sd_bus_message_read(reply, "b", &held) < 0) {
            held = 0;
        }
        self(data).held_ = held != 0;
        return 0;
    }

    static int onChanged(sd_bus_message*, void* data, sd_bus_error*) {
        self(data).ask();
        return 0;
    }

    // An empty newOwner means that the name is now free. In a restart, ":1.5" to "" clears the
    // answer and "" to ":1.9" asks the new owner; a direct handover does both in one call.
    static int onOwnerChanged(sd_bus_message* message, void* data, sd_bus_error*) {
        const char* name = nullptr;
        const char* oldOwner = nullptr;
        const char* newOwner = nullptr;
        if (sd_bus_message_read(message, "sss", &name, &oldOwner, &newOwner) < 0) {
            return 0;
        }
        self(data).serviceGone();
        if (*newOwner != '\0') {
            self(data).ask();
        }
        return 0;
    }

    // Declared before the slots, so it is destroyed after them.
    PolledBus bus_;
    const Question question_;
    BusSlot ownerChanged_;
    std::vector<BusSlot> changeMatches_;
    BusSlot answerCall_;
    bool held_ = false;
};

// The object lives on the heap because start() hands its address to sd-bus, so it must not move
// afterwards.
std::unique_ptr<StayAwakeSource> openQuery(Question question) {
    Bus bus = openSessionBus();
    if (!bus) {
        return nullptr;
    }
    auto source = std::make_unique<InhibitionQuery>(std::move(bus), std::move(question));
    if (!source->start()) {
        return nullptr;
    }
    return source;
}

}  // namespace

std::unique_ptr<StayAwakeSource> openGnomeSessionInhibitors() {
    return openQuery({{"org.gnome.SessionManager", "/org/gnome/SessionManager", "org.gnome.SessionManager"},
                      "IsInhibited",
                      kGnomeInhibitIdle,
                      {"InhibitorAdded", "InhibitorRemoved"}});
}

std::unique_ptr<StayAwakeSource> openPlasmaPolicyAgent() {
    return openQuery({{"org.kde.Solid.PowerManagement.PolicyAgent", "/org/kde/Solid/PowerManagement/PolicyAgent",
                       "org.kde.Solid.PowerManagement.PolicyAgent"},
                      "HasInhibition",
                      kPlasmaChangeScreenSettings,
                      {"InhibitionsChanged"}});
}

}  // namespace platform::idle
