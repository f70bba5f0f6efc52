#include "desktop_entries.h"

#include <dlfcn.h>
#include <gio/gdesktopappinfo.h>
#include <glib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <filesystem>
#include <mutex>
#include <set>
#include <string_view>
#include <system_error>

namespace pellix::bus {
namespace {

namespace fs = std::filesystem;

// GIO, loaded on the first question about installed applications: a process that never asks
// one (most hosts) does not map GLib, GObject, GIO and what they bring, about 2.5 MiB of
// resident pages, nor run their constructors.
struct Gio {
    decltype(&g_object_unref) objectUnref = nullptr;
    decltype(&g_free) free = nullptr;
    decltype(&g_strfreev) strfreev = nullptr;
    decltype(&g_error_free) errorFree = nullptr;
    decltype(&g_shell_parse_argv) shellParseArgv = nullptr;
    decltype(&g_find_program_in_path) findProgramInPath = nullptr;
    decltype(&g_spawn_async) spawnAsync = nullptr;
    decltype(&g_app_info_get_commandline) appInfoGetCommandline = nullptr;
    decltype(&g_desktop_app_info_new_from_filename) desktopAppInfoNewFromFilename = nullptr;
    decltype(&g_desktop_app_info_get_is_hidden) desktopAppInfoGetIsHidden = nullptr;
    decltype(&g_desktop_app_info_get_string) desktopAppInfoGetString = nullptr;
};

template <typename F>
bool bind(void* library, const char* name, F* function) {
    *function = reinterpret_cast<F>(::dlsym(library, name));
    return *function != nullptr;
}

// GIO's functions, or nullptr when the library cannot be loaded (then no application counts as
// installed). Loaded once and kept for the life of the process.
const Gio* gio() {
    static std::once_flag once;
    static Gio functions;
    static bool loaded = false;
    std::call_once(once, [] {
        void* library = ::dlopen("libgio-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) {
            // Said once, so that an installation without GLib is not mistaken for a machine
            // without the applications.
            const char* reason = ::dlerror();
            std::fprintf(stderr, "PellixControl: GIO cannot be loaded (%s); no application counts as installed.\n",
                         reason != nullptr ? reason : "unknown reason");
            return;
        }
        Gio& f = functions;
        // dlsym on the handle also finds what GIO's own dependencies (GObject, GLib) define.
        loaded = bind(library, "g_object_unref", &f.objectUnref) && bind(library, "g_free", &f.free) &&
                 bind(library, "g_strfreev", &f.strfreev) && bind(library, "g_error_free", &f.errorFree) &&
                 bind(library, "g_shell_parse_argv", &f.shellParseArgv) &&
                 bind(library, "g_find_program_in_path", &f.findProgramInPath) &&
                 bind(library, "g_spawn_async", &f.spawnAsync) &&
                 bind(library, "g_app_info_get_commandline", &f.appInfoGetCommandline) &&
                 bind(library, "g_desktop_app_info_new_from_filename", &f.desktopAppInfoNewFromFilename) &&
                 bind(library, "g_desktop_app_info_get_is_hidden", &f.desktopAppInfoGetIsHidden) &&
                 bind(library, "g_desktop_app_info_get_string", &f.desktopAppInfoGetString);
    });
    return loaded ? &functions : nullptr;
}

struct Unref {
    void operator()(GDesktopAppInfo* info) const { gio()->objectUnref(info); }
};
using AppInfo = std::unique_ptr<GDesktopAppInfo, Unref>;

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

// Read from the environment on each call: GLib's own accessors keep the first answer forever.
std::vector<fs::path> dataFolders() {
    std::vector<fs::path> folders;
    std::string home = environment("XDG_DATA_HOME");
    if (home.empty() && !environment("HOME").empty()) home = environment("HOME") + "/.local/share";
    if (!home.empty()) folders.emplace_back(home);
    std::string dirs = environment("XDG_DATA_DIRS");
    if (dirs.empty()) dirs = "/usr/local/share/:/usr/share/";
    size_t start = 0;
    while (start <= dirs.size()) {
        const size_t end = dirs.find(':', start);
        const std::string dir = dirs.substr(start, end == std::string::npos ? end : end - start);
        if (!dir.empty() && dir.front() == '/') folders.emplace_back(dir);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return folders;
}

// The desktop file id: the path below applications/ with '/' turned into '-'.
std::string desktopId(const fs::path& root, const fs::path& file) {
    std::string id = file.lexically_relative(root).generic_string();
    for (char& c : id)
        if (c == '/') c = '-';
    return id;
}

bool isFieldCode(std::string_view arg) {
    return arg.size() == 2 && arg[0] == '%' && std::string_view("fFuUdDnNickvm").find(arg[1]) != std::string_view::npos;
}

std::optional<std::vector<std::string>> commandLine(const Gio& g, GDesktopAppInfo* info) {
    // G_APP_INFO() without its type check, which would call into GIO behind the table's back:
    // a GDesktopAppInfo is a GAppInfo.
    const char* exec = g.appInfoGetCommandline(reinterpret_cast<GAppInfo*>(info));
    if (exec == nullptr) return std::nullopt;
    gchar** parsed = nullptr;
    if (!g.shellParseArgv(exec, nullptr, &parsed, nullptr)) return std::nullopt;
    std::vector<std::string> argv;
    for (gchar** arg = parsed; *arg != nullptr; ++arg) {
        std::string_view text(*arg);
        if (isFieldCode(text)) continue;  // nothing of ours fills them
        std::string unescaped;
        for (size_t i = 0; i < text.size(); ++i) {
            unescaped.push_back(text[i]);
            if (text[i] == '%' && i + 1 < text.size() && text[i + 1] == '%') ++i;
        }
        argv.push_back(std::move(unescaped));
    }
    g.strfreev(parsed);
    if (argv.empty()) return std::nullopt;
    gchar* program = g.findProgramInPath(argv.front().c_str());
    if (program == nullptr) return std::nullopt;
    argv.front() = program;
    g.free(program);
    return argv;
}

std::optional<DesktopEntry> entryOf(const Gio& g, const fs::path& file, const std::string& appId) {
    AppInfo info(g.desktopAppInfoNewFromFilename(file.c_str()));
    if (!info) return std::nullopt;  // not an application, or its TryExec is missing
    if (g.desktopAppInfoGetIsHidden(info.get())) return std::nullopt;  // counts as deleted
    gchar* id = g.desktopAppInfoGetString(info.get(), kAppIdKey);
    const bool ours = id != nullptr && appId == id;
    g.free(id);
    if (!ours) return std::nullopt;
    auto argv = commandLine(g, info.get());
    if (!argv) return std::nullopt;
    DesktopEntry entry;
    entry.file = file.string();
    entry.argv = std::move(*argv);
    gchar* path = g.desktopAppInfoGetString(info.get(), "Path");
    if (path != nullptr) entry.workingDirectory = path;
    g.free(path);
    entry.installPath = !entry.workingDirectory.empty()
                            ? entry.workingDirectory
                            : fs::path(entry.argv.front()).parent_path().string();
    return entry;
}

}  // namespace

std::optional<DesktopEntry> findDesktopEntry(const std::string& appId) {
    const Gio* g = gio();
    if (g == nullptr) return std::nullopt;
    std::set<std::string> seen;
    for (const fs::path& folder : dataFolders()) {
        const fs::path root = folder / "applications";
        std::error_code error;
        fs::recursive_directory_iterator it(root, error), end;
        if (error) continue;
        std::vector<fs::path> files;
        for (; it != end; it.increment(error)) {
            if (error) break;
            if (it->path().extension() == ".desktop" && it->is_regular_file(error)) files.push_back(it->path());
        }
        std::sort(files.begin(), files.end());
        for (const fs::path& file : files) {
            // A file id seen in an earlier folder hides this one, whatever it says.
            if (!seen.insert(desktopId(root, file)).second) continue;
            if (auto entry = entryOf(*g, file, appId)) return entry;
        }
    }
    return std::nullopt;
}

bool launchDesktopEntry(const DesktopEntry& entry, const std::string& parameters) {
    const Gio* g = gio();
    if (g == nullptr) return false;
    std::vector<gchar*> argv;
    for (const std::string& arg : entry.argv) argv.push_back(const_cast<gchar*>(arg.c_str()));
    if (!parameters.empty()) argv.push_back(const_cast<gchar*>(parameters.c_str()));
    argv.push_back(nullptr);
    GError* error = nullptr;
    // Without G_SPAWN_DO_NOT_REAP_CHILD GLib reaps the child itself; no shell is involved.
    const gboolean started = g->spawnAsync(
        entry.workingDirectory.empty() ? nullptr : entry.workingDirectory.c_str(), argv.data(),
        nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &error);
    if (error != nullptr) g->errorFree(error);
    return started;
}

}  // namespace pellix::bus
