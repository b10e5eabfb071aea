#include "platform/idle/GnomeIdleSource.h"

namespace platform::idle {

std::unique_ptr<IdleSource> openGnomeIdleSource(IdleWait) {
    return nullptr;
}

}  // namespace platform::idle
