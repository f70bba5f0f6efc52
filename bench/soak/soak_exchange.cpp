// Two hosts on a private bus each send N suite messages (30 character type, 150 character
// payload) to the other through sendMessage, as fast as sendMessage returns, while counting what
// arrives in their message callback. Prints, per host, the peak and the final resident set size,
// the messages it sent and received and the messages lost (sent to it but never delivered), the
// time from the start to the last delivery, and the bus daemon's peak resident set size. The
// daemon runs with the stock session configuration, whose limits (about a gigabyte queued per
// connection) bound nothing that matters here: what it holds is bounded by the hosts alone.
//
//   pellix-soak-exchange [--messages N]     (default 1000000 per host)
//
// A host that has sent everything waits until every message meant for it has arrived, or until
// none has arrived for kIdleSeconds: what is missing then counts as lost.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_child.h"
#include "bus_daemon.h"
#include "wrapper_library.h"

namespace {

using pellix::bench::Child;
using pellix::bench::command;
using pellix::bench::expect;
using pellix::bench::finish;
using pellix::bench::nowNs;
using pellix::bench::say;
using pellix::bench::spawn;
using pellix::bench::tell;
using pellix::bench::wide;

constexpr int kIdleSeconds = 60;
const std::string kType = "pellix.SuiteMessage.soak.msg..";  // 30 characters
const std::string kPayload(150, 'p');

// A figure of /proc/<pid>/status in kB ("VmHWM", "VmRSS"); 0 when unknown.
long statusKb(const std::string& pid, const std::string& field) {
    std::ifstream in("/proc/" + pid + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(field + ":", 0) == 0) return std::atol(line.c_str() + field.size() + 1);
    }
    return 0;
}

// --- a host

pellix::host::WrapperLibrary gLib;
std::mutex gMutex;
std::condition_variable gChanged;
long gReceived = 0;
uint64_t gLastAt = 0;

int PELLIX_CALL quiet(int, const PellixChar*, const PellixChar*, const PellixChar*, const PellixChar*,
                      const PellixChar*, ...) {
    return 0;
}

int PELLIX_CALL countMessage(HostMessage*) {
    std::lock_guard<std::mutex> guard(gMutex);
    ++gReceived;
    gLastAt = nowNs();
    gChanged.notify_all();
    return 0;
}

int host(const std::string& self, const std::string& peer, long n) {
    std::string error;
    if (!gLib.load(pellix::host::defaultWrapperPath(PELLIX_DEFAULT_WRAPPER_LIBRARY), error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    if (gLib.initializePellix(quiet, self.c_str(), countMessage) != 0) return 1;
    say("ready");
    if (command() != "go") return 1;
    const uint64_t start = nowNs();

    long failed = 0;
    std::thread sender([&] {
        const std::u16string type = wide(kType);
        const std::u16string payload = wide(kPayload);
        HostMessage message{type.c_str(), payload.c_str(), peer.c_str(), "", false};
        for (long i = 0; i < n; ++i) {
            if (gLib.sendMessage(&message) != 0) ++failed;
        }
    });
    sender.join();
    const uint64_t sentAt = nowNs();
    {
        std::unique_lock<std::mutex> lock(gMutex);
        while (gReceived < n) {
            const long before = gReceived;
            gChanged.wait_for(lock, std::chrono::seconds(kIdleSeconds), [&] { return gReceived != before; });
            if (gReceived == before) break;  // nothing for kIdleSeconds
        }
    }
    const std::string me = std::to_string(::getpid());
    std::lock_guard<std::mutex> guard(gMutex);
    say("report " + std::to_string(n - failed) + " " + std::to_string(failed) + " " + std::to_string(gReceived) +
        " " + std::to_string((sentAt - start) / 1000000) + " " +
        std::to_string(gLastAt > start ? (gLastAt - start) / 1000000 : 0) + " " +
        std::to_string(statusKb(me, "VmHWM")) + " " + std::to_string(statusKb(me, "VmRSS")));
    // Attached until the peer, too, has everything it is going to get.
    if (command() != "close") return 1;
    gLib.closePellix();
    return 0;
}

// --- the coordinator

struct Report {
    long sent = 0, failed = 0, received = 0, sendMs = 0, lastMs = 0, peakKb = 0, finalKb = 0;
};

int coordinate(const std::string& program, long n) {
    // The hosts' log folder and temporary files stay out of the user's.
    pellix::itest::TempFolder folder;
    ::setenv("TMPDIR", folder.path().c_str(), 1);
    ::setenv("XDG_STATE_HOME", folder.path().c_str(), 1);
    pellix::itest::BusDaemon daemon;
    if (!daemon.running()) {
        std::fprintf(stderr, "pellix-soak-exchange: no dbus-daemon\n");
        return 1;
    }
    ::setenv("PELLIX_BUS_ADDRESS", daemon.address().c_str(), 1);
    const char* names[2] = {"Soak.A", "Soak.B"};
    Child hosts[2];
    for (int i = 0; i < 2; ++i) {
        hosts[i] = spawn(program, {"host", names[i], names[1 - i], std::to_string(n)});
        if (expect(hosts[i], "ready").empty()) return 1;
    }
    for (Child& h : hosts) tell(h, "go");
    Report reports[2];
    bool complete = true;
    for (int i = 0; i < 2; ++i) {
        const std::string figures = expect(hosts[i], "report");
        Report& r = reports[i];
        complete = std::sscanf(figures.c_str(), "%ld %ld %ld %ld %ld %ld %ld", &r.sent, &r.failed, &r.received,
                               &r.sendMs, &r.lastMs, &r.peakKb, &r.finalKb) == 7 && complete;
    }
    const long daemonPeakKb = statusKb(std::to_string(daemon.pid()), "VmHWM");
    for (Child& h : hosts) {
        tell(h, "close");
        finish(h, false);
    }
    if (!complete) {
        std::fprintf(stderr, "pellix-soak-exchange: a host gave no report\n");
        return 1;
    }

    std::printf("two hosts, each sending %ld messages unpaced to the other (type 30, payload 150 characters)\n", n);
    long lost = 0, lastMs = 0;
    for (int i = 0; i < 2; ++i) {
        const Report& r = reports[i];
        const Report& peer = reports[1 - i];
        const long lostHere = peer.sent - r.received;  // accepted by the peer's sendMessage, never delivered here
        lost += lostHere;
        lastMs = std::max(lastMs, r.lastMs);
        std::printf("host %s: sent %ld (refused %ld) in %.2f s, received %ld, lost %ld, peak RSS %.1f MB, "
                    "final RSS %.1f MB\n",
                    names[i], r.sent, r.failed, r.sendMs / 1000.0, r.received, lostHere, r.peakKb / 1024.0,
                    r.finalKb / 1024.0);
    }
    std::printf("bus daemon (stock session configuration): peak RSS %.1f MB\n", daemonPeakKb / 1024.0);
    std::printf("messages lost %ld\n", lost);
    std::printf("time to the last delivery %.2f s\n", lastMs / 1000.0);
    return lost == 0 ? 0 : 3;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string program = std::filesystem::canonical("/proc/self/exe").string();
    const std::vector<std::string> a(argv + 1, argv + argc);
    if (a.size() == 4 && a[0] == "host") return host(a[1], a[2], std::atol(a[3].c_str()));
    long messages = 1000000;
    for (size_t i = 0; i + 1 < a.size(); i += 2) {
        if (a[i] == "--messages") messages = std::atol(a[i + 1].c_str());
    }
    if (messages <= 0 || (a.size() % 2) != 0) {
        std::fprintf(stderr, "usage: pellix-soak-exchange [--messages N]\n");
        return 2;
    }
    ::signal(SIGPIPE, SIG_IGN);
    return coordinate(program, messages);
}
