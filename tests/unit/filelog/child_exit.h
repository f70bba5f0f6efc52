// POSIX tests that fork: how a child ended, as a shell would say it.
#pragma once

#include <sys/types.h>
#include <sys/wait.h>

namespace pellix::testing {

// The child's exit code, 128 + the signal that ended it, or -1 when it cannot be waited for.
inline int exitCodeOf(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace pellix::testing
