// Messages between processes on a private bus: host A sends suite messages (30 character type,
// 150 character payload) through sendMessage to hosts that count them in their callback, and
// the same traffic between plain processes through two references: raw sd-bus signals, written
// out as a careful sd-bus program writes them, and GDBus as a GLib application uses it (a
// connection, signal_subscribe, emit_signal, a main loop). Prints figures and, against each
// reference, the ratios "throughput unicast", "throughput broadcast4", "latency p50" and
// "latency p99" with their spread over the rounds (throughput: wrapper / reference, higher is
// better; latency: wrapper / reference, lower is better), and beside them, with no goal, what a
// round trip costs the pinging process in CPU time.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <gio/gio.h>
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "bench_child.h"
#include "bench_stats.h"
#include "bus_daemon.h"
#include "wrapper_library.h"

namespace {

using pellix::bench::Child;
using pellix::bench::expect;
using pellix::bench::finish;
using pellix::bench::median;
using pellix::bench::nowNs;
using pellix::bench::say;
using pellix::bench::spawn;
using pellix::bench::wide;

const std::string kType = "pellix.SuiteMessage.bench.msg.";  // 30 characters
const std::string kPingType = "pellix.SuiteMessage.bench.png.";
const std::string kPayload(150, 'p');
constexpr const char* kRawInterface = "com.tamsa.PellixBench";
constexpr const char* kRawPath = "/com/tamsa/PellixBench";

// --- roles through the wrapper

pellix::host::WrapperLibrary gLib;
std::mutex gMutex;
std::condition_variable gChanged;
long gCount = 0;
long gTarget = 0;
uint64_t gDoneAt = 0;

int PELLIX_CALL quiet(int, const PellixChar*, const PellixChar*, const PellixChar*, const PellixChar*,
                      const PellixChar*, ...) {
    return 0;
}

int PELLIX_CALL countMessage(HostMessage*) {
    std::lock_guard<std::mutex> guard(gMutex);
    if (++gCount == gTarget) {
        gDoneAt = nowNs();
        gChanged.notify_all();
    }
    return 0;
}

int PELLIX_CALL echoMessage(HostMessage* m) {
    HostMessage reply{m->type, m->payload, m->appId, "", false};
    gLib.sendMessage(&reply);
    return 0;
}

bool attach(const std::string& app, HostMessageCallback callback) {
    std::string error;
    if (!gLib.load(pellix::host::defaultWrapperPath(PELLIX_DEFAULT_WRAPPER_LIBRARY), error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return false;
    }
    return gLib.initializePellix(quiet, app.c_str(), callback) == 0;
}

int wrapReceive(const std::string& app, long n) {
    gTarget = n;
    if (!attach(app, countMessage)) return 1;
    say("ready");
    std::unique_lock<std::mutex> lock(gMutex);
    if (!gChanged.wait_for(lock, std::chrono::seconds(30), [] { return gDoneAt != 0; }))
        std::fprintf(stderr, "%s received %ld of %ld\n", app.c_str(), gCount, n);
    say("done " + std::to_string(gDoneAt));
    lock.unlock();
    gLib.closePellix();
    return 0;
}

int wrapSend(const std::string& app, const std::string& target, long n) {
    if (!attach(app, nullptr)) return 1;
    const std::u16string type = wide(kType);
    const std::u16string payload = wide(kPayload);
    HostMessage m{type.c_str(), payload.c_str(), target.c_str(), "", false};
    say("start " + std::to_string(nowNs()));
    for (long i = 0; i < n; ++i) gLib.sendMessage(&m);
    gLib.closePellix();
    say("sent");
    return 0;
}

int wrapEcho(const std::string& app) {
    if (!attach(app, echoMessage)) return 1;
    say("ready");
    pause();
    return 0;
}

// The ping side answers each pong from its callback with the next ping, as the echo answers
// from its own: the round trip is what a host sees in its callback, without a hand-off to
// another thread of the host's own making.
struct PingRun {
    HostMessage ping{};
    long total = 0;
    long sent = 0;
    uint64_t sentAt = 0;
    std::vector<uint64_t> rtt;
} gPing;

void sendPing() {
    gPing.sentAt = nowNs();
    ++gPing.sent;
    gLib.sendMessage(&gPing.ping);
}

int PELLIX_CALL pongArrived(HostMessage*) {
    const uint64_t arrived = nowNs();
    if (gPing.sent > 100) gPing.rtt.push_back(arrived - gPing.sentAt);  // the first 100 warm up
    if (gPing.sent < gPing.total) {
        sendPing();
        return 0;
    }
    std::lock_guard<std::mutex> guard(gMutex);
    gDoneAt = arrived;
    gChanged.notify_all();
    return 0;
}

// The CPU time of this process so far, all its threads, in nanoseconds.
uint64_t processCpuNs() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto ns = [](const timeval& t) { return uint64_t(t.tv_sec) * 1000000000u + uint64_t(t.tv_usec) * 1000u; };
    return ns(usage.ru_utime) + ns(usage.ru_stime);
}

// "p50 <ns> p99 <ns> cpu <ns>": the percentiles and the ping process's CPU time per round trip
// since `cpuAtStart`, which a thread that spins instead of sleeping pays for.
std::string percentiles(std::vector<uint64_t>& rtt, uint64_t cpuAtStart, long trips) {
    if (rtt.empty()) return "p50 0 p99 0 cpu 0";
    std::sort(rtt.begin(), rtt.end());
    const uint64_t cpu = trips > 0 ? (processCpuNs() - cpuAtStart) / uint64_t(trips) : 0;
    return "p50 " + std::to_string(rtt[rtt.size() / 2]) + " p99 " + std::to_string(rtt[rtt.size() * 99 / 100]) +
           " cpu " + std::to_string(cpu);
}

int wrapPing(const std::string& app, const std::string& target, long n) {
    if (!attach(app, pongArrived)) return 1;
    const std::u16string type = wide(kPingType);
    const std::u16string payload = wide(kPayload);
    gPing.ping = HostMessage{type.c_str(), payload.c_str(), target.c_str(), "", false};
    gPing.total = n + 100;
    gPing.rtt.reserve(size_t(n));
    std::unique_lock<std::mutex> lock(gMutex);
    const uint64_t cpuAtStart = processCpuNs();
    sendPing();
    if (!gChanged.wait_for(lock, std::chrono::seconds(60), [] { return gDoneAt != 0; }))
        std::fprintf(stderr, "ping: %ld of %ld round trips\n", gPing.sent, gPing.total);
    lock.unlock();
    gLib.closePellix();
    say(percentiles(gPing.rtt, cpuAtStart, gPing.sent));
    return 0;
}

// --- the same traffic as raw signals

sd_bus* rawOpen(const std::string& name, bool subscribe = true) {
    sd_bus* bus = nullptr;
    const char* address = std::getenv("PELLIX_BUS_ADDRESS");
    if (sd_bus_new(&bus) < 0 || sd_bus_set_address(bus, address) < 0 || sd_bus_set_bus_client(bus, 1) < 0 ||
        sd_bus_start(bus) < 0)
        return nullptr;
    if (!name.empty()) sd_bus_request_name(bus, name.c_str(), 0);
    if (!subscribe) return bus;
    const std::string rule = std::string("type='signal',interface='") + kRawInterface + "'";
    // The callback leaves every message to sd_bus_process's caller.
    sd_bus_add_match(bus, nullptr, rule.c_str(), [](sd_bus_message*, void*, sd_bus_error*) { return 0; }, nullptr);
    return bus;
}

int rawSendOne(sd_bus* bus, const char* destination, const std::string& type) {
    sd_bus_message* m = nullptr;
    int r = sd_bus_message_new_signal(bus, &m, kRawPath, kRawInterface, "M");
    if (r >= 0 && destination != nullptr) r = sd_bus_message_set_destination(m, destination);
    if (r >= 0) r = sd_bus_message_append(m, "ss", type.c_str(), kPayload.c_str());
    if (r >= 0) r = sd_bus_send(bus, m, nullptr);
    sd_bus_message_unref(m);
    return r;
}

// What sd_bus_send could not write at once waits in the connection's queue; writing it out
// before the next send keeps that queue short, as a well-written sender does.
void rawWriteQueued(sd_bus* bus) {
    uint64_t queued = 0;
    if (sd_bus_get_n_queued_write(bus, &queued) >= 0 && queued > 0) sd_bus_flush(bus);
}

// Reads until a signal of ours arrives; its sender in *sender.
bool rawNext(sd_bus* bus, std::string* sender) {
    for (;;) {
        sd_bus_message* m = nullptr;
        const int r = sd_bus_process(bus, &m);
        if (r < 0) return false;
        if (m != nullptr) {
            const bool ours = sd_bus_message_is_signal(m, kRawInterface, "M") > 0;
            if (ours) {
                const char* type = nullptr;
                const char* payload = nullptr;
                sd_bus_message_read(m, "ss", &type, &payload);
                if (sender != nullptr) *sender = sd_bus_message_get_sender(m);
            }
            sd_bus_message_unref(m);
            if (ours) return true;
            continue;
        }
        // A peer that stopped talking for this long is not coming back.
        if (r == 0 && sd_bus_wait(bus, 10u * 1000 * 1000) == 0) return false;
    }
}

int rawReceive(const std::string& name, long n) {
    sd_bus* bus = rawOpen(name);
    if (bus == nullptr) return 1;
    say("ready");
    for (long i = 0; i < n; ++i) {
        if (!rawNext(bus, nullptr)) {
            std::fprintf(stderr, "raw receiver stalled after %ld of %ld\n", i, n);
            return 1;
        }
    }
    say("done " + std::to_string(nowNs()));
    return 0;
}

int rawSend(const std::string& target, long n) {
    sd_bus* bus = rawOpen("", false);
    if (bus == nullptr) return 1;
    say("start " + std::to_string(nowNs()));
    for (long i = 0; i < n; ++i) {
        while (rawSendOne(bus, target == "broadcast" ? nullptr : target.c_str(), kType) == -ENOBUFS)
            sd_bus_flush(bus);
        rawWriteQueued(bus);
    }
    sd_bus_flush(bus);
    // The daemon drops what it has not read from a connection that closes: one round trip.
    sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId",
                       nullptr, nullptr, "");
    say("sent");
    return 0;
}

int rawEcho(const std::string& name) {
    sd_bus* bus = rawOpen(name);
    if (bus == nullptr) return 1;
    say("ready");
    std::string sender;
    while (rawNext(bus, &sender)) {
        rawSendOne(bus, sender.c_str(), kPingType);
        rawWriteQueued(bus);
    }
    return 0;
}

int rawPing(const std::string& target, long n) {
    sd_bus* bus = rawOpen("");
    if (bus == nullptr) return 1;
    std::vector<uint64_t> rtt;
    const uint64_t cpuAtStart = processCpuNs();
    for (long i = 0; i < n + 100; ++i) {
        const uint64_t t0 = nowNs();
        rawSendOne(bus, target.c_str(), kPingType);
        rawWriteQueued(bus);
        if (!rawNext(bus, nullptr)) return 1;
        if (i >= 100) rtt.push_back(nowNs() - t0);
    }
    say(percentiles(rtt, cpuAtStart, n + 100));
    return 0;
}

// --- the same traffic through GDBus

struct GdbusPeer {
    GDBusConnection* connection = nullptr;
    GMainLoop* loop = nullptr;
    long received = 0;
    long wanted = 0;
    uint64_t doneAt = 0;
    // Ping: round trips so far, the send time of the one under way and the times measured.
    long sent = 0;
    uint64_t sentAt = 0;
    std::string target;
    std::vector<uint64_t> rtt;
} gGdbus;

GDBusConnection* gdbusOpen(const std::string& name) {
    GError* error = nullptr;
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        std::getenv("PELLIX_BUS_ADDRESS"),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (connection == nullptr) {
        std::fprintf(stderr, "gdbus: %s\n", error->message);
        g_error_free(error);
        return nullptr;
    }
    if (!name.empty()) {
        GVariant* reply = g_dbus_connection_call_sync(
            connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", name.c_str(), 0u), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        if (reply != nullptr) g_variant_unref(reply);
    }
    return connection;
}

void gdbusEmit(GDBusConnection* connection, const char* destination, const std::string& type) {
    g_dbus_connection_emit_signal(connection, destination, kRawPath, kRawInterface, "M",
                                  g_variant_new("(ss)", type.c_str(), kPayload.c_str()), nullptr);
}

void gdbusSubscribe(GDBusSignalCallback callback) {
    g_dbus_connection_signal_subscribe(gGdbus.connection, nullptr, kRawInterface, "M", kRawPath, nullptr,
                                       G_DBUS_SIGNAL_FLAGS_NONE, callback, nullptr, nullptr);
}

// Reads the two texts as a receiver that uses them would.
void gdbusRead(GVariant* parameters) {
    const char* type = nullptr;
    const char* payload = nullptr;
    g_variant_get(parameters, "(&s&s)", &type, &payload);
}

void gdbusCounted(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters,
                  gpointer) {
    gdbusRead(parameters);
    if (++gGdbus.received == gGdbus.wanted) {
        gGdbus.doneAt = nowNs();
        g_main_loop_quit(gGdbus.loop);
    }
}

int gdbusReceive(const std::string& name, long n) {
    gGdbus.connection = gdbusOpen(name);
    if (gGdbus.connection == nullptr) return 1;
    gGdbus.loop = g_main_loop_new(nullptr, FALSE);
    gGdbus.wanted = n;
    gdbusSubscribe(gdbusCounted);
    say("ready");
    g_main_loop_run(gGdbus.loop);
    say("done " + std::to_string(gGdbus.doneAt));
    return 0;
}

int gdbusSend(const std::string& target, long n) {
    GDBusConnection* connection = gdbusOpen("");
    if (connection == nullptr) return 1;
    const char* destination = target == "broadcast" ? nullptr : target.c_str();
    say("start " + std::to_string(nowNs()));
    for (long i = 0; i < n; ++i) gdbusEmit(connection, destination, kType);
    g_dbus_connection_flush_sync(connection, nullptr, nullptr);
    // The daemon drops what it has not read from a connection that closes: one round trip.
    GVariant* reply = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "GetId", nullptr, nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (reply != nullptr) g_variant_unref(reply);
    say("sent");
    return 0;
}

void gdbusEchoed(GDBusConnection* connection, const char* sender, const char*, const char*, const char*,
                 GVariant* parameters, gpointer) {
    gdbusRead(parameters);
    gdbusEmit(connection, sender, kPingType);
}

int gdbusEcho(const std::string& name) {
    gGdbus.connection = gdbusOpen(name);
    if (gGdbus.connection == nullptr) return 1;
    gGdbus.loop = g_main_loop_new(nullptr, FALSE);
    gdbusSubscribe(gdbusEchoed);
    say("ready");
    g_main_loop_run(gGdbus.loop);
    return 0;
}

void gdbusSendPing() {
    gGdbus.sentAt = nowNs();
    ++gGdbus.sent;
    gdbusEmit(gGdbus.connection, gGdbus.target.c_str(), kPingType);
}

// As the wrapper's ping: the next ping goes out from the callback that saw the pong.
void gdbusPong(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters,
               gpointer) {
    const uint64_t arrived = nowNs();
    gdbusRead(parameters);
    if (gGdbus.sent > 100) gGdbus.rtt.push_back(arrived - gGdbus.sentAt);
    if (gGdbus.sent < gGdbus.wanted) gdbusSendPing();
    else g_main_loop_quit(gGdbus.loop);
}

int gdbusPing(const std::string& target, long n) {
    gGdbus.connection = gdbusOpen("");
    if (gGdbus.connection == nullptr) return 1;
    gGdbus.loop = g_main_loop_new(nullptr, FALSE);
    gGdbus.target = target;
    gGdbus.wanted = n + 100;
    gGdbus.rtt.reserve(size_t(n));
    gdbusSubscribe(gdbusPong);
    const uint64_t cpuAtStart = processCpuNs();
    gdbusSendPing();
    g_main_loop_run(gGdbus.loop);
    say(percentiles(gGdbus.rtt, cpuAtStart, gGdbus.sent));
    return 0;
}

// --- the coordinator

std::string self;

enum class Side { Raw, Gdbus, Wrap };

// The role of `side` and the bus name of its receiver or echo number `i`.
std::string roleOf(Side side, const char* what) {
    return std::string(side == Side::Raw ? "raw-" : side == Side::Gdbus ? "gdbus-" : "wrap-") + what;
}
std::string peerName(Side side, const std::string& what) {
    if (side == Side::Wrap) return "Bench" + what;
    return std::string(side == Side::Raw ? "com.tamsa.PellixBench." : "com.tamsa.PellixBenchG.") + what;
}

// Messages per second from the sender's start to the last receiver's last message.
double throughput(Side side, int receivers, long n) {
    std::vector<Child> rx;
    for (int i = 0; i < receivers; ++i) {
        rx.push_back(spawn(self, {roleOf(side, "recv"), peerName(side, "Rx" + std::to_string(i)), std::to_string(n)}));
        if (expect(rx.back(), "ready").empty()) return 0;
    }
    const std::string target = receivers == 1 ? peerName(side, "Rx0") : "broadcast";
    Child tx = spawn(self, {roleOf(side, "send"), target, std::to_string(n)});
    const uint64_t start = std::strtoull(expect(tx, "start").c_str(), nullptr, 10);
    uint64_t end = 0;
    for (Child& c : rx) {
        end = std::max<uint64_t>(end, std::strtoull(expect(c, "done").c_str(), nullptr, 10));
        finish(c, false);
    }
    finish(tx, false);
    return end > start ? double(n) * 1e9 / double(end - start) : 0;
}

// p50, p99 and the ping's CPU time per round trip, in microseconds.
struct Latency {
    double p50 = 0, p99 = 0, cpu = 0;
};

Latency latency(Side side, long n) {
    const std::string echoName = peerName(side, "Echo");
    Child echo = spawn(self, {roleOf(side, "echo"), echoName});
    if (expect(echo, "ready").empty()) return {};
    Child ping = spawn(self, {roleOf(side, "ping"), echoName, std::to_string(n)});
    const std::string figures = expect(ping, "p50");  // "<p50> p99 <p99> cpu <cpu>"
    finish(ping, false);
    finish(echo, true);
    Latency l;
    std::sscanf(figures.c_str(), "%lf p99 %lf cpu %lf", &l.p50, &l.p99, &l.cpu);
    return {l.p50 / 1000, l.p99 / 1000, l.cpu / 1000};
}

// The four figures of one side in one round, and what a round trip costs the ping in CPU.
struct Figures {
    double unicast = 0, broadcast4 = 0, p50 = 0, p99 = 0, pingCpu = 0;
};
using Round = std::array<Figures, 3>;  // indexed by Side

Round measureRound(long n, long roundTrips, int index) {
    Round r{};
    const Side sides[] = {Side::Raw, Side::Gdbus, Side::Wrap};
    // The throughput runs take turns at going first from round to round, so that none of the
    // sides always runs right after the same other one.
    Side order[3];
    for (int i = 0; i < 3; ++i) order[i] = sides[(i + index) % 3];
    for (const Side side : order) r[size_t(side)].unicast = throughput(side, 1, n);
    for (const Side side : order) r[size_t(side)].broadcast4 = throughput(side, 4, n / 2);
    // Three runs a side, each side once in every position, and the median of each side: a
    // machine that speeds up or slows down during the round weighs on every side alike, and
    // one run that lands in a slow spell does not decide the round.
    std::array<std::vector<double>, 3> p50, p99, cpu;
    for (const Side side : {Side::Raw, Side::Wrap, Side::Gdbus, Side::Wrap, Side::Gdbus, Side::Raw, Side::Gdbus,
                            Side::Raw, Side::Wrap}) {
        const Latency l = latency(side, roundTrips);
        p50[size_t(side)].push_back(l.p50);
        p99[size_t(side)].push_back(l.p99);
        cpu[size_t(side)].push_back(l.cpu);
    }
    for (const Side side : sides) {
        r[size_t(side)].p50 = median(p50[size_t(side)]);
        r[size_t(side)].p99 = median(p99[size_t(side)]);
        r[size_t(side)].pingCpu = median(cpu[size_t(side)]);
    }
    return r;
}

int coordinate(long n, int rounds) {
    // The hosts' log folder and temporary files stay out of the user's.
    pellix::itest::TempFolder folder;
    ::setenv("TMPDIR", folder.path().c_str(), 1);
    ::setenv("XDG_STATE_HOME", folder.path().c_str(), 1);
    pellix::itest::BusDaemon daemon;
    if (!daemon.running()) {
        std::fprintf(stderr, "pellix-bench-bus: no dbus-daemon\n");
        return 1;
    }
    ::setenv("PELLIX_BUS_ADDRESS", daemon.address().c_str(), 1);
    constexpr long kRoundTrips = 2000;
    std::vector<Round> measured;
    for (int i = 0; i < rounds; ++i) measured.push_back(measureRound(n, kRoundTrips, i));

    // Medians over the rounds; each ratio is the median of the rounds' own ratios, so that a
    // machine busy during one round moves every side of that round.
    const auto of = [&](Side side, double Figures::*field) {
        std::vector<double> values;
        for (const Round& r : measured) values.push_back(r[size_t(side)].*field);
        return median(values);
    };
    std::printf("messages: %ld unicast, %ld broadcast to 4 hosts, 3 x %ld round trips a side; type 30, payload 150 "
                "characters; median of %d rounds\n",
                n, n / 2, kRoundTrips, rounds);
    struct Row {
        const char* name;
        double Figures::*field;
        const char* unit;
    };
    const Row rows[] = {{"throughput unicast", &Figures::unicast, "msg/s"},
                        {"throughput broadcast4", &Figures::broadcast4, "msg/s"},
                        {"latency p50", &Figures::p50, "us"},
                        {"latency p99", &Figures::p99, "us"}};
    for (const Row& row : rows)
        std::printf("%-22s wrapper %10.1f %-5s  raw sd-bus %10.1f  gdbus %10.1f\n", row.name, of(Side::Wrap, row.field),
                    row.unit, of(Side::Raw, row.field), of(Side::Gdbus, row.field));
    // No goal: it shows what the latency costs in CPU.
    std::printf("%-22s wrapper %10.1f %-5s  raw sd-bus %10.1f  gdbus %10.1f\n", "ping cpu per trip",
                of(Side::Wrap, &Figures::pingCpu), "us", of(Side::Raw, &Figures::pingCpu),
                of(Side::Gdbus, &Figures::pingCpu));
    for (const Side reference : {Side::Raw, Side::Gdbus}) {
        for (const Row& row : rows) {
            std::vector<double> ratios;
            for (const Round& r : measured) {
                const double against = r[size_t(reference)].*row.field;
                ratios.push_back(against > 0 ? r[size_t(Side::Wrap)].*row.field / against : 0);
            }
            std::printf("ratio %s vs %s %.3f (rounds %.3f to %.3f)\n", row.name,
                        reference == Side::Raw ? "raw" : "gdbus", median(ratios),
                        *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()));
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    self = std::filesystem::canonical("/proc/self/exe").string();
    const std::vector<std::string> a(argv + 1, argv + argc);
    const auto num = [&](size_t i) { return i < a.size() ? std::atol(a[i].c_str()) : 0L; };
    const auto text = [&](size_t i) { return i < a.size() ? a[i] : std::string(); };
    if (a.empty() || a[0].rfind("--", 0) == 0) {
        long messages = 20000;
        long rounds = 5;
        for (size_t i = 0; i + 1 < a.size(); i += 2) {
            if (a[i] == "--messages") messages = num(i + 1);
            else if (a[i] == "--rounds") rounds = num(i + 1);
        }
        if (messages > 0 && rounds > 0) return coordinate(messages, int(rounds));
    }
    const std::string& role = a[0];
    if (role == "wrap-recv") return wrapReceive(text(1), num(2));
    if (role == "wrap-send") return wrapSend("BenchTx", text(1), num(2));
    if (role == "wrap-echo") return wrapEcho(text(1));
    if (role == "wrap-ping") return wrapPing("BenchPing", text(1), num(2));
    if (role == "raw-recv") return rawReceive(text(1), num(2));
    if (role == "raw-send") return rawSend(text(1), num(2));
    if (role == "raw-echo") return rawEcho(text(1));
    if (role == "raw-ping") return rawPing(text(1), num(2));
    if (role == "gdbus-recv") return gdbusReceive(text(1), num(2));
    if (role == "gdbus-send") return gdbusSend(text(1), num(2));
    if (role == "gdbus-echo") return gdbusEcho(text(1));
    if (role == "gdbus-ping") return gdbusPing(text(1), num(2));
    std::fprintf(stderr, "usage: pellix-bench-bus [--messages N] [--rounds R]\n");
    return 2;
}
