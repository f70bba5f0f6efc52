// pellix-host: a small host application of the wrapper library for the command line. It listens
// and prints what arrives, sends messages, and asks the application controller.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "host_text.h"
#include "wrapper_library.h"

namespace {

using pellix::host::toUtf16;
using pellix::host::toUtf8;

constexpr int kOk = 0;
constexpr int kFailed = 1;  // a failed call, or a query answered false / 0 / ""
constexpr int kUsage = 2;
constexpr int kTimedOut = 3;

const char kUsageText[] =
    "usage: pellix-host [options] <command> [arguments]\n"
    "\n"
    "commands:\n"
    "  listen                           print every message that arrives, until Ctrl-C,\n"
    "                                   --count messages or --timeout seconds\n"
    "  send <type> <payload>            send a message (--to, --version)\n"
    "  path <app id>                    the application's installation path\n"
    "  installed <app id>               true or false\n"
    "  running <app id>                 true or false\n"
    "  pid <app id>                     its process id, 0 when not running\n"
    "  launch <app id> [parameters]     start it; the parameters reach it as one argument\n"
    "\n"
    "options:\n"
    "  --app <id>        this host's application id (default PellixHost)\n"
    "  --to <target>     destination app id, or broadcast (default broadcast)\n"
    "  --version <v>     destination version, \"\" for any (default \"\")\n"
    "  --count <n>       listen: stop after n messages\n"
    "  --timeout <s>     listen: stop after s seconds (exit code 3 if --count was not reached)\n"
    "  --new             launch: start another instance even when one is running\n"
    "  --log-stderr      log to standard error instead of the library's log file\n"
    "  --library <path>  the wrapper library (default: PELLIX_WRAPPER_LIBRARY, else the built one)\n"
    "\n"
    "The bus is the session bus, or the one in PELLIX_BUS_ADDRESS.\n"
    "exit codes: 0 done, 1 failed or answered false, 2 usage error, 3 listen timed out\n";

struct Options {
    std::string command;
    std::vector<std::string> arguments;
    std::string app = "PellixHost";
    std::string to = "broadcast";
    std::string version;
    long count = -1;
    double timeout = -1;
    bool newInstance = false;
    bool logStderr = false;
    std::string library;
};

int usage(const char* problem) {
    if (problem != nullptr) std::fprintf(stderr, "pellix-host: %s\n\n", problem);
    std::fputs(kUsageText, stderr);
    return kUsage;
}

bool parse(int argc, char** argv, Options& o, std::string& problem) {
    const std::map<std::string, std::string*> texts = {
        {"--app", &o.app}, {"--to", &o.to}, {"--version", &o.version}, {"--library", &o.library}};
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            o.command = "help";
            return true;
        }
        if (arg == "--new") {
            o.newInstance = true;
        } else if (arg == "--log-stderr") {
            o.logStderr = true;
        } else if (texts.count(arg) != 0 || arg == "--count" || arg == "--timeout") {
            if (i + 1 >= argc) {
                problem = arg + " needs a value";
                return false;
            }
            const std::string value = argv[++i];
            char* end = nullptr;
            if (arg == "--count") {
                o.count = std::strtol(value.c_str(), &end, 10);
            } else if (arg == "--timeout") {
                o.timeout = std::strtod(value.c_str(), &end);
            } else {
                *texts.at(arg) = value;
                continue;
            }
            if (end == value.c_str() || *end != '\0' || (arg == "--count" ? o.count < 0 : o.timeout < 0)) {
                problem = "bad value for " + arg + ": " + value;
                return false;
            }
        } else if (arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
            problem = "unknown option " + arg;
            return false;
        } else if (o.command.empty()) {
            o.command = arg;
        } else {
            o.arguments.push_back(arg);
        }
    }
    if (o.command.empty()) {
        problem = "no command";
        return false;
    }
    return true;
}

// --- what the library calls

int PELLIX_CALL logToStderr(int level, const PellixChar*, const PellixChar* category,
                            const PellixChar*, const PellixChar*, const PellixChar* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string line = pellix::host::formatLog(format, args);
    va_end(args);
    std::fprintf(stderr, "[%d] %s: %s\n", level, toUtf8(category).c_str(), line.c_str());
    return 0;
}

std::mutex gMutex;
std::condition_variable gChanged;
long gReceived = 0;
std::atomic<bool> gStop{false};

// One line per message; backslashes and line breaks of the texts are escaped.
std::string escaped(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else out.push_back(c);
    }
    return out;
}

int PELLIX_CALL printMessage(HostMessage* m) {
    if (m == nullptr) return 0;
    const std::string line = "message type=" + escaped(toUtf8(m->type)) + " sender=" +
                             escaped(m->appId != nullptr ? m->appId : "") + " version=" +
                             escaped(m->appVersion != nullptr ? m->appVersion : "") +
                             " broadcast=" + (m->broadcast ? "yes" : "no") +
                             " payload=" + escaped(toUtf8(m->payload)) + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
    std::lock_guard<std::mutex> guard(gMutex);
    ++gReceived;
    gChanged.notify_all();
    return 0;
}

void onSignal(int) {
    gStop = true;
    gChanged.notify_all();  // a notify from a signal handler only shortens the next wait
}

// --- commands

int listen(const pellix::host::WrapperLibrary& lib, const Options& o) {
    std::printf("listening as %s (pid %d); stop with Ctrl-C\n", o.app.c_str(), static_cast<int>(::getpid()));
    std::fflush(stdout);
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(static_cast<long long>(o.timeout * 1000));
    std::unique_lock<std::mutex> lock(gMutex);
    for (;;) {
        if (gStop) break;
        if (o.count >= 0 && gReceived >= o.count) break;
        if (o.timeout >= 0 && std::chrono::steady_clock::now() >= deadline) {
            lock.unlock();
            lib.closePellix();
            std::printf("timed out after %ld message(s)\n", gReceived);
            return o.count >= 0 ? kTimedOut : kOk;
        }
        gChanged.wait_for(lock, std::chrono::milliseconds(100));
    }
    const long received = gReceived;
    lock.unlock();
    lib.closePellix();
    std::printf("stopped after %ld message(s)\n", received);
    return kOk;
}

int send(const pellix::host::WrapperLibrary& lib, const Options& o) {
    if (o.arguments.size() != 2) return usage("send takes a type and a payload");
    const std::u16string type = toUtf16(o.arguments[0]);
    const std::u16string payload = toUtf16(o.arguments[1]);
    HostMessage message{type.c_str(), payload.c_str(), o.to.c_str(), o.version.c_str(), false};
    const int result = lib.sendMessage(&message);
    lib.closePellix();
    if (result != 0) {
        std::fprintf(stderr, "pellix-host: not sent (not connected)\n");
        return kFailed;
    }
    std::printf("sent %s to %s%s%s\n", o.arguments[0].c_str(), o.to.c_str(), o.version.empty() ? "" : " ",
                o.version.c_str());
    return kOk;
}

int query(const pellix::host::WrapperLibrary& lib, const Options& o) {
    if (o.arguments.empty() || (o.command != "launch" && o.arguments.size() != 1) || o.arguments.size() > 2)
        return usage(("wrong arguments for " + o.command).c_str());
    const char* app = o.arguments[0].c_str();
    int result = kFailed;
    if (o.command == "path") {
        const uint32_t length = lib.getAppPathLen(app);
        std::u16string buffer(length + 1, u'\0');
        const int capacity = static_cast<int>(length + 1);
        if (length > 0) lib.getAppPath(app, buffer.data(), &capacity);
        std::printf("%s\n", toUtf8(buffer.c_str()).c_str());
        result = length > 0 ? kOk : kFailed;
    } else if (o.command == "installed" || o.command == "running") {
        const bool answer = o.command == "installed" ? lib.isAppInstalled(app) : lib.isAppRunning(app);
        std::printf("%s\n", answer ? "true" : "false");
        result = answer ? kOk : kFailed;
    } else if (o.command == "pid") {
        const int pid = lib.getProcessId(app);
        std::printf("%d\n", pid);
        result = pid != 0 ? kOk : kFailed;
    } else {
        const bool option = o.newInstance;
        const bool launched = lib.launchApp(app, &option, o.arguments.size() > 1 ? o.arguments[1].c_str() : "");
        std::printf("%s\n", launched ? "launched" : "not launched");
        result = launched ? kOk : kFailed;
    }
    lib.closePellix();
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    std::string problem;
    if (!parse(argc, argv, options, problem)) return usage(problem.c_str());
    if (options.command == "help") {
        std::fputs(kUsageText, stdout);
        return kOk;
    }
    static const char* const kCommands[] = {"listen", "send", "path", "installed", "running", "pid", "launch"};
    bool known = false;
    for (const char* c : kCommands) known = known || options.command == c;
    if (!known) return usage(("unknown command " + options.command).c_str());
    if (options.command == "listen" && !options.arguments.empty()) return usage("listen takes no arguments");

    pellix::host::WrapperLibrary lib;
    const std::string path = options.library.empty() ? pellix::host::defaultWrapperPath() : options.library;
    if (!lib.load(path, problem)) {
        std::fprintf(stderr, "pellix-host: %s\n", problem.c_str());
        return kFailed;
    }
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    if (lib.initializePellix(options.logStderr ? logToStderr : nullptr, options.app.c_str(),
                             options.command == "listen" ? printMessage : nullptr) != 0) {
        std::fprintf(stderr, "pellix-host: could not attach to the broker as %s\n", options.app.c_str());
        lib.closePellix();
        return kFailed;
    }
    if (options.command == "listen") return listen(lib, options);
    if (options.command == "send") return send(lib, options);
    return query(lib, options);
}
