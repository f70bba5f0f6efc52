// pellix-host: a small host application of the wrapper library for the command line. It listens
// and prints what arrives, sends messages and says what became of them, asks the application
// controller, and shows the bus itself (the attached endpoints, every message).
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bus_view.h"
#include "host_log/log_levels.h"
#include "terminal_text.h"
#include "library_log.h"
#include "log_reader.h"
#include "send_report.h"
#include "wrapper_library.h"

namespace {

using pellix::host::escaped;
using pellix::host::toUtf16;
using pellix::host::toUtf8;

// Exit codes; each is listed in the usage text.
constexpr int kOk = 0;
constexpr int kAnsweredNo = 1;  // a query answered false, 0 or ""
constexpr int kUsage = 2;
constexpr int kTimedOut = 3;
// Also the answer when sendMessage fails and when the bus does not become ready in time, so a
// script can treat these alike.
constexpr int kNoBroker = 4;  // could not attach, or the bus is unreachable
constexpr int kNoLibrary = 5;
constexpr int kDropped = 6;
constexpr int kBroadcastInstead = 7;
// The signal's number is added to this: SIGINT is 2, so Ctrl-C gives 130.
constexpr int kSignalBase = 128;

// --timeout is cut to this many seconds (more than thirty years).
constexpr double kLongestTimeout = 1e9;

// The exit codes and defaults below are plain text, not derived from the constants or from
// Options, so a change there has to be repeated here. The default library's name is joined in by
// literal concatenation, which works only while that macro is a string literal.
const char kUsageText[] =
    "usage: pellix-host [options] <command> [arguments]\n"
    "\n"
    "commands:\n"
    "  listen                           print every message that arrives, until Ctrl-C,\n"
    "                                   --count messages or --timeout seconds\n"
    "  send <type> <payload>            send a message (--to, --to-version) and say what became of it\n"
    "  path <app id>                    the application's installation path, or none\n"
    "  installed <app id>               true or false\n"
    "  running <app id>                 true or false\n"
    "  pid <app id>                     its process id, 0 when not running\n"
    "  launch <app id> [parameters]     start it; the parameters reach it as one argument\n"
    "  list                             the attached endpoints: app id, version, pid, connection\n"
    "  monitor                          every Pellix message on the bus, decoded, and endpoints\n"
    "                                   attaching and leaving, until Ctrl-C, --count messages or\n"
    "                                   --timeout seconds\n"
    "  log                              the library's shared log file as UTF-8 text (--lines,\n"
    "                                   --follow)\n"
    "\n"
    "options:\n"
    "  --app <id>        this host's application id (default PellixHost)\n"
    "  --to <target>     destination app id, or broadcast (default broadcast)\n"
    "  --to-version <v>  destination version, \"\" for any (default \"\")\n"
    "  --count <n>       listen, monitor: stop after n messages\n"
    "  --timeout <s>     listen, monitor: stop after s seconds (exit code 3 if --count was not reached)\n"
    "  --new             launch: start another instance even when one is running\n"
    "  --lines <n>       log: only the last n lines\n"
    "  --follow          log: go on printing what is added, across roll-overs, until Ctrl-C\n"
    "  --log-stderr      print the library's log lines on standard error\n"
    "  --library-log     let the library write its own log file instead; send can then not tell\n"
    "                    what became of a message, nor a failed attach why\n"
    "  --library <path>  the wrapper library (default: PELLIX_WRAPPER_LIBRARY, else " PELLIX_DEFAULT_WRAPPER_LIBRARY
    "\n"
    "                    found in the lib folder beside this tool)\n"
    "  --version         print this tool's and its library's version and exit\n"
    "  -h, --help        print this text and exit\n"
    "\n"
    "The bus is the session bus, or the one in PELLIX_BUS_ADDRESS: unix:path=<socket> or\n"
    "unix:abstract=<name> (local sockets only; several separated by ';').\n"
    "\n"
    "exit codes:\n"
    "  0    done: sent to its destination (or to everyone as asked), a command consumed by the\n"
    "       library, a query answered true or with a value\n"
    "  1    a query answered false, 0 or nothing; log: there is no log file\n"
    "  2    usage error (nothing was attempted)\n"
    "  3    listen or monitor: --timeout came before --count messages\n"
    "  4    could not attach to the broker, or the bus is unreachable or does not answer within\n"
    "       a few seconds (the reason is on stderr)\n"
    "  5    the wrapper library could not be loaded\n"
    "  6    send: dropped, nothing was sent (that destination is suppressed)\n"
    "  7    send: the destination is not attached, the message went to everyone instead\n"
    "  128+N  stopped by signal N (130 after Ctrl-C, 143 after SIGTERM)\n";

// What the command line asked for. The initial values are the documented defaults; -1 in count,
// lines and timeout means no limit, which is why parse refuses negative numbers from the user.
// `version` is the destination version from --to-version, not the tool's own.
struct Options {
    std::string command;
    std::vector<std::string> arguments;
    std::string app = "PellixHost";
    std::string to = "broadcast";
    std::string version;
    long count = -1;
    long lines = -1;
    bool follow = false;
    double timeout = -1;
    bool newInstance = false;
    bool logStderr = false;
    bool libraryLog = false;
    std::string library;
};

// One line: the whole text would bury the problem.
int usage(const std::string& problem) {
    // Escaped because the problem may quote an argument with line breaks in it.
    std::fprintf(stderr, "pellix-host: %s (see pellix-host --help)\n", escaped(problem).c_str());
    return kUsage;
}

// Fills `o` from left to right. The first word that is not an option becomes the command and later
// ones its arguments, so options may stand before, between or after them. A lone "--" and words
// with a single dash, apart from -h, count as plain words. Whether the command exists and its
// arguments fit is left to main.
bool parse(int argc, char** argv, Options& o, std::string& problem) {
    // The options that take text as it is, mapped to the field of `o` that receives it.
    const std::map<std::string, std::string*> texts = {
        {"--app", &o.app}, {"--to", &o.to}, {"--to-version", &o.version}, {"--library", &o.library}};
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Ends the parsing at once: what follows is not looked at, but a bad option before it has
        // already been reported.
        if (arg == "-h" || arg == "--help" || arg == "--version") {
            o.command = arg == "--version" ? "version" : "help";
            return true;
        }
        if (arg == "--new") {
            o.newInstance = true;
        } else if (arg == "--follow") {
            o.follow = true;
        } else if (arg == "--log-stderr") {
            o.logStderr = true;
        } else if (arg == "--library-log") {
            o.libraryLog = true;
        } else if (texts.count(arg) != 0 || arg == "--count" || arg == "--lines" || arg == "--timeout") {
            if (i + 1 >= argc) {
                problem = arg + " needs a value";
                return false;
            }
            // The next word is taken whatever it looks like: "--to --new" sets the destination to
            // "--new" and does not turn on newInstance.
            const std::string value = argv[++i];
            char* end = nullptr;
            if (arg == "--count" || arg == "--lines") {
                (arg == "--count" ? o.count : o.lines) = std::strtol(value.c_str(), &end, 10);
            } else if (arg == "--timeout") {
                o.timeout = std::strtod(value.c_str(), &end);
            } else {
                *texts.at(arg) = value;
                // Text needs no number check; an empty value is accepted, as --to-version ""
                // requires.
                continue;
            }
            // "!(>= 0)" refuses a NaN as well.
            const bool negative = arg == "--count" ? o.count < 0 : arg == "--lines" ? o.lines < 0 : !(o.timeout >= 0);
            // `end` marks where the number stopped. For "10x" it points at the x and for "" it has
            // not moved; both are refused, so a number must fill the whole value.
            if (end == value.c_str() || *end != '\0' || negative) {
                problem = "bad value for " + arg + ": " + value;
                return false;
            }
            // Longer is the same to a user and would overflow the clock's deadline.
            o.timeout = std::min(o.timeout, kLongestTimeout);
        } else if (arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
            problem = "unknown option " + arg;
            return false;
        } else if (o.command.empty()) {
            // Only an empty command is replaced, so an empty first word is passed over and the
            // next plain word becomes the command.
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

// --- signals: the first one stops the command, and the tool exits with 128 + its number.

std::atomic<int> gSignal{0};
// Guards gReceived, which printMessage raises and listen reads. gSignal is atomic instead, because
// a signal handler must not take a mutex.
std::mutex gMutex;
std::condition_variable gChanged;
// Counts from the moment the session attaches, so messages that arrive before listen reaches its
// loop are included.
long gReceived = 0;

// Runs as a signal handler and so does nothing but an atomic exchange. It succeeds only while
// gSignal is still 0: SIGINT followed by SIGTERM leaves 2 there, and the exit code stays 130.
void onSignal(int number) {
    int none = 0;
    gSignal.compare_exchange_strong(none, number);
}

void catchSignals() {
    // Zeroed, so SA_RESTART is not set: a blocking system call that a signal interrupts may return
    // early instead of resuming.
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    for (const int number : {SIGINT, SIGTERM, SIGHUP}) sigaction(number, &action, nullptr);
}

// The exit code once a command is over: the signal's when one came.
int finish(int code) {
    // A signal outweighs the command's own result: a query that answered false but was interrupted
    // by SIGTERM exits with 128 + 15 = 143, not 1.
    const int number = gSignal.load();
    return number != 0 ? kSignalBase + number : code;
}

// --- what the library calls

int PELLIX_CALL printMessage(HostMessage* m) {
    // The library's message callback, passed to initializePellix for listen alone. It may run on a
    // thread other than the one waiting in listen, hence the mutex around the count.
    if (m == nullptr) return 0;
    const std::string line = "message type=" + escaped(toUtf8(m->type)) + " sender=" +
                             escaped(m->appId != nullptr ? m->appId : "") + " version=" +
                             escaped(m->appVersion != nullptr ? m->appVersion : "") +
                             " broadcast=" + (m->broadcast ? "yes" : "no") +
                             " payload=" + escaped(toUtf8(m->payload)) + "\n";
    // The line is built first and written by one call, so that output from another thread cannot
    // land in the middle of it. The flush makes it appear at once when standard output is a pipe
    // or a file.
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
    std::lock_guard<std::mutex> guard(gMutex);
    // Counted after the line is written and flushed, so once listen sees --count reached, those
    // messages are already printed.
    ++gReceived;
    gChanged.notify_all();
    return 0;
}

// Warnings and errors of the library, on standard error unless every line is printed there.
void showProblems(const std::vector<pellix::host::LogLine>& lines, const Options& o) {
    // With --log-stderr, keepLine has already printed these lines as they came; printing them here
    // would show them twice.
    if (o.logStderr) return;
    for (const auto& line : lines)
        if (line.level >= pellix::kWarn) std::fprintf(stderr, "pellix-host: library: %s\n", escaped(line.text).c_str());
}

// Whether the library gave up waiting for its dispatcher while attaching.
bool notReady(const std::vector<pellix::host::LogLine>& lines) {
    // The library reports this only as a log line, so the whole text is compared. It must match
    // the library's wording exactly: if that changes, runSession no longer notices and goes on
    // with a session that is not ready.
    return std::any_of(lines.begin(), lines.end(), [](const pellix::host::LogLine& line) {
        return line.text == "Pellix dispatcher couldn't initialize till we waited!";
    });
}

// --- commands

int listen(const pellix::host::WrapperLibrary& lib, const Options& o) {
    // The session is already attached at this point, so a message line can come before this one.
    std::printf("listening as %s (pid %d); stop with Ctrl-C\n", escaped(o.app).c_str(), static_cast<int>(::getpid()));
    std::fflush(stdout);
    // Parsing cut the timeout to 1e9 seconds, which is 1e12 milliseconds and 1e18 nanoseconds,
    // still within a 64-bit clock. Fractions count: 0.25 gives 250 ms. Without --timeout the value
    // is -1 and the deadline lies in the past, so it is used only after the test for timeout >= 0.
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(static_cast<long long>(o.timeout * 1000));
    // Held throughout the loop except while wait_for sleeps; that is when printMessage can raise
    // the count.
    std::unique_lock<std::mutex> lock(gMutex);
    for (;;) {
        if (gSignal != 0) break;
        // Tested before the deadline, so a count reached just as the time runs out is a success.
        // With --count 0 the loop ends on its first pass. More messages than asked may have
        // arrived by then, hence >=.
        if (o.count >= 0 && gReceived >= o.count) break;
        if (o.timeout >= 0 && std::chrono::steady_clock::now() >= deadline) {
            // Released before closing: printMessage needs this mutex, and a close that waits for a
            // running callback would otherwise never return.
            lock.unlock();
            lib.closePellix();
            std::printf("timed out after %ld message(s)\n", gReceived);
            // Running out of time is a failure only when a number of messages was asked for; with
            // --timeout alone it is the normal end.
            return finish(o.count >= 0 ? kTimedOut : kOk);
        }
        // A signal handler cannot notify: the wait is short so that a signal is seen soon.
        gChanged.wait_for(lock, std::chrono::milliseconds(100));
    }
    // Copied while the lock is held, because messages may still arrive until the session is
    // closed.
    const long received = gReceived;
    lock.unlock();
    lib.closePellix();
    std::printf("stopped after %ld message(s)\n", received);
    return finish(kOk);
}

int send(const pellix::host::WrapperLibrary& lib, const Options& o) {
    const std::u16string type = toUtf16(o.arguments[0]);
    const std::u16string payload = toUtf16(o.arguments[1]);
    // The structure only points into these strings and the options, so they have to stay alive
    // through the sendMessage call.
    HostMessage message{type.c_str(), payload.c_str(), o.to.c_str(), o.version.c_str(), false};
    // Throws away what was logged since attaching, so that the lines taken after the call do not
    // include older ones.
    pellix::host::takeLogLines();
    const int result = lib.sendMessage(&message);
    std::vector<std::string> ours;
    // Other threads of the library may log at the same time. Only lines from this thread can come
    // from the call itself, and only they go to reportSend; showProblems below gets them all.
    const auto lines = pellix::host::takeLogLines();
    for (const auto& line : lines)
        if (line.thread == std::this_thread::get_id()) ours.push_back(line.text);
    lib.closePellix();
    showProblems(lines, o);
    if (result != 0) {
        std::fprintf(stderr, "pellix-host: not sent (the session has no dispatcher)\n");
        return finish(kNoBroker);
    }
    // With --library-log no callback was installed and `ours` is empty; the last argument tells
    // reportSend that the lines were not available, which differs from a send that logged nothing.
    const auto report = pellix::host::reportSend({o.arguments[0], o.to, o.version, o.app}, ours, !o.libraryLog);
    std::printf("%s\n", escaped(report.text).c_str());
    using pellix::host::SendOutcome;
    switch (report.outcome) {
        case SendOutcome::Dropped: return finish(kDropped);
        case SendOutcome::BroadcastInstead: return finish(kBroadcastInstead);
        // Other outcomes exit with 0; the printed text tells them apart.
        default: return finish(kOk);
    }
}

// The controller's questions: each prints its answer and closes the session.
int path(const pellix::host::WrapperLibrary& lib, const Options& o) {
    const char* app = o.arguments[0].c_str();
    // Asked in two steps: first the length, then the text into a buffer of that size. A length of
    // 0 means there is no path, and the second call is skipped.
    const uint32_t length = lib.getAppPathLen(app);
    // One unit more than the length, for the terminator: a path of 10 units gets a buffer and a
    // capacity of 11. It starts out zeroed, so toUtf8 finds an end even if only the 10 units are
    // written.
    std::u16string buffer(length + 1, u'\0');
    const int capacity = static_cast<int>(length + 1);
    if (length > 0) lib.getAppPath(app, buffer.data(), &capacity);
    std::printf("%s\n", length > 0 ? escaped(toUtf8(buffer.c_str())).c_str() : "none");
    lib.closePellix();
    return finish(length > 0 ? kOk : kAnsweredNo);
}

// Shared end of installed and running. The answer is computed before the call, so the session can
// be closed here.
int yesOrNo(const pellix::host::WrapperLibrary& lib, bool answer) {
    std::printf("%s\n", answer ? "true" : "false");
    lib.closePellix();
    return finish(answer ? kOk : kAnsweredNo);
}

int installed(const pellix::host::WrapperLibrary& lib, const Options& o) {
    return yesOrNo(lib, lib.isAppInstalled(o.arguments[0].c_str()));
}

int running(const pellix::host::WrapperLibrary& lib, const Options& o) {
    return yesOrNo(lib, lib.isAppRunning(o.arguments[0].c_str()));
}

int pid(const pellix::host::WrapperLibrary& lib, const Options& o) {
    const int id = lib.getProcessId(o.arguments[0].c_str());
    std::printf("%d\n", id);
    lib.closePellix();
    // 0 stands for "not running", so the number printed also decides the exit code.
    return finish(id != 0 ? kOk : kAnsweredNo);
}

int launch(const pellix::host::WrapperLibrary& lib, const Options& o) {
    // launchApp takes this flag by address, so it needs a variable that lives through the call.
    const bool option = o.newInstance;
    const bool launched =
        lib.launchApp(o.arguments[0].c_str(), &option, o.arguments.size() > 1 ? o.arguments[1].c_str() : "");
    std::printf("%s\n", launched ? "launched" : "not launched");
    lib.closePellix();
    return finish(launched ? kOk : kAnsweredNo);
}

int busView(const pellix::host::BusViewResult& result) {
    using pellix::host::BusViewResult;
    switch (result.code) {
        case BusViewResult::BusUnreachable:
            std::fprintf(stderr, "pellix-host: the bus is unreachable: %s\n", escaped(result.problem).c_str());
            return finish(kNoBroker);
        case BusViewResult::TimedOut: return finish(kTimedOut);
        // Done and Stopped both come here. When a signal did the stopping, finish turns the 0 into
        // 128 plus its number.
        default: return finish(kOk);
    }
}

int list(const Options&) { return busView(pellix::host::listEndpoints()); }

// gSignal doubles as the stop flag: 0 means go on, and the number that onSignal stores ends the
// monitoring.
int monitor(const Options& o) { return busView(pellix::host::monitorBus({o.count, o.timeout}, gSignal)); }

int showLog(const Options& o) {
    const std::string path = pellix::host::sharedLogPath();
    std::string problem = path.empty() ? "no log folder: neither XDG_STATE_HOME nor HOME is set" : "";
    // The empty path is tested first, so printLog is not called without a file name and the
    // message set above is kept. With --follow the call returns once gSignal is set.
    if (path.empty() || !pellix::host::printLog(path, {o.lines, o.follow}, gSignal, stdout, problem)) {
        std::fprintf(stderr, "pellix-host: %s\n", problem.c_str());
        return finish(kAnsweredNo);
    }
    return finish(kOk);
}

int help(const Options&) {
    // Goes to standard output with exit code 0, as it was asked for; usage errors go to standard
    // error instead.
    std::fputs(kUsageText, stdout);
    return kOk;
}

int version(const Options&) {
    // The tool is built with the library it loads by default: one version for both.
    std::printf("pellix-host %s\n", PELLIX_WRAPPER_VERSION);
    return kOk;
}

// --- the commands: each by its name, the arguments it takes and its handler. A handler of the
// tool alone takes the options; one of the library's is called once the session has attached.

using ToolHandler = int (*)(const Options&);
using SessionHandler = int (*)(const pellix::host::WrapperLibrary&, const Options&);
// As an upper limit it can never be exceeded, so help and version accept any number of extra
// words.
constexpr size_t kAny = SIZE_MAX;

// One row of the command table. Exactly one of `tool` and `session` is set: main calls `tool`
// directly when it is there and otherwise goes through runSession, which loads the library and
// attaches first.
struct Command {
    const char* name;
    size_t least;
    size_t most;
    const char* shape;  // the usage problem when the arguments do not fit
    ToolHandler tool;
    SessionHandler session;
    bool catchesSignals;
    const char* notDone;  // a session command's: what did not happen when the broker is not ready
};

// A new command needs a row here and its line in the usage text. `least` and `most` protect the
// handlers, which index the arguments without checking: send reads arguments[0] and [1] and
// therefore needs 2 as its minimum. The notDone of listen is empty because runSession does not
// print it for a listener.
const Command kCommands[] = {
    {"help", 0, kAny, "", help, nullptr, false, ""},
    {"version", 0, kAny, "", version, nullptr, false, ""},
    {"list", 0, 0, "list takes no arguments", list, nullptr, true, ""},
    {"monitor", 0, 0, "monitor takes no arguments", monitor, nullptr, true, ""},
    {"log", 0, 0, "log takes no arguments", showLog, nullptr, true, ""},
    {"listen", 0, 0, "listen takes no arguments", nullptr, listen, true, ""},
    {"send", 2, 2, "send takes a type and a payload", nullptr, send, true, "nothing was sent"},
    {"path", 1, 1, "path takes an app id", nullptr, path, true, "nothing was asked"},
    {"installed", 1, 1, "installed takes an app id", nullptr, installed, true, "nothing was asked"},
    {"running", 1, 1, "running takes an app id", nullptr, running, true, "nothing was asked"},
    {"pid", 1, 1, "pid takes an app id", nullptr, pid, true, "nothing was asked"},
    {"launch", 1, 2, "launch takes an app id and, if any, the parameters", nullptr, launch, true,
     "nothing was asked"},
};

const Command* findCommand(const std::string& name) {
    for (const Command& command : kCommands)
        if (name == command.name) return &command;
    // Null tells main that the name is unknown; a found command points into the static table and
    // stays valid.
    return nullptr;
}

// Loads the library and attaches, then hands the session to the command.
int runSession(const Command& command, const Options& options) {
    pellix::host::WrapperLibrary lib;
    std::string problem;
    // A path given with --library is used as it stands; only the default goes through
    // defaultWrapperPath.
    const std::string library = options.library.empty() ? pellix::host::defaultWrapperPath(PELLIX_DEFAULT_WRAPPER_LIBRARY) : options.library;
    if (!lib.load(library, problem)) {
        std::fprintf(stderr, "pellix-host: %s\n", escaped(problem).c_str());
        return kNoLibrary;
    }

    // Only listen gets printMessage as a callback; the other commands attach without one, so
    // incoming messages are not printed.
    const bool listens = command.session == listen;
    // A null callback leaves the logging to the library itself. The tool then catches no lines, so
    // attachLines stays empty and neither showProblems nor notReady has anything to go by.
    HostLogCallback log = options.libraryLog ? nullptr : pellix::host::libraryLogCallback(options.logStderr);
    const int attached = lib.initializePellix(log, options.app.c_str(), listens ? printMessage : nullptr);
    // Taken right after attaching, so that the reasons for a failure are at hand and a later
    // command starts with an empty list.
    const auto attachLines = pellix::host::takeLogLines();
    if (attached != 0) {
        std::fprintf(stderr, "pellix-host: could not attach to the broker as %s\n", escaped(options.app).c_str());
        showProblems(attachLines, options);
        if (options.libraryLog) std::fprintf(stderr, "pellix-host: the reason is in the library's log\n");
        lib.closePellix();
        return finish(kNoBroker);
    }
    showProblems(attachLines, options);
    // A session that is not attached yet would send to nobody and ask a bus that does not
    // answer: say so rather than try. A listener waits on: it attaches once the bus answers.
    if (!listens && !options.libraryLog && notReady(attachLines)) {
        // notDone completes the sentence, for example "nothing was sent" for send.
        std::fprintf(stderr, "pellix-host: the broker did not become ready: the bus does not answer; %s\n",
                     command.notDone);
        lib.closePellix();
        return finish(kNoBroker);
    }
    // From here on the handler owns the session: it calls closePellix on each of its paths, and
    // runSession does not close it again.
    return command.session(lib, options);
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    std::string problem;
    // The command line is checked in full before anything is attempted: parsing, then the name,
    // then the number of arguments. A usage error thus exits with 2 without loading the library or
    // touching the bus.
    if (!parse(argc, argv, options, problem)) return usage(problem);
    const Command* command = findCommand(options.command);
    if (command == nullptr) return usage("unknown command " + options.command);
    const size_t n = options.arguments.size();
    // For example, launch with three arguments has n = 3 above its `most` of 2 and prints its
    // `shape` text.
    if (n < command->least || n > command->most) return usage(command->shape);
    // Installed before the handler starts, so a signal during loading or attaching is also
    // recorded and seen by finish. help and version keep the default handling.
    if (command->catchesSignals) catchSignals();
    return command->tool != nullptr ? command->tool(options) : runSession(*command, options);
}
