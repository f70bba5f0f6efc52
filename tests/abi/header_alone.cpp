// Includes the public header and nothing else, built as C++17.
#include "pellix/pellix_wrapper.h"

int pellixHeaderAloneCxx();

int pellixHeaderAloneCxx() {
    static const PellixChar type[] = {'t', 0};
    HostMessage message = {type, nullptr, "app", "", false};
    const std::size_t size = sizeof message;
    const std::uint32_t length = 0;
    HostLogCallback log = nullptr;
    HostMessageCallback receive = nullptr;
    return static_cast<int>(size + length) + (log == nullptr) + (receive == nullptr) + message.broadcast;
}
