// Four hosts on a private bus, logging into the library's own file log (no host log callback)
// and sending suite messages round a ring, while a chaos loop does what other processes of the
// user may do: truncates the log's mutex file and opens it up for reading, deletes the live log,
// stops the bus daemon for 4 s, and has a host send an oversized payload. Prints the crashes,
// the hangs, the log lines lost with and without a "missing" notice, and the messages lost.
//
//   pellix-soak-chaos [--messages N]     (default 10000 per host)
//
// Every payload carries a marker ("chaos-<host>-<n>."); its trace line is written by the sender
// and by the receiver, and a line is lost when it is in no log file, or only in the part of a
// deleted live file written after the deletion. A host that has sent everything waits until
// every message meant for it has arrived, or until none has arrived for kIdleSeconds.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "bench_child.h"
#include "bus_daemon.h"
#include "wrapper_library.h"

namespace {

namespace fs = std::filesystem;
using pellix::bench::Child;
using pellix::bench::command;
using pellix::bench::expect;
using pellix::bench::say;
using pellix::bench::spawn;
using pellix::bench::tell;
using pellix::bench::wide;

constexpr int kHosts = 4;
constexpr int kIdleSeconds = 20;
// A host that has not reported by then is hung: its alarm ends it.
constexpr unsigned kHostDeadlineSeconds = 240;
const std::string kType = "pellix.SuiteMessage.chaos.msg.";
constexpr size_t kOversized = 5 * 1024 * 1024;

// --- a host

pellix::host::WrapperLibrary gLib;
std::mutex gMutex;
std::condition_variable gChanged;
long gReceived = 0;

int PELLIX_CALL countMessage(HostMessage*) {
    std::lock_guard<std::mutex> guard(gMutex);
    ++gReceived;
    gChanged.notify_all();
    return 0;
}

int host(int self, long n) {
    ::alarm(kHostDeadlineSeconds);
    std::string error;
    if (!gLib.load(pellix::host::defaultWrapperPath(PELLIX_DEFAULT_WRAPPER_LIBRARY), error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    const std::string me = "Chaos.H" + std::to_string(self);
    const std::string peer = "Chaos.H" + std::to_string((self + 1) % kHosts);
    if (gLib.initializePellix(nullptr, me.c_str(), countMessage) != 0) return 1;
    say("ready");
    if (command() != "go") return 1;
    long failed = 0;
    // From here on the coordinator's orders come on this thread: an oversized payload at any
    // moment, and the close once every host has reported.
    std::mutex closing;
    std::condition_variable closed;
    bool closeOrdered = false;
    std::thread orders([&] {
        for (std::string order; !(order = command()).empty();) {
            if (order == "big") {
                const std::u16string type = wide(kType);
                const std::u16string payload(kOversized, u'o');
                HostMessage message{type.c_str(), payload.c_str(), peer.c_str(), "", false};
                gLib.sendMessage(&message);
            } else if (order == "close") {
                break;
            }
        }
        std::lock_guard<std::mutex> guard(closing);
        closeOrdered = true;
        closed.notify_all();
    });
    const std::u16string type = wide(kType);
    for (long i = 0; i < n; ++i) {
        const std::u16string payload = wide("chaos-" + std::to_string(self) + "-" +
                                            std::to_string(i) + "." + std::string(100, 'p'));
        HostMessage message{type.c_str(), payload.c_str(), peer.c_str(), "", false};
        if (gLib.sendMessage(&message) != 0) ++failed;
        if (i % 10 == 9) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    {
        std::unique_lock<std::mutex> lock(gMutex);
        while (gReceived < n) {
            const long before = gReceived;
            gChanged.wait_for(lock, std::chrono::seconds(kIdleSeconds),
                              [&] { return gReceived != before; });
            if (gReceived == before) break;
        }
    }
    {
        std::lock_guard<std::mutex> guard(gMutex);
        say("report " + std::to_string(n - failed) + " " + std::to_string(failed) + " " +
            std::to_string(gReceived));
    }
    {
        std::unique_lock<std::mutex> lock(closing);
        closed.wait(lock, [&] { return closeOrdered; });
    }
    orders.join();
    gLib.closePellix();
    return 0;
}

// --- the coordinator

std::u16string readUtf16(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::u16string text;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        text += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                      (static_cast<unsigned char>(bytes[i + 1]) << 8));
    }
    return text;
}

struct LogCount {
    std::map<std::string, long> markers;  // marker -> lines holding it
    long noticed = 0;                     // lines the files say are missing
    long files = 0;
};

// The lines of the log files in `folder`, and of the deleted live files kept in `kept` up to
// the size each had when it was deleted: what was written into one after that is lost.
LogCount countLog(const fs::path& folder, const std::map<fs::path, uintmax_t>& kept) {
    LogCount count;
    static const std::regex marker(R"(chaos-(\d+)-(\d+)\.)");
    static const std::regex notice(R"((\d+) log lines? (is|are) missing before this one)");
    std::vector<std::pair<fs::path, uintmax_t>> files(kept.begin(), kept.end());
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("Tolvane", 0) != 0 || entry.path().extension() != ".log") continue;
        files.emplace_back(entry.path(), UINTMAX_MAX);
    }
    for (const auto& [file, limit] : files) {
        ++count.files;
        std::string text;
        std::u16string units = readUtf16(file);
        units.resize(std::min<uintmax_t>(units.size(), limit / 2));
        for (char16_t c : units) text += c < 0x80 ? static_cast<char>(c) : '?';
        size_t start = 0;
        for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
            const std::string line = text.substr(start, end - start);
            std::smatch m;
            if (std::regex_search(line, m, notice)) count.noticed += std::stol(m[1]);
            if (std::regex_search(line, m, marker)) ++count.markers[m[0]];
        }
    }
    return count;
}

int coordinate(const std::string& program, long n) {
    pellix::itest::TempFolder folder;
    ::setenv("TMPDIR", folder.path().c_str(), 1);
    ::setenv("XDG_STATE_HOME", folder.path().c_str(), 1);
    const fs::path logFolder = fs::path(folder.path()) / "Brimwell" / "Orlo";
    pellix::itest::BusDaemon daemon;
    if (!daemon.running()) {
        std::fprintf(stderr, "pellix-soak-chaos: no dbus-daemon\n");
        return 1;
    }
    ::setenv("PELLIX_BUS_ADDRESS", daemon.address().c_str(), 1);
    Child hosts[kHosts];
    for (int i = 0; i < kHosts; ++i) {
        hosts[i] = spawn(program, {"host", std::to_string(i), std::to_string(n)});
        if (expect(hosts[i], "ready").empty()) return 1;
    }
    for (Child& h : hosts) tell(h, "go");

    // The chaos loop, until every host has reported.
    const fs::path keptFolder = fs::path(folder.path()) / "kept";
    fs::create_directory(keptFolder);
    std::vector<std::pair<int, uintmax_t>> deleted;  // descriptor, size when deleted
    std::atomic<bool> done{false};
    long truncations = 0, chmods = 0, deletions = 0, stops = 0, oversized = 0;
    std::thread chaos([&] {
        const fs::path mutexFile = logFolder / ".Tolvane.log.mutex";
        for (int round = 0; !done; ++round) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            if (::truncate(mutexFile.c_str(), 0) == 0) ++truncations;
            if (::chmod(mutexFile.c_str(), 0644) == 0) ++chmods;
            if (round % 3 == 2) {
                // A descriptor kept open tells afterwards what was in the file when it went,
                // and what the writers put into it after that (lost), without keeping a name.
                const fs::path live = logFolder / "Tolvane.log";
                int fd = ::open(live.c_str(), O_RDONLY | O_CLOEXEC);
                struct stat st {};
                if (fd >= 0 && ::unlink(live.c_str()) == 0 && ::fstat(fd, &st) == 0) {
                    ++deletions;
                    deleted.emplace_back(fd, static_cast<uintmax_t>(st.st_size));
                } else if (fd >= 0) {
                    ::close(fd);
                }
            }
            if (round == 5 && ::kill(daemon.pid(), SIGSTOP) == 0) {
                std::this_thread::sleep_for(std::chrono::seconds(4));
                ::kill(daemon.pid(), SIGCONT);
                ++stops;
            }
            if (round == 8) {
                tell(hosts[0], "big");
                ++oversized;
            }
        }
    });

    long sent[kHosts] = {}, failed[kHosts] = {}, received[kHosts] = {};
    bool reported[kHosts] = {};
    for (int i = 0; i < kHosts; ++i) {
        const std::string figures = expect(hosts[i], "report");
        reported[i] = std::sscanf(figures.c_str(), "%ld %ld %ld", &sent[i], &failed[i],
                                  &received[i]) == 3;
    }
    done = true;
    chaos.join();
    int crashes = 0, hangs = 0;
    for (int i = 0; i < kHosts; ++i) {
        tell(hosts[i], "close");
        if (hosts[i].in != nullptr) std::fclose(hosts[i].in);
        hosts[i].in = nullptr;
        int status = 0;
        ::waitpid(hosts[i].pid, &status, 0);
        if (hosts[i].out != nullptr) std::fclose(hosts[i].out);
        hosts[i] = {};
        if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM) {
            ++hangs;
            std::printf("host %d: hung (ended by its %u s alarm)\n", i, kHostDeadlineSeconds);
        } else if (WIFSIGNALED(status)) {
            ++crashes;
            std::printf("host %d: crashed, signal %d\n", i, WTERMSIG(status));
        } else if (!reported[i] || WEXITSTATUS(status) != 0) {
            ++crashes;
            std::printf("host %d: ended without a full report, exit code %d\n", i,
                        WEXITSTATUS(status));
        }
    }

    long messagesLost = 0;
    for (int i = 0; i < kHosts; ++i) {
        const int from = (i + kHosts - 1) % kHosts;
        const long lost = reported[i] && reported[from] ? sent[from] - received[i] : 0;
        messagesLost += std::max(0L, lost);
        std::printf("host %d: sent %ld (refused %ld), received %ld, lost towards it %ld\n", i,
                    sent[i], failed[i], received[i], lost);
    }
    // Each payload's trace line is written by its sender and by its receiver.
    std::map<fs::path, uintmax_t> kept;
    for (const auto& [fd, size] : deleted) {
        const fs::path copy = keptFolder / (std::to_string(fd) + ".log");
        std::ofstream out(copy, std::ios::binary);
        char buffer[65536];
        for (ssize_t got; (got = ::pread(fd, buffer, sizeof buffer, static_cast<off_t>(out.tellp()))) > 0;) {
            out.write(buffer, got);
        }
        ::close(fd);
        kept[copy] = size;
    }
    const LogCount log = countLog(logFolder, kept);
    long linesLost = 0;
    std::map<long, long> byCount;  // lines per payload -> payloads
    for (int i = 0; i < kHosts; ++i) {
        for (long k = 0; k < n; ++k) {
            auto found = log.markers.find("chaos-" + std::to_string(i) + "-" + std::to_string(k) + ".");
            const long lines = found == log.markers.end() ? 0 : found->second;
            ++byCount[lines];
            linesLost += std::max(0L, 2 - lines);
        }
    }
    std::printf("payloads by trace lines found:");
    for (const auto& [lines, payloads] : byCount) std::printf(" %ld: %ld", lines, payloads);
    std::printf("\n");
    const long withNotice = std::min(linesLost, log.noticed);
    std::printf("chaos: %ld truncations and %ld mode changes of the mutex file, %ld deletions of "
                "the live log, %ld stops of the daemon for 4 s, %ld payloads of %zu characters\n",
                truncations, chmods, deletions, stops, oversized, kOversized);
    std::printf("log files %ld; lines the log says are missing %ld\n", log.files, log.noticed);
    std::printf("crashes %d\nhangs %d\n", crashes, hangs);
    std::printf("log lines lost with notice %ld\nlog lines lost without notice %ld\n", withNotice,
                linesLost - withNotice);
    std::printf("messages lost %ld\n", messagesLost);
    return crashes == 0 && hangs == 0 && linesLost == withNotice && messagesLost == 0 ? 0 : 3;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string program = fs::canonical("/proc/self/exe").string();
    const std::vector<std::string> a(argv + 1, argv + argc);
    if (a.size() == 3 && a[0] == "host") return host(std::atoi(a[1].c_str()), std::atol(a[2].c_str()));
    long messages = 10000;
    for (size_t i = 0; i + 1 < a.size(); i += 2) {
        if (a[i] == "--messages") messages = std::atol(a[i + 1].c_str());
    }
    if (messages <= 0 || (a.size() % 2) != 0) {
        std::fprintf(stderr, "usage: pellix-soak-chaos [--messages N]\n");
        return 2;
    }
    ::signal(SIGPIPE, SIG_IGN);
    return coordinate(program, messages);
}
