/*
 * Decides which Platform current() hands out: the replacement in one atomic pointer, set while a
 * ScopedPlatform lives, or else the system's, made on first use.
 */
#include "platform/platform.h"

#include <atomic>

namespace pellix::platform {
namespace {

Platform& systemPlatform() {
    static Platform* const instance = new Platform();  // never destroyed: used until exit
    return *instance;
}

std::atomic<Platform*> installed{nullptr};

}  // namespace

Platform::~Platform() = default;
NamedMutex::~NamedMutex() = default;
std::u16string NamedMutex::notice() const { return {}; }

[[gnu::hot]]
Platform& current() {
    Platform* replacement = installed.load(std::memory_order_acquire);
    return replacement != nullptr ? *replacement : systemPlatform();
}

ScopedPlatform::ScopedPlatform(Platform& replacement)
    : previous_(installed.exchange(&replacement, std::memory_order_acq_rel)) {}

// Nested guards must end in reverse order, since each puts back the pointer it found.
ScopedPlatform::~ScopedPlatform() { installed.store(previous_, std::memory_order_release); }

}  // namespace pellix::platform
