#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>

#include "platform/posix/shared_lock_segment.h"
#include "unit/filelog/system/test_system.h"
#include "util/string_utils.h"

namespace pellix::testing::test_system {

std::filesystem::path makePrivateFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "pellix-filelog-test-XXXXXX");
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    return pattern;
}

std::vector<std::string> logFolderVariables() { return {"TMPDIR", "XDG_STATE_HOME"}; }

std::optional<std::string> environmentValue(const std::string& name) {
    const char* value = getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

void setEnvironmentValue(const std::string& name, const std::optional<std::string>& value) {
    if (value) {
        setenv(name.c_str(), value->c_str(), 1);
    } else {
        unsetenv(name.c_str());
    }
}

std::filesystem::path markerFolder(const std::filesystem::path& root) {
    return root / "Brimwell" / "Orlo";
}

uint32_t processId() { return static_cast<uint32_t>(getpid()); }

std::u16string privateMutexName(const std::u16string& name) { return name; }

void forgetNamedMutexes(const std::filesystem::path& folder) {
    struct stat st {};
    std::error_code error;
    if (::stat(folder.c_str(), &st) != 0) return;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        if (name.size() > 7 && name.front() == '.' && name.ends_with(".mutex")) {
            platform::SharedLockSegment::removeIfUnused(st.st_dev, st.st_ino, name);
        }
    }
}

}  // namespace pellix::testing::test_system
