// The benchmarks' child processes: a program started with pipes to its standard input and from
// its standard output, over which the coordinator and the child exchange lines.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace pellix::bench {

struct Child {
    pid_t pid = -1;
    FILE* in = nullptr;   // the child's standard input
    FILE* out = nullptr;  // the child's standard output
};

// The monotonic clock, in nanoseconds: one clock for every process, so that a child's times
// compare with another's.
inline uint64_t nowNs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return uint64_t(t.tv_sec) * 1000000000u + uint64_t(t.tv_nsec);
}

// A child's line to its coordinator, on its standard output at once.
inline void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// The coordinator's next command line on a child's standard input, without its line end; "" at
// the end of input.
inline std::string command() {
    char line[64];
    if (std::fgets(line, sizeof line, stdin) == nullptr) return "";
    std::string text(line);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

// An ASCII text as the host's UTF-16.
inline std::u16string wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Starts `program` with `args`. The pipes are the child's alone: no other child inherits them,
// so each one ends when its own child does.
inline Child spawn(const std::string& program, const std::vector<std::string>& args) {
    int down[2], up[2];
    if (::pipe2(down, O_CLOEXEC) != 0) return {};
    if (::pipe2(up, O_CLOEXEC) != 0) {
        ::close(down[0]);
        ::close(down[1]);
        return {};
    }
    Child child;
    child.pid = ::fork();
    if (child.pid == 0) {
        ::dup2(down[0], STDIN_FILENO);  // dup2 leaves the copies open across exec
        ::dup2(up[1], STDOUT_FILENO);
        std::vector<char*> argv = {const_cast<char*>(program.c_str())};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(down[0]);
    ::close(up[1]);
    child.in = ::fdopen(down[1], "w");
    child.out = ::fdopen(up[0], "r");
    return child;
}

// The rest of the child's next line that starts with `word` (the word itself when nothing
// follows it); "" once the child's output has ended.
inline std::string expect(Child& child, const std::string& word) {
    char line[512];
    while (child.out != nullptr && std::fgets(line, sizeof line, child.out) != nullptr) {
        std::string text(line);
        if (!text.empty() && text.back() == '\n') text.pop_back();
        if (text.rfind(word, 0) == 0) return text.size() > word.size() ? text.substr(word.size() + 1) : word;
    }
    return "";
}

inline void tell(Child& child, const char* line) {
    if (child.in == nullptr) return;
    std::fprintf(child.in, "%s\n", line);
    std::fflush(child.in);
}

// Waits for the child to end, after a SIGTERM when `stop`, and closes its pipes.
inline void finish(Child& child, bool stop) {
    if (child.pid <= 0) return;
    if (stop) ::kill(child.pid, SIGTERM);
    if (child.in != nullptr) std::fclose(child.in);
    ::waitpid(child.pid, nullptr, 0);
    if (child.out != nullptr) std::fclose(child.out);
    child = {};
}

}  // namespace pellix::bench
