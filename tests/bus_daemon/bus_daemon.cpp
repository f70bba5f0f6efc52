#include "bus_daemon.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

namespace pellix::itest {

namespace {

std::string makeTempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "pellix-itest-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return {};
    return pattern;
}

}  // namespace

BusDaemon::BusDaemon() : folder_(makeTempFolder()) {
    if (folder_.empty()) return;
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return;
    const std::string listen = "--address=unix:path=" + folder_ + "/bus";
    const std::string printFd = "--print-address=" + std::to_string(pipeFds[1]);
    pid_ = ::fork();
    if (pid_ == 0) {
        // A group of its own: in a group that the kernel finds orphaned (a test run from a
        // shell that has gone), any member's exit would send the stopped members SIGCONT, and
        // a daemon that a test stopped would run on.
        ::setpgid(0, 0);
        ::fcntl(pipeFds[1], F_SETFD, 0);  // keep the write end across exec
        const int devNull = ::open("/dev/null", O_WRONLY);
        if (devNull >= 0) ::dup2(devNull, STDERR_FILENO);  // its complaint about fd limits
        ::execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--nopidfile",
                 listen.c_str(), printFd.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    // The daemon prints its address once it listens.
    std::string printed;
    char buffer[512];
    ssize_t n;
    while (printed.find('\n') == std::string::npos && (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0)
        printed.append(buffer, static_cast<size_t>(n));
    ::close(pipeFds[0]);
    if (printed.empty()) {
        kill();
        return;
    }
    address_ = printed.substr(0, printed.find('\n'));
}

BusDaemon::~BusDaemon() {
    kill();
    if (!folder_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
}

void BusDaemon::kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

void BusDaemon::pause() {
    if (pid_ > 0) ::kill(pid_, SIGSTOP);
}

void BusDaemon::resume() {
    if (pid_ > 0) ::kill(pid_, SIGCONT);
}

bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

TempFolder::TempFolder() : path_(makeTempFolder()) {}

TempFolder::~TempFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

}  // namespace pellix::itest
