/*
 * Runs a child program with its stdout on a pipe and its stderr in a file, and lets a test wait
 * for lines or for the exit code. No thread drains the pipe: readSome moves bytes into pending_
 * and whole lines into lines_, and the waiting and searching calls are built on it. lines_ keeps
 * what was read, so a line can be found again by a later call.
 */
#include "host_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace pellix::itest {

HostProcess::Environment HostProcess::privateEnvironment(const std::string& busAddress,
                                                         const std::string& folder) {
    std::filesystem::create_directories(std::filesystem::path(folder) / "data/applications");
    return {{"PELLIX_BUS_ADDRESS", busAddress},
            {"TMPDIR", folder},
            {"XDG_STATE_HOME", folder},  // a host without --log-stderr logs there
            {"XDG_DATA_HOME", folder + "/data"},
            {"XDG_DATA_DIRS", folder + "/none"}};
}

HostProcess::HostProcess(const std::vector<std::string>& arguments, const Environment& environment,
                         const std::string& stderrFile) {
    int fds[2];
    // Both ends are close-on-exec; dup2 clears that flag on the copies, so the program gets the
    // pipe only as its stdout.
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
        ::dup2(fds[1], STDOUT_FILENO);
        const int err = ::open(stderrFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (err >= 0) ::dup2(err, STDERR_FILENO);
        for (const auto& [name, value] : environment) ::setenv(name.c_str(), value.c_str(), 1);
        std::vector<char*> argv;
        for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    out_ = fds[0];
}

HostProcess::~HostProcess() {
    // Once wait has reaped the child, status_ is set and the pid may belong to another process, so
    // it must not be signalled.
    if (pid_ > 0 && status_ < 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
}

bool HostProcess::readSome(std::chrono::milliseconds timeout) {
    if (eof_ || out_ < 0) return false;
    pollfd fd{out_, POLLIN, 0};
    if (::poll(&fd, 1, static_cast<int>(timeout.count())) <= 0) return false;
    char buffer[4096];
    const ssize_t n = ::read(out_, buffer, sizeof buffer);
    if (n <= 0) {
        eof_ = true;
        return false;
    }
    pending_.append(buffer, static_cast<size_t>(n));
    size_t end;
    // One read may hold several lines or part of one: "ab\ncd" adds "ab" and leaves "cd" pending
    // until its newline comes.
    while ((end = pending_.find('\n')) != std::string::npos) {
        lines_.push_back(pending_.substr(0, end));
        pending_.erase(0, end + 1);
    }
    return true;
}

std::string HostProcess::waitForLine(const std::string& text, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    size_t checked = 0;
    for (;;) {
        for (; checked < lines_.size(); ++checked)
            if (lines_[checked].find(text) != std::string::npos) return lines_[checked];
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // Checked after the scan, so lines from the last read are still searched.
        if (left.count() <= 0 || eof_) return "";
        readSome(left);
    }
}

std::vector<std::string> HostProcess::linesWith(const std::string& text) {
    // Takes only what has already arrived; wait has to come first when the full output matters.
    while (readSome(std::chrono::milliseconds(0))) {
    }
    std::vector<std::string> found;
    for (const std::string& line : lines_)
        if (line.find(text) != std::string::npos) found.push_back(line);
    return found;
}

int HostProcess::wait(std::chrono::milliseconds timeout) {
    if (pid_ <= 0) return -1;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Draining first keeps a talkative child from blocking on a full pipe and never exiting.
        while (readSome(std::chrono::milliseconds(0))) {
        }
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            // A child ended by signal 9 gives 137.
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            // Output written just before the exit may still be in the pipe; reading stops at end
            // of file or after 10 ms of silence.
            while (readSome(std::chrono::milliseconds(10))) {
            }
            return status_;
        }
        if (std::chrono::steady_clock::now() >= deadline) return -1;
        readSome(std::chrono::milliseconds(10));
    }
}

int HostProcess::run(const std::vector<std::string>& arguments, const Environment& environment,
                     const std::string& stderrFile, std::string* output) {
    HostProcess process(arguments, environment, stderrFile);
    const int code = process.wait();
    if (output != nullptr) {
        output->clear();
        for (const std::string& line : process.lines_) *output += line + "\n";
    }
    return code;
}

}  // namespace pellix::itest
