// How the costs grow with the number of applications on one bus. For each N, N hosts start at
// once through libPellixWrapper.so, and on a second private bus N raw sd-bus hosts that do what
// a careful user of sd-bus does to appear on a bus (two match rules, a name), and the program
// prints, for both and as a ratio ours / raw:
//   attach       mean time of initializePellix / of the raw host's set-up
//   routed       bus messages the daemon routed while the N attached (a monitor counts them)
//   send         sender CPU per unicast send to another host
//   query        time of isAppRunning / of NameHasOwner, median of rounds
//   round trip   time of a bare GetId on a connection of the same process, beside the queries:
//                what the daemon and the machine cost any question at this N
//   daemon CPU   the daemon's CPU and the messages it routed per question, over the queries and
//                the bare round trips
//   churn        daemon CPU per attach-and-leave of one more host while the N stay
//   refresh lines per host from the start to the end of the run (ours; raw hosts log nothing)
// and, for send, query and round trip, the ratio to their value at the smallest N. Then, for
// payloads of 64 KiB and 4 MiB, one host sends a run of messages to another (ours: UTF-16 texts through the
// wrapper; raw: a UTF-8 string in an sd-bus signal) and it prints the time from the first send
// to the last delivery, each end's peak RSS (and its growth over the idle process: ours holds
// the host's UTF-16 text, twice the UTF-8 bytes), and each end's allocations of at least the
// payload's size per message: the payload-sized copies (the bus library's own buffers included:
// a raw sender has one, a raw receiver one for the bytes it reads). Beside raw, raw16: the same
// raw host for an application whose texts are UTF-16, as a wrapper host's are; it converts
// straight into the message it sends and once out of the one it reads.
// Usage: pellix-bench-scale [--n 10,100] [--large]   (--large: 10,100,500)
#include <malloc.h>
#include <poll.h>
#include <sys/resource.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench_child.h"
#include "bench_stats.h"
#include "bus_daemon.h"
#include "wrapper_library.h"

// Allocations of at least gLargeBytes, counted from the moment a payload run starts: every
// allocation of the process goes through malloc, operator new's and sd-bus's alike. Not under a
// sanitizer, which owns malloc itself.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define PELLIX_BENCH_COUNTS_ALLOCATIONS 1
std::atomic<size_t> gLargeBytes{SIZE_MAX};
std::atomic<long> gLargeAllocations{0};

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* p, size_t size);
void __libc_free(void* p);

void* malloc(size_t size) {
    if (size >= gLargeBytes.load(std::memory_order_relaxed)) ++gLargeAllocations;
    return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
    if (size != 0 && count >= gLargeBytes.load(std::memory_order_relaxed) / size) ++gLargeAllocations;
    return __libc_calloc(count, size);
}
// A buffer that grows in steps (sd-bus's read buffer does) counts once, when it reaches the size.
void* realloc(void* p, size_t size) {
    const size_t large = gLargeBytes.load(std::memory_order_relaxed);
    if (size >= large && (p == nullptr || malloc_usable_size(p) < large)) ++gLargeAllocations;
    return __libc_realloc(p, size);
}
void free(void* p) { __libc_free(p); }
}
#endif

namespace {

using pellix::bench::Child;
using pellix::bench::expect;
using pellix::bench::finish;
using pellix::bench::nowNs;
using pellix::bench::say;
using pellix::bench::spawn;
using pellix::bench::tell;
using pellix::bench::wide;

std::string self;
constexpr const char* kRawPrefix = "org.example.ScaleRaw";
constexpr const char* kRawInterface = "org.example.ScaleRaw";
constexpr const char* kRawPath = "/org/example/ScaleRaw";
const std::string kType = "pellix.SuiteMessage.scale.note";
const std::string kPayload(64, 'p');

std::string ourApp(long i) { return "scale.host." + std::to_string(i); }
std::string rawName(long i) { return std::string(kRawPrefix) + ".H" + std::to_string(i); }

uint64_t threadCpuNs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return uint64_t(t.tv_sec) * 1000000000u + uint64_t(t.tv_nsec);
}

// Mean time of `count` GetId round trips on a bare connection of this process to the bus: what
// the daemon and the socket cost a question, without any library's bookkeeping.
double bareRoundTripNs(long count) {
    static sd_bus* bare = nullptr;
    const char* address = std::getenv("PELLIX_BUS_ADDRESS");
    if (bare == nullptr && address != nullptr && sd_bus_new(&bare) >= 0 &&
        (sd_bus_set_address(bare, address) < 0 || sd_bus_set_bus_client(bare, 1) < 0 || sd_bus_start(bare) < 0))
        bare = sd_bus_unref(bare);
    if (bare == nullptr) return 0;
    const uint64_t at = nowNs();
    for (long i = 0; i < count; ++i) {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        sd_bus_call_method(bare, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId",
                           &error, &reply, "");
        sd_bus_message_unref(reply);
        sd_bus_error_free(&error);
    }
    return double(nowNs() - at) / double(count);
}

// From now on, count the allocations of at least `bytes`.
void countFrom(size_t bytes) {
#ifdef PELLIX_BENCH_COUNTS_ALLOCATIONS
    gLargeAllocations = 0;
    gLargeBytes = bytes;
#else
    (void)bytes;
#endif
}

// A field of /proc/self/status in KiB ("VmHWM:", the peak RSS, or "VmRSS:").
long statusKib(const char* field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
    return 0;
}

// "<allocations counted, or -1> <peak RSS in KiB>"
std::string payloadStats() {
#ifdef PELLIX_BENCH_COUNTS_ALLOCATIONS
    const long counted = gLargeAllocations.load();
#else
    const long counted = -1;
#endif
    return std::to_string(counted) + " " + std::to_string(statusKib("VmHWM:"));
}

// What a receiving host expects: the count of payload messages that ends a run.
std::atomic<long> gExpected{-1};
std::atomic<long> gReceived{0};

void expectPayloads(long count) {
    gReceived = 0;
    gExpected = count;
}

void onePayloadReceived() {
    if (++gReceived == gExpected.load()) say("got");
}

// A child's commands come as lines on its standard input: "<verb> <count> <index>".
struct Command {
    std::string verb;
    long count = 0;
    long index = 0;
};

bool readCommand(Command& c) {
    char line[256];
    if (std::fgets(line, sizeof line, stdin) == nullptr) return false;
    std::istringstream in(line);
    in >> c.verb >> c.count >> c.index;
    return true;
}

// The payload commands that both kinds of host answer alike: "size <bytes>" sets the size of the
// payloads to come and answers with the resident set, "expect <count>" waits for that many, and
// "stats" tells what they cost. false for any other command.
bool payloadCommand(const Command& c, size_t& payloadBytes) {
    if (c.verb == "size") {
        payloadBytes = size_t(c.count);
        say("done " + std::to_string(statusKib("VmRSS:")));
    } else if (c.verb == "expect") {
        countFrom(payloadBytes);
        expectPayloads(c.count);
        say("done 0");
    } else if (c.verb == "stats") {
        say("done " + payloadStats());
    } else {
        return false;
    }
    return true;
}

// --- a host through the wrapper

pellix::host::WrapperLibrary gLib;
std::atomic<long> gLines{0};
std::atomic<long> gRefreshLines{0};

int PELLIX_CALL countLines(int, const PellixChar*, const PellixChar*, const PellixChar*, const PellixChar*,
                           const PellixChar* format, ...) {
    ++gLines;
    static const std::u16string kRefresh = u"Received RefreshEndPoints callback:";
    if (format != nullptr && reinterpret_cast<const char16_t*>(format) == kRefresh) ++gRefreshLines;
    return 0;
}

int PELLIX_CALL ignoreMessage(HostMessage* message) {
    static const std::u16string kBig = u"pellix.SuiteMessage.scale.big";
    if (message != nullptr && message->type != nullptr && reinterpret_cast<const char16_t*>(message->type) == kBig)
        onePayloadReceived();
    return 0;
}

int ourHost(long index) {
    std::string error;
    if (!gLib.load(pellix::host::defaultWrapperPath(PELLIX_DEFAULT_WRAPPER_LIBRARY), error)) {
        std::fprintf(stderr, "pellix-bench-scale: %s\n", error.c_str());
        return 1;
    }
    const std::string app = ourApp(index);
    const uint64_t start = nowNs();
    if (gLib.initializePellix(&countLines, app.c_str(), &ignoreMessage) != 0) return 1;
    say("ready " + std::to_string(nowNs() - start));
    const std::u16string type = wide(kType);
    const std::u16string payload = wide(kPayload);
    size_t payloadBytes = 0;
    Command c;
    while (readCommand(c)) {
        if (payloadCommand(c, payloadBytes)) continue;
        const std::string target = ourApp(c.index);
        if (c.verb == "send") {
            HostMessage m{type.c_str(), payload.c_str(), target.c_str(), "", false};
            const uint64_t cpu = threadCpuNs();
            for (long i = 0; i < c.count; ++i) gLib.sendMessage(&m);
            say("done " + std::to_string((threadCpuNs() - cpu) / c.count));
        } else if (c.verb == "big") {
            // "big <count> <index>", after "size <bytes>": that many payloads of that size.
            const std::u16string big(payloadBytes, u'p');
            const std::u16string bigType = u"pellix.SuiteMessage.scale.big";
            HostMessage m{bigType.c_str(), big.c_str(), target.c_str(), "", false};
            countFrom(payloadBytes);
            for (long i = 0; i < c.count; ++i) gLib.sendMessage(&m);
            say("done 0");
        } else if (c.verb == "query") {
            const uint64_t at = nowNs();
            for (long i = 0; i < c.count; ++i) gLib.isAppRunning(target.c_str());
            say("done " + std::to_string((nowNs() - at) / c.count));
        } else if (c.verb == "ping") {
            say("done " + std::to_string(long(bareRoundTripNs(c.count))));
        } else if (c.verb == "lines") {
            say("done " + std::to_string(gRefreshLines.load()) + " " + std::to_string(gLines.load()));
        } else if (c.verb == "churn") {
            gLib.closePellix();
            for (long i = 0; i < c.count; ++i) {
                gLib.initializePellix(&countLines, app.c_str(), &ignoreMessage);
                gLib.closePellix();
            }
            say("done 0");
        } else {
            break;
        }
    }
    gLib.closePellix();
    return 0;
}

// --- a raw sd-bus host: two match rules and a name

// Set for the raw host whose application keeps its texts in UTF-16, as the wrapper's hosts do:
// it converts once into the bus message and once out of it, as a careful sd-bus user would.
bool gRawWide = false;

// The UTF-8 bytes of `text` (well formed UTF-16), written to `out` when it is not null.
size_t utf8Of(const std::u16string& text, char* out) {
    const char16_t* u = text.data();
    const char16_t* const end = u + text.size();
    size_t n = 0;
    while (u != end) {
        // A run of ASCII, the common case, without the branches below.
        const char16_t* run = u;
        while (run != end && *run < 0x80) ++run;
        if (out != nullptr)
            for (const char16_t* a = u; a != run; ++a) out[n + size_t(a - u)] = char(*a);
        n += size_t(run - u);
        if ((u = run) == end) break;
        uint32_t c = *u++;
        if (c >= 0xD800 && c < 0xDC00 && u != end) c = 0x10000 + ((c - 0xD800) << 10) + (*u++ - 0xDC00);
        const int more = c < 0x800 ? 1 : c < 0x10000 ? 2 : 3;
        if (out != nullptr) {
            out[n] = char((more == 1 ? 0xC0 : more == 2 ? 0xE0 : 0xF0) | (c >> (6 * more)));
            for (int k = 1; k <= more; ++k) out[n + size_t(k)] = char(0x80 | ((c >> (6 * (more - k))) & 0x3F));
        }
        n += size_t(more) + 1;
    }
    return n;
}

// The UTF-16 text of `utf8` (well formed, as sd-bus has checked it), sized by a first pass.
std::u16string utf16Of(const char* utf8, size_t bytes) {
    const auto* b = reinterpret_cast<const unsigned char*>(utf8);
    const unsigned char* const end = b + bytes;
    size_t units = 0;
    for (const unsigned char* p = b; p != end; ++p) units += ((*p & 0xC0) != 0x80) + (*p >= 0xF0);
    std::u16string text(units, u'\0');
    char16_t* out = text.data();
    while (b != end) {
        if (*b < 0x80) {
            *out++ = *b++;
            continue;
        }
        const int more = *b < 0xE0 ? 1 : *b < 0xF0 ? 2 : 3;
        uint32_t c = *b++ & (0x3F >> more);
        for (int k = 0; k < more; ++k) c = (c << 6) | (*b++ & 0x3F);
        if (c >= 0x10000) {
            *out++ = char16_t(0xD800 + ((c - 0x10000) >> 10));
            *out++ = char16_t(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            *out++ = char16_t(c);
        }
    }
    return text;
}

// Appends `text` as the message's next string, converted straight into the message's buffer.
int appendUtf16(sd_bus_message* m, const std::u16string& text) {
    char* space = nullptr;
    const int r = sd_bus_message_append_string_space(m, utf8Of(text, nullptr), &space);
    if (r >= 0) utf8Of(text, space);
    return r;
}

// A message as a host reads it: its type and payload in place, and for raw16 the payload
// converted into the application's UTF-16 text, which lives until the callback returns.
int rawOnMessage(sd_bus_message* m, void*, sd_bus_error*) {
    const char* type = nullptr;
    const char* payload = nullptr;
    if (sd_bus_message_read(m, "ss", &type, &payload) < 0 || std::strcmp(type, "pellix.SuiteMessage.scale.big") != 0)
        return 0;
    if (gRawWide) {
        const std::u16string text = utf16Of(payload, std::strlen(payload));
        if (text.empty()) return 0;  // used, so that the conversion stays
    }
    onePayloadReceived();
    return 0;
}

sd_bus* rawOpen(long index) {
    sd_bus* bus = nullptr;
    const char* address = std::getenv("PELLIX_BUS_ADDRESS");
    if (address == nullptr || sd_bus_new(&bus) < 0) return nullptr;
    if (sd_bus_set_address(bus, address) < 0 || sd_bus_set_bus_client(bus, 1) < 0 || sd_bus_start(bus) < 0) {
        sd_bus_unref(bus);
        return nullptr;
    }
    const std::string owners = std::string("type='signal',sender='org.freedesktop.DBus',member='NameOwnerChanged',"
                                           "arg0namespace='") + kRawPrefix + "'";
    const std::string messages = std::string("type='signal',interface='") + kRawInterface + "'";
    if (sd_bus_add_match(bus, nullptr, owners.c_str(), nullptr, nullptr) < 0 ||
        sd_bus_add_match(bus, nullptr, messages.c_str(), &rawOnMessage, nullptr) < 0 ||
        sd_bus_request_name(bus, rawName(index).c_str(), 0) < 0) {
        sd_bus_flush_close_unref(bus);
        return nullptr;
    }
    return bus;
}

// Reads what arrives while it waits for its next command, as a host's own loop would.
bool rawWaitForCommand(sd_bus* bus) {
    for (;;) {
        while (sd_bus_process(bus, nullptr) > 0) {
        }
        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {sd_bus_get_fd(bus), POLLIN, 0}};
        ::poll(fds, 2, -1);
        if (fds[0].revents != 0) return true;
    }
}

int rawHost(long index) {
    const uint64_t start = nowNs();
    sd_bus* bus = rawOpen(index);
    if (bus == nullptr) return 1;
    say("ready " + std::to_string(nowNs() - start));
    size_t payloadBytes = 0;
    Command c;
    while (rawWaitForCommand(bus) && readCommand(c)) {
        if (payloadCommand(c, payloadBytes)) continue;
        const std::string target = rawName(c.index);
        if (c.verb == "big") {
            // The application's text: UTF-8 bytes, or UTF-16 units for the wide host.
            const std::string big(gRawWide ? 0 : payloadBytes, 'p');
            const std::u16string bigWide(gRawWide ? payloadBytes : 0, u'p');
            countFrom(payloadBytes);
            for (long i = 0; i < c.count; ++i) {
                sd_bus_message* m = nullptr;
                if (sd_bus_message_new_signal(bus, &m, kRawPath, kRawInterface, "Note") >= 0 &&
                    sd_bus_message_set_destination(m, target.c_str()) >= 0 &&
                    (gRawWide ? sd_bus_message_append(m, "s", "pellix.SuiteMessage.scale.big") >= 0 &&
                                    appendUtf16(m, bigWide) >= 0
                              : sd_bus_message_append(m, "ss", "pellix.SuiteMessage.scale.big", big.c_str()) >= 0))
                    sd_bus_send(bus, m, nullptr);
                sd_bus_message_unref(m);
                // As a careful sender does, and as our library bounds its queue: once 4 MiB wait
                // for the daemon, they reach it before more are queued.
                uint64_t queued = 0;
                if (sd_bus_get_n_queued_write(bus, &queued) >= 0 && queued * payloadBytes >= (4u << 20))
                    sd_bus_flush(bus);
            }
            sd_bus_flush(bus);
            say("done 0");
        } else if (c.verb == "send") {
            const uint64_t cpu = threadCpuNs();
            for (long i = 0; i < c.count; ++i) {
                sd_bus_message* m = nullptr;
                if (sd_bus_message_new_signal(bus, &m, kRawPath, kRawInterface, "Note") >= 0 &&
                    sd_bus_message_set_destination(m, target.c_str()) >= 0 &&
                    sd_bus_message_append(m, "ss", kType.c_str(), kPayload.c_str()) >= 0)
                    sd_bus_send(bus, m, nullptr);
                sd_bus_message_unref(m);
            }
            sd_bus_flush(bus);
            say("done " + std::to_string((threadCpuNs() - cpu) / c.count));
        } else if (c.verb == "query") {
            const uint64_t at = nowNs();
            for (long i = 0; i < c.count; ++i) {
                sd_bus_error error = SD_BUS_ERROR_NULL;
                sd_bus_message* reply = nullptr;
                sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                   "NameHasOwner", &error, &reply, "s", target.c_str());
                sd_bus_message_unref(reply);
                sd_bus_error_free(&error);
            }
            say("done " + std::to_string((nowNs() - at) / c.count));
        } else if (c.verb == "ping") {
            say("done " + std::to_string(long(bareRoundTripNs(c.count))));
        } else if (c.verb == "lines") {
            say("done 0 0");
        } else if (c.verb == "churn") {
            for (long i = 0; i < c.count; ++i) {
                sd_bus* extra = rawOpen(c.index);
                if (extra != nullptr) sd_bus_flush_close_unref(extra);
            }
            say("done 0");
        } else {
            break;
        }
    }
    sd_bus_flush_close_unref(bus);
    return 0;
}

// --- a monitor that counts what the daemon routes

int counter() {
    const char* address = std::getenv("PELLIX_BUS_ADDRESS");
    sd_bus* bus = nullptr;
    if (address == nullptr || sd_bus_new(&bus) < 0 || sd_bus_set_address(bus, address) < 0 ||
        sd_bus_set_bus_client(bus, 1) < 0 || sd_bus_set_monitor(bus, 1) < 0 || sd_bus_start(bus) < 0)
        return 1;
    sd_bus_message* request = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    if (sd_bus_message_new_method_call(bus, &request, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                       "org.freedesktop.DBus.Monitoring", "BecomeMonitor") < 0 ||
        sd_bus_message_append(request, "asu", 0, 0u) < 0 || sd_bus_call(bus, request, 0, &error, nullptr) < 0) {
        std::fprintf(stderr, "pellix-bench-scale: no monitor: %s\n", error.message ? error.message : "?");
        return 1;
    }
    sd_bus_message_unref(request);
    long seen = 0;
    sd_bus_add_filter(bus, nullptr, [](sd_bus_message*, void* n, sd_bus_error*) -> int {
        ++*static_cast<long*>(n);
        return 1;  // handled: nothing else looks at it
    }, &seen);
    say("ready 0");
    for (;;) {
        while (sd_bus_process(bus, nullptr) > 0) {
        }
        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {sd_bus_get_fd(bus), POLLIN, 0}};
        ::poll(fds, 2, -1);
        if (fds[0].revents == 0) continue;
        // Whatever the daemon routed before the question is in the socket by the time it is read.
        ::usleep(200 * 1000);
        while (sd_bus_process(bus, nullptr) > 0) {
        }
        Command c;
        if (!readCommand(c) || c.verb != "count") break;
        say("done " + std::to_string(seen));
    }
    sd_bus_close_unref(bus);
    return 0;
}

// --- the coordinator

long number(const std::string& text) { return std::atol(text.c_str()); }

double ask(Child& child, const std::string& line) {
    tell(child, line.c_str());
    return double(number(expect(child, "done")));
}

// utime + stime of a process, in nanoseconds.
double processCpuNs(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; fields >> field && i <= 15; ++i)
        if (i == 14 || i == 15) ticks += std::atof(field.c_str());
    return ticks * 1e9 / double(::sysconf(_SC_CLK_TCK));
}

// Returns once the hosts and the daemon have finished with the news of the start: after 1.5 s,
// and then once a quarter of a second passes in which they use less than a hundredth of a core
// together (at most 15 s). A host that still applies the start when the figures are taken
// slows everything else on the machine down, the daemon included.
void settle(const std::vector<Child>& hosts, pid_t daemon) {
    const auto cpuNs = [&] {
        double total = processCpuNs(daemon);
        for (const Child& host : hosts) total += processCpuNs(host.pid);
        return total;
    };
    ::usleep(1500 * 1000);
    constexpr useconds_t kWindowUs = 250 * 1000;
    for (int window = 0; window < 54; ++window) {
        const double before = cpuNs();
        ::usleep(kWindowUs);
        if (cpuNs() - before < double(kWindowUs) * 1000 / 100) return;
    }
}

// The time a process's main thread has spent on a CPU, in nanoseconds (the daemon has one thread).
double mainThreadCpuNs(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
    double ns = 0;
    in >> ns;
    return ns;
}

struct Side {
    double attachNs = 0;   // mean
    double routed = 0;
    double sendCpuNs = 0;
    double queryNs = 0;
    double pingNs = 0;     // a bare GetId round trip, beside the queries
    double questionDaemonNs = 0;  // daemon CPU per question, queries and bare round trips alike
    double questionRouted = 0;    // messages the daemon routed per question
    double churnDaemonNs = 0;
    double refreshLinesMean = 0;
    double refreshLinesMax = 0;
};

Side measureSide(const char* role, long n, Child& count, pid_t daemon) {
    constexpr long kSends = 2000;
    constexpr long kQueries = 100;
    constexpr long kQueryRounds = 7;
    constexpr long kChurns = 20;
    Side side;
    std::vector<Child> hosts;
    const double before = ask(count, "count 0 0");
    // All start at once, as the applications of a session do when it starts.
    for (long i = 0; i < n; ++i) hosts.push_back(spawn(self, {role, std::to_string(i)}));
    double attachTotal = 0;
    for (Child& host : hosts) attachTotal += double(number(expect(host, "ready")));
    side.routed = ask(count, "count 0 0") - before;
    side.attachNs = attachTotal / double(n);
    // Host 0 sends to and asks about host n-1, once the news of the start has settled, and
    // after a first question that opens what every later one uses.
    settle(hosts, daemon);
    const std::string target = std::to_string(n - 1);
    ask(hosts.front(), "query 1 " + target);
    // Questions before the sends: a run of sends leaves the daemon routing it for a while, and a
    // question asked then waits behind that. In rounds, each beside a bare round trip of the same
    // process, so that a busy moment of the machine costs one round and not the figure.
    std::vector<double> queries;
    std::vector<double> pings;
    const double routedAtQueries = ask(count, "count 0 0");
    const double daemonAtQueries = mainThreadCpuNs(daemon);
    for (long round = 0; round < kQueryRounds; ++round) {
        queries.push_back(ask(hosts.front(), "query " + std::to_string(kQueries) + " " + target));
        pings.push_back(ask(hosts.front(), "ping " + std::to_string(kQueries) + " 0"));
    }
    side.questionDaemonNs = (mainThreadCpuNs(daemon) - daemonAtQueries) / double(2 * kQueries * kQueryRounds);
    side.questionRouted = (ask(count, "count 0 0") - routedAtQueries) / double(2 * kQueries * kQueryRounds);
    side.queryNs = pellix::bench::median(queries);
    side.pingNs = pellix::bench::median(pings);
    side.sendCpuNs = ask(hosts.front(), "send " + std::to_string(kSends) + " " + target);
    for (Child& host : hosts) {
        tell(host, "lines 0 0");
        const double lines = double(number(expect(host, "done")));
        side.refreshLinesMean += lines / double(n);
        side.refreshLinesMax = std::max(side.refreshLinesMax, lines);
    }
    // One more host attaches and leaves while the n stay: host 0 leaves for it and comes back
    // (ours), or opens a second connection (raw).
    const double daemonBefore = processCpuNs(daemon);
    ask(hosts.front(), "churn " + std::to_string(kChurns) + " " + std::to_string(n));
    side.churnDaemonNs = (processCpuNs(daemon) - daemonBefore) / double(kChurns);
    for (Child& host : hosts) tell(host, "quit 0 0");
    for (Child& host : hosts) finish(host, false);
    return side;
}

// One payload run's results at each end.
struct PayloadSide {
    double nsPerMessage = 0;  // from the first send to the last delivery, median of the repetitions
    double senderCopies = 0;  // allocations of at least the payload's size, per message
    double receiverCopies = 0;
    double senderPeakKib = 0;
    double receiverPeakKib = 0;
    double senderIdleKib = 0;  // RSS before the runs
    double receiverIdleKib = 0;
};

// "<allocations> <peak KiB>" of a host, after `messages` messages.
void readStats(Child& host, long messages, double* copies, double* peakKib) {
    tell(host, "stats 0 0");
    std::istringstream in(expect(host, "done"));
    long counted = -1;
    in >> counted >> *peakKib;
    *copies = counted < 0 ? -1.0 : double(counted) / double(messages);
}

bool measurePayloads(const char* role, size_t bytes, long messages, PayloadSide* side) {
    constexpr int kRepetitions = 3;
    pellix::itest::BusDaemon daemon;
    if (!daemon.running()) return false;
    ::setenv("PELLIX_BUS_ADDRESS", daemon.address().c_str(), 1);
    Child sender = spawn(self, {role, "0"});
    Child receiver = spawn(self, {role, "1"});
    const bool ready = !expect(sender, "ready").empty() && !expect(receiver, "ready").empty();
    if (ready) {
        ::usleep(1000 * 1000);  // each has heard of the other
        const std::string size = "size " + std::to_string(bytes) + " 0";
        side->senderIdleKib = ask(sender, size);
        side->receiverIdleKib = ask(receiver, size);
        std::vector<double> times;
        for (int i = 0; i < kRepetitions; ++i) {
            ask(receiver, "expect " + std::to_string(messages) + " 0");
            const uint64_t start = nowNs();
            tell(sender, ("big " + std::to_string(messages) + " 1").c_str());
            expect(receiver, "got");
            times.push_back(double(nowNs() - start) / double(messages));
            expect(sender, "done");
        }
        side->nsPerMessage = pellix::bench::median(times);
        readStats(sender, messages, &side->senderCopies, &side->senderPeakKib);
        readStats(receiver, messages, &side->receiverCopies, &side->receiverPeakKib);
    }
    tell(sender, "quit 0 0");
    tell(receiver, "quit 0 0");
    finish(sender, false);
    finish(receiver, false);
    return ready;
}

int comparePayloads() {
    const struct {
        const char* name;
        size_t bytes;
        long messages;
    } sizes[] = {{"64 KiB", 64u << 10, 400}, {"4 MiB", 4u << 20, 20}};
    std::printf("payloads: one host sends to another on a private bus; ours / raw, and ours / raw16: a raw\n"
                "  sd-bus host whose texts are UTF-16 as a wrapper host's are, converting once each way\n");
    const auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
    for (const auto& size : sizes) {
        PayloadSide ours;
        PayloadSide raw;
        PayloadSide raw16;
        if (!measurePayloads("raw", size.bytes, size.messages, &raw) ||
            !measurePayloads("rawwide", size.bytes, size.messages, &raw16) ||
            !measurePayloads("ours", size.bytes, size.messages, &ours)) {
            std::fprintf(stderr, "pellix-bench-scale: no dbus-daemon for the payload runs\n");
            return 1;
        }
        const auto row = [&](const char* what, double o, double r, double r16, double unit, const char* name) {
            std::printf("  %-18s ours %9.3f %s  raw %9.3f %s  raw16 %9.3f %s  ratio %.2f / %.2f\n", what, o / unit,
                        name, r / unit, name, r16 / unit, name, ratio(o, r), ratio(o, r16));
        };
        std::printf("payload %s, %ld messages\n", size.name, size.messages);
        row("send+receive", ours.nsPerMessage, raw.nsPerMessage, raw16.nsPerMessage, 1e6, "ms ");
        row("sender peak RSS", ours.senderPeakKib, raw.senderPeakKib, raw16.senderPeakKib, 1024, "MiB");
        row("receiver peak RSS", ours.receiverPeakKib, raw.receiverPeakKib, raw16.receiverPeakKib, 1024, "MiB");
        // Over the idle process: what the payloads cost, without the libraries' own pages.
        row("sender growth", ours.senderPeakKib - ours.senderIdleKib, raw.senderPeakKib - raw.senderIdleKib,
            raw16.senderPeakKib - raw16.senderIdleKib, 1024, "MiB");
        row("receiver growth", ours.receiverPeakKib - ours.receiverIdleKib, raw.receiverPeakKib - raw.receiverIdleKib,
            raw16.receiverPeakKib - raw16.receiverIdleKib, 1024, "MiB");
        row("idle RSS (recv)", ours.receiverIdleKib, raw.receiverIdleKib, raw16.receiverIdleKib, 1024, "MiB");
        if (ours.senderCopies >= 0)
            std::printf("  payload-sized allocations per message: sender ours %.2f raw %.2f raw16 %.2f, "
                        "receiver ours %.2f raw %.2f raw16 %.2f\n",
                        ours.senderCopies, raw.senderCopies, raw16.senderCopies, ours.receiverCopies,
                        raw.receiverCopies, raw16.receiverCopies);
        std::fflush(stdout);
    }
    return 0;
}

int coordinate(const std::vector<long>& sizes) {
    // Room for two connections a host and the pipes to every child, in the daemon as here.
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
    pellix::itest::TempFolder folder;
    ::setenv("TMPDIR", folder.path().c_str(), 1);
    ::setenv("XDG_STATE_HOME", folder.path().c_str(), 1);
    std::printf("scale: N hosts start at once, N raw sd-bus hosts likewise, each side on a private bus; ours / raw\n");
    double sendAtFirst = 0;
    double queryAtFirst = 0;
    double pingAtFirst = 0;
    for (const long n : sizes) {
        // Each side on a bus of its own, so that neither pays for the other's connections.
        const auto measure = [&](const char* role, Side* side) {
            pellix::itest::BusDaemon daemon;
            if (!daemon.running()) return false;
            ::setenv("PELLIX_BUS_ADDRESS", daemon.address().c_str(), 1);
            Child count = spawn(self, {"count"});
            if (expect(count, "ready").empty()) return false;
            *side = measureSide(role, n, count, daemon.pid());
            tell(count, "quit 0 0");
            finish(count, true);
            return true;
        };
        Side raw;
        Side ours;
        if (!measure("raw", &raw) || !measure("ours", &ours)) {
            std::fprintf(stderr, "pellix-bench-scale: no dbus-daemon or no monitor\n");
            return 1;
        }
        if (sendAtFirst == 0) {
            sendAtFirst = ours.sendCpuNs;
            queryAtFirst = ours.queryNs;
            pingAtFirst = ours.pingNs;
        }
        const auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
        std::printf("N=%ld\n", n);
        std::printf("  attach mean      ours %10.3f ms   raw %10.3f ms   ratio %.2f\n", ours.attachNs / 1e6,
                    raw.attachNs / 1e6, ratio(ours.attachNs, raw.attachNs));
        std::printf("  routed (attach)  ours %10.0f      raw %10.0f      ratio %.2f\n", ours.routed, raw.routed,
                    ratio(ours.routed, raw.routed));
        std::printf("  send CPU         ours %10.2f us   raw %10.2f us   ratio %.2f   vs first N %.2f\n",
                    ours.sendCpuNs / 1e3, raw.sendCpuNs / 1e3, ratio(ours.sendCpuNs, raw.sendCpuNs),
                    ratio(ours.sendCpuNs, sendAtFirst));
        std::printf("  query            ours %10.2f us   raw %10.2f us   ratio %.2f   vs first N %.2f\n",
                    ours.queryNs / 1e3, raw.queryNs / 1e3, ratio(ours.queryNs, raw.queryNs),
                    ratio(ours.queryNs, queryAtFirst));
        std::printf("  bare round trip  ours %10.2f us   raw %10.2f us   ratio %.2f   vs first N %.2f\n",
                    ours.pingNs / 1e3, raw.pingNs / 1e3, ratio(ours.pingNs, raw.pingNs), ratio(ours.pingNs, pingAtFirst));
        std::printf("  daemon CPU       ours %10.2f us   raw %10.2f us   ratio %.2f   per question, routing "
                    "%.2f / %.2f messages\n",
                    ours.questionDaemonNs / 1e3, raw.questionDaemonNs / 1e3,
                    ratio(ours.questionDaemonNs, raw.questionDaemonNs), ours.questionRouted, raw.questionRouted);
        std::printf("  churn daemon CPU ours %10.3f ms   raw %10.3f ms   ratio %.2f   per attach and leave\n",
                    ours.churnDaemonNs / 1e6, raw.churnDaemonNs / 1e6, ratio(ours.churnDaemonNs, raw.churnDaemonNs));
        std::printf("  refresh lines per host over the run: mean %.1f, max %.0f\n", ours.refreshLinesMean,
                    ours.refreshLinesMax);
        std::fflush(stdout);
    }
    return comparePayloads();
}

}  // namespace

int main(int argc, char** argv) {
    self = std::filesystem::canonical("/proc/self/exe").string();
    const std::vector<std::string> a(argv + 1, argv + argc);
    if (a.empty() || a[0].rfind("--", 0) == 0) {
        std::vector<long> sizes = {10, 100};
        for (size_t i = 0; i < a.size(); ++i) {
            if (a[i] == "--large") {
                sizes = {10, 100, 500};
            } else if (a[i] == "--n" && i + 1 < a.size()) {
                sizes.clear();
                std::istringstream list(a[++i]);
                for (std::string item; std::getline(list, item, ',');)
                    if (number(item) > 1) sizes.push_back(number(item));
            } else {
                std::fprintf(stderr, "usage: pellix-bench-scale [--n 10,100] [--large]\n");
                return 2;
            }
        }
        return sizes.empty() ? 2 : coordinate(sizes);
    }
    if (a[0] == "ours" && a.size() > 1) return ourHost(number(a[1]));
    if (a[0] == "raw" && a.size() > 1) return rawHost(number(a[1]));
    if (a[0] == "rawwide" && a.size() > 1) {
        gRawWide = true;
        return rawHost(number(a[1]));
    }
    if (a[0] == "count") return counter();
    std::fprintf(stderr, "usage: pellix-bench-scale [--n 10,100] [--large]\n");
    return 2;
}
