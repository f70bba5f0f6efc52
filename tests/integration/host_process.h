// A pellix-host child process: its standard output is read line by line, its standard error
// goes to a file; the destructor kills it if it still runs.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace pellix::itest {

class HostProcess {
public:
    using Environment = std::map<std::string, std::string>;

    HostProcess(const std::vector<std::string>& arguments, const Environment& environment,
                const std::string& stderrFile);
    ~HostProcess();
    HostProcess(const HostProcess&) = delete;
    HostProcess& operator=(const HostProcess&) = delete;

    pid_t pid() const { return pid_; }
    // The first line so far or until the timeout that contains `text`; "" when none came.
    std::string waitForLine(const std::string& text,
                            std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Every line whose text contains `text`, read until the process ended or the timeout.
    std::vector<std::string> linesWith(const std::string& text);
    // The exit code, or -1 when it did not end in time (it is then killed).
    int wait(std::chrono::milliseconds timeout = std::chrono::seconds(10));

    // What a host on the bus at `busAddress` runs with: its log, state and desktop entries
    // all under `folder` (an empty desktop entry folder is made there), nothing of the user's.
    static Environment privateEnvironment(const std::string& busAddress, const std::string& folder);

    // Runs to the end; the exit code and standard output.
    static int run(const std::vector<std::string>& arguments, const Environment& environment,
                   const std::string& stderrFile, std::string* output = nullptr);

private:
    bool readSome(std::chrono::milliseconds timeout);

    pid_t pid_ = -1;
    int out_ = -1;
    std::string pending_;
    std::vector<std::string> lines_;
    bool eof_ = false;
    int status_ = -1;
};

}  // namespace pellix::itest
