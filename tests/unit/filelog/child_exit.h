// POSIX tests that fork: a one-shot signal between parent and child, and how a child ended, as
// a shell would say it.
#pragma once

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace pellix::testing {

// A pipe used as a one-shot signal between parent and child.
struct Signal {
    int fds[2] = {-1, -1};
    Signal() { EXPECT_EQ(pipe(fds), 0); }
    ~Signal() {
        for (int fd : fds) {
            if (fd >= 0) close(fd);
        }
    }
    Signal(const Signal&) = delete;
    Signal& operator=(const Signal&) = delete;
    void raise() { EXPECT_EQ(write(fds[1], "x", 1), 1); }
    // Called by the parent once the child that raises it is forked: a child that ends without
    // raising it then ends the parent's await too.
    void leaveToChild() {
        close(fds[1]);
        fds[1] = -1;
    }
    bool await() {
        char c;
        return read(fds[0], &c, 1) == 1;
    }
};

// The child's exit code, 128 + the signal that ended it, or -1 when it cannot be waited for.
inline int exitCodeOf(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace pellix::testing
