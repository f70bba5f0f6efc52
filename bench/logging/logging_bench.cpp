// Lines per second through forwardToLogger into the file target, against a reference run in the
// same program: a loop that takes a robust shared mutex and appends the same bytes with one
// write per line. One process, then four at once. Reference and library alternate over
// several rounds, in an order that changes from round to round; each round gives its own ratio,
// the median counts and the range of the middle half of the rounds is printed beside it. Also
// the cost per line of the timestamp's local-time conversion, the token check and the masking.
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench_stats.h"
#include "filelog/log_target_default.h"
#include "filelog/sensitive_filter.h"
#include "logging/forward_to_logger.h"
#include "logging/log_target_registry.h"
#include "logging/logger.h"
#include "platform/platform.h"
#include "util/wide_format.h"

namespace {

using pellix::bench::quantile;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using pellix::platform::current;

constexpr int kLines = 100000;
constexpr int kRounds = 7;
const std::u16string kFormat = u"Sent %s to %s: %d bytes";

// Runs `body` in `processes` processes at once (the calling one when 1); wall seconds.
double runIn(int processes, const std::function<void()>& body) {
    if (processes == 1) {
        auto start = Clock::now();
        body();
        return std::chrono::duration<double>(Clock::now() - start).count();
    }
    int go[2];
    if (pipe(go) != 0) return -1;
    std::vector<pid_t> children;
    for (int i = 0; i < processes; ++i) {
        pid_t pid = fork();
        if (pid == 0) {
            close(go[1]);
            char c;
            if (read(go[0], &c, 1) != 0) _exit(2);  // the pipe's closing is the start signal
            body();
            _exit(0);
        }
        children.push_back(pid);
    }
    close(go[0]);
    usleep(100000);
    auto start = Clock::now();
    close(go[1]);
    for (pid_t child : children) waitpid(child, nullptr, 0);
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The library's path: forwardToLogger -> Logger -> registry -> LogTargetDefault.
void logLines() {
    for (int i = 0; i < kLines; ++i) {
        vovo::forwardToLogger(30, u"PellixWrapper", u"PellixInterface", u"", u"", kFormat.c_str(),
                              u"mirt.unc.get", u"Host.App", i);
    }
}

// The reference, as a careful user of the system would write it: a robust process-shared
// pthread mutex in memory shared by the writers, the same bytes, one write per line to a file
// opened with O_APPEND.
struct SharedReferenceMutex {
    pthread_mutex_t mutex;
};

SharedReferenceMutex* makeReferenceMutex() {
    void* memory = mmap(nullptr, sizeof(SharedReferenceMutex), PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return nullptr;
    auto* shared = static_cast<SharedReferenceMutex*>(memory);
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    pthread_mutex_init(&shared->mutex, &attr);
    pthread_mutexattr_destroy(&attr);
    return shared;
}

void referenceLines(SharedReferenceMutex* shared, const fs::path& file,
                    const std::u16string& line) {
    int fd = open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    std::u16string bytes = line + u"\r\n";
    for (int i = 0; i < kLines; ++i) {
        if (pthread_mutex_lock(&shared->mutex) == EOWNERDEAD) {
            pthread_mutex_consistent(&shared->mutex);
        }
        ssize_t written = write(fd, bytes.data(), bytes.size() * sizeof(char16_t));
        (void)written;
        pthread_mutex_unlock(&shared->mutex);
    }
    close(fd);
}

size_t formatOnce(char16_t* out, const char16_t* format, ...) {
    va_list args;
    va_start(args, format);
    size_t n = pellix::formatWide(out, 4095, format, args);
    va_end(args);
    return n;
}

template <typename F>
double nanosPerCall(int calls, F&& f) {
    auto start = Clock::now();
    for (int i = 0; i < calls; ++i) f(i);
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / calls;
}

}  // namespace

int main() {
    char pattern[] = "/tmp/pellix-bench-logging-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return 1;
    fs::path root = pattern;
    setenv("TMPDIR", root.c_str(), 1);
    setenv("XDG_STATE_HOME", root.c_str(), 1);  // the mutex's file lives in the log folder
    const std::string name = "Bench" + std::to_string(getpid()) + ".log";
    const std::string referenceName = "BenchRef" + std::to_string(getpid()) + ".log";

    auto* target = new vovo::LogTargetDefault();
    target->fileName = std::u16string(name.begin(), name.end());
    target->setLogLevel(10);
    target->filePath = (fs::path(current().tempFolder()) / name).u16string();
    if (!vovo::LogTargetRegistry::instance().addTarget(target)) return 1;
    auto* logger = new vovo::Logger();
    logger->setUp();
    vovo::setProcessLogger(logger);

    // One line as the target writes it, for the reference to write byte for byte.
    fs::path logFile(target->filePath);
    fs::path referenceFile = logFile.parent_path() / referenceName;
    vovo::forwardToLogger(30, u"PellixWrapper", u"PellixInterface", u"", u"", kFormat.c_str(),
                          u"mirt.unc.get", u"Host.App", 123456);
    std::string raw;
    {
        std::FILE* in = std::fopen(logFile.c_str(), "rb");
        char buffer[4096];
        size_t n = std::fread(buffer, 1, sizeof buffer, in);
        std::fclose(in);
        raw.assign(buffer + 2, n - 2 - 4);  // without the mark and the CR LF
    }
    std::u16string line(reinterpret_cast<const char16_t*>(raw.data()), raw.size() / 2);
    std::printf("line length %zu characters\n", line.size());
    SharedReferenceMutex* referenceMutex = makeReferenceMutex();
    if (referenceMutex == nullptr) return 1;

    for (int processes : {1, 4}) {
        std::vector<double> referenceRates, logRates, ratios;
        for (int round = 0; round < kRounds; ++round) {
            fs::resize_file(logFile, 2);
            std::FILE* ref = std::fopen(referenceFile.c_str(), "wb");
            std::fclose(ref);
            double seconds[2] = {1, 1};
            for (int step = 0; step < 2; ++step) {
                const int side = (step + round) % 2;  // 0 the reference, 1 the library
                seconds[side] = side == 0 ? runIn(processes, [&] {
                    referenceLines(referenceMutex, referenceFile, line);
                }) : runIn(processes, logLines);
            }
            referenceRates.push_back(processes * kLines / seconds[0]);
            logRates.push_back(processes * kLines / seconds[1]);
            ratios.push_back(logRates.back() / referenceRates.back());
        }
        std::printf("lines/s reference %.0f log %.0f (%d process%s, medians)\n",
                    quantile(referenceRates, 0.5), quantile(logRates, 0.5), processes,
                    processes == 1 ? "" : "es");
        std::printf("ratio log/reference %d %.3f spread %.3f-%.3f (%d rounds)\n", processes,
                    quantile(ratios, 0.5), quantile(ratios, 0.25), quantile(ratios, 0.75), kRounds);
    }

    std::u16string message = u"SuiteMessage received: type pellix.SuiteMessage.mirt.unc.get "
                             u"from Host.App, 123456 bytes";
    std::u16string xml = u"<config><user>bob</user><password>pw</password></config>";
    auto keys = vovo::defaultMaskKeys();
    volatile size_t sink = 0;
    pellix::platform::LocalTime time;
    std::printf("cost localtime %.0f ns (once per second of line time; cached otherwise)\n",
                nanosPerCall(200000, [&](int i) {
                    current().localTime(1734616987 + i, time);
                    sink = sink + static_cast<size_t>(time.second);
                }));
    char16_t formatted[4095];
    std::printf("cost formatting %.0f ns\n", nanosPerCall(1000000, [&](int i) {
                    sink = sink + formatOnce(formatted, kFormat.c_str(),
                                             u"mirt.unc.get", u"Host.App", i);
                }));
    std::printf("cost thread id %.0f ns\n", nanosPerCall(1000000, [&](int) {
                    sink = sink + current().currentThreadId();
                }));
    std::printf("cost clock %.0f ns\n", nanosPerCall(1000000, [&](int) {
                    sink = sink + current().utcMillis();
                }));
    std::printf("cost token check %.0f ns\n", nanosPerCall(1000000, [&](int) {
                    sink = sink + vovo::containsToken(message);
                }));
    std::printf("cost masking (no element) %.0f ns\n", nanosPerCall(1000000, [&](int) {
                    sink = sink + vovo::maskCredentials(message, keys).size();
                }));
    std::printf("cost masking (two elements) %.0f ns\n", nanosPerCall(1000000, [&](int) {
                    sink = sink + vovo::maskCredentials(xml, keys).size();
                }));

    target->close();  // the last user of the lock's shared memory removes it
    fs::remove_all(root);
    return 0;
}
