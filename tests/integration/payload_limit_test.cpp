// Large payloads through the wrapper's session over our bus library: the size is checked before
// anything of the payload's size exists, a refused payload is reported in the same line as
// ever, and one that fits is converted straight into the bus message.
//
// The program replaces the global operator new and delete to see every C++ allocation made
// while a send runs; sd-bus's own buffers come from malloc and are not counted.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdarg>
#include <cstdlib>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "bus_daemon.h"
#include "pellix/pellix_wrapper.h"
#include "raw_peer.h"
#include "util/string_utils.h"
#include "util/wide_format.h"

namespace {

// Allocations of at least this many bytes, counted while `armed`.
constexpr size_t kLargeBytes = 1u << 20;
std::atomic<bool> armed{false};
std::atomic<size_t> largeAllocations{0};
std::atomic<size_t> largestAllocation{0};

void* allocate(size_t size) {
    if (armed.load(std::memory_order_relaxed) && size >= kLargeBytes) {
        ++largeAllocations;
        size_t largest = largestAllocation.load();
        while (size > largest && !largestAllocation.compare_exchange_weak(largest, size)) {
        }
    }
    if (void* p = std::malloc(size != 0 ? size : 1)) return p;
    throw std::bad_alloc();
}

}  // namespace

void* operator new(size_t size) { return allocate(size); }
void* operator new[](size_t size) { return allocate(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](size_t size, const std::nothrow_t& nothrow) noexcept { return operator new(size, nothrow); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace pellix::itest {
namespace {

// The host's log lines, formatted into a bounded buffer: a line that names the payload must not
// become an allocation of its size here.
std::mutex linesMutex;
std::vector<std::pair<int, std::u16string>> lines;

int PELLIX_CALL keepLine(int level, const PellixChar*, const PellixChar*, const PellixChar*, const PellixChar*,
                         const PellixChar* format, ...) {
    char16_t text[512];
    va_list args;
    va_start(args, format);
    formatWide(text, sizeof text / sizeof text[0], reinterpret_cast<const char16_t*>(format), args);
    va_end(args);
    std::lock_guard<std::mutex> guard(linesMutex);
    lines.emplace_back(level, text);
    return 0;
}

int PELLIX_CALL ignoreMessage(HostMessage*) { return 0; }

// The levels of the lines that read exactly `text`.
std::vector<int> levelsOf(const std::u16string& text) {
    std::lock_guard<std::mutex> guard(linesMutex);
    std::vector<int> levels;
    for (const auto& [level, line] : lines)
        if (line == text) levels.push_back(level);
    return levels;
}

constexpr size_t kLimit = 4u << 20;  // the bus library's, in bytes of UTF-8

struct PayloadCase {
    const char* name;
    std::u16string text;
    size_t utf8Bytes;  // what the text is as UTF-8
};

std::u16string repeated(const std::u16string& piece, size_t times) {
    std::u16string text;
    text.reserve(piece.size() * times + 1);
    for (size_t i = 0; i < times; ++i) text += piece;
    return text;
}

const std::vector<PayloadCase>& cases() {
    static const auto* const all = new std::vector<PayloadCase>{
        {"AsciiAtTheLimit", std::u16string(kLimit, u'a'), kLimit},
        {"TwoByteUnitsAtTheLimit", std::u16string(kLimit / 2, u'\u00E9'), kLimit},
        {"AsciiJustAboveTheLimit", std::u16string(kLimit + 1, u'b'), kLimit + 1},
        {"ThreeByteUnitsJustAboveTheLimit", std::u16string(kLimit / 3 + 1, u'\u20AC'), (kLimit / 3 + 1) * 3},
        // Each pair is four bytes.
        {"PairsJustAboveTheLimit", repeated(u"\U0001F600", kLimit / 4) + u"z", kLimit + 1},
        {"Ascii32MiB", std::u16string(32u << 20, u'x'), 32u << 20},
    };
    return *all;
}

class PayloadLimitTest : public ::testing::TestWithParam<size_t> {
protected:
    void SetUp() override {
        ASSERT_TRUE(daemon.running());
        ::setenv("PELLIX_BUS_ADDRESS", daemon.address().c_str(), 1);
        ::setenv("XDG_STATE_HOME", state.path().c_str(), 1);
        ASSERT_TRUE(peer.connected());
        peer.attach("peer.app", "1.0");
        ASSERT_EQ(0, initializePellix(&keepLine, "payload.app", &ignoreMessage));
        ASSERT_TRUE(waitFor([] { return isAppRunning("peer.app") != 0; }, std::chrono::seconds(20)));
    }
    void TearDown() override {
        closePellix();
        ::unsetenv("PELLIX_BUS_ADDRESS");
        std::lock_guard<std::mutex> guard(linesMutex);
        lines.clear();
    }

    // Sends `payload` to the peer, counting the large allocations the call makes.
    size_t sendCounting(const std::u16string& payload) {
        const std::u16string type = u"pellix.SuiteMessage.payload.big";
        HostMessage message{reinterpret_cast<const PellixChar*>(type.c_str()),
                            reinterpret_cast<const PellixChar*>(payload.c_str()), "peer.app", "", false};
        largeAllocations = 0;
        largestAllocation = 0;
        armed = true;
        const int result = sendMessage(&message);
        armed = false;
        EXPECT_EQ(0, result);
        return largeAllocations.load();
    }

    TempFolder state;
    BusDaemon daemon;
    RawPeer peer{daemon.address()};
};

// Below or at the limit the payload arrives whole; above it the library's error is logged with
// the payload's exact size as UTF-8 and nothing arrives. Either way the send itself allocates
// nothing of the payload's size: the size is counted, and the conversion writes into the bus
// message.
TEST_P(PayloadLimitTest, TheSizeIsCheckedBeforeAnyPayloadSizedAllocation) {
    const PayloadCase& row = cases()[GetParam()];
    EXPECT_EQ(0u, sendCounting(row.text)) << "largest: " << largestAllocation.load();
    if (row.utf8Bytes <= kLimit) {
        const std::vector<RawMessage>& got = peer.receive(1, std::chrono::seconds(20));
        ASSERT_EQ(1u, got.size());
        EXPECT_EQ(row.utf8Bytes, got[0].payload.size());
        EXPECT_TRUE(got[0].payload == StringUtils::AsUtf8(row.text));
        return;
    }
    const std::u16string expected =
        u"Pellix error message recevied, Error type: PayloadTooLarge, Fault: message "
        u"pellix.SuiteMessage.payload.big not sent: its payload of " +
        StringUtils::AsNative(std::to_string(row.utf8Bytes)) + u" bytes exceeds the limit of 4194304 bytes";
    ASSERT_TRUE(waitFor([&] { return !levelsOf(expected).empty(); }, std::chrono::seconds(20)));
    EXPECT_EQ(std::vector<int>{40}, levelsOf(expected));
    EXPECT_TRUE(peer.receive(1, std::chrono::milliseconds(300)).empty());
}

INSTANTIATE_TEST_SUITE_P(Payloads, PayloadLimitTest, ::testing::Range<size_t>(0, cases().size()),
                         [](const auto& info) { return std::string(cases()[info.param].name); });

}  // namespace
}  // namespace pellix::itest
