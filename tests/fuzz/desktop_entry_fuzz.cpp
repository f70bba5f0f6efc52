// Feeds arbitrary desktop files to the reader of installed applications: the input is the one
// entry of a private data folder, looked up by the app id that the seeds carry. Aborts when an
// accepted entry has no program, a program that is not an absolute path, or another file.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "desktop_entries.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kAppId = "Fuzz.App";

// A data folder of our own, so that nothing installed on the machine takes part.
const fs::path& entryFile() {
    static const fs::path file = [] {
        // Memory-backed where there is such a folder: every input is written there once.
        std::string pattern = fs::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
        pattern += "/pellix-fuzz-desktop-XXXXXX";
        const char* root = mkdtemp(pattern.data());
        if (root == nullptr) std::abort();
        fs::create_directories(fs::path(root) / "applications");
        setenv("XDG_DATA_HOME", root, 1);
        setenv("XDG_DATA_DIRS", "/nonexistent-pellix-fuzz", 1);
        setenv("PATH", "/usr/bin:/bin", 1);  // where an Exec line's program is looked up
        static const fs::path folder = root;
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(folder, ignored);
        });
        return folder / "applications" / "fuzz.desktop";
    }();
    return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fs::path& file = entryFile();
    FILE* out = std::fopen(file.c_str(), "wb");
    if (out == nullptr) std::abort();
    if (size > 0 && std::fwrite(data, 1, size, out) != size) std::abort();
    std::fclose(out);

    const auto entry = pellix::bus::findDesktopEntry(kAppId);
    if (!entry) return 0;
    if (entry->argv.empty() || entry->argv.front().empty() || entry->argv.front()[0] != '/')
        std::abort();
    if (entry->file != file.string()) std::abort();
    return 0;
}
