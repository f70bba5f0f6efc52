#include "desktop_entries.h"

#include <gio/gdesktopappinfo.h>
#include <glib.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <filesystem>
#include <set>
#include <string_view>
#include <system_error>

namespace pellix::bus {
namespace {

namespace fs = std::filesystem;

struct Unref {
    void operator()(GDesktopAppInfo* info) const { g_object_unref(info); }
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

std::optional<std::vector<std::string>> commandLine(GDesktopAppInfo* info) {
    const char* exec = g_app_info_get_commandline(G_APP_INFO(info));
    if (exec == nullptr) return std::nullopt;
    gchar** parsed = nullptr;
    if (!g_shell_parse_argv(exec, nullptr, &parsed, nullptr)) return std::nullopt;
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
    g_strfreev(parsed);
    if (argv.empty()) return std::nullopt;
    gchar* program = g_find_program_in_path(argv.front().c_str());
    if (program == nullptr) return std::nullopt;
    argv.front() = program;
    g_free(program);
    return argv;
}

std::optional<DesktopEntry> entryOf(const fs::path& file, const std::string& appId) {
    AppInfo info(g_desktop_app_info_new_from_filename(file.c_str()));
    if (!info) return std::nullopt;  // not an application, or its TryExec is missing
    if (g_desktop_app_info_get_is_hidden(info.get())) return std::nullopt;  // counts as deleted
    gchar* id = g_desktop_app_info_get_string(info.get(), kAppIdKey);
    const bool ours = id != nullptr && appId == id;
    g_free(id);
    if (!ours) return std::nullopt;
    auto argv = commandLine(info.get());
    if (!argv) return std::nullopt;
    DesktopEntry entry;
    entry.file = file.string();
    entry.argv = std::move(*argv);
    gchar* path = g_desktop_app_info_get_string(info.get(), "Path");
    if (path != nullptr) entry.workingDirectory = path;
    g_free(path);
    entry.installPath = !entry.workingDirectory.empty()
                            ? entry.workingDirectory
                            : fs::path(entry.argv.front()).parent_path().string();
    return entry;
}

}  // namespace

std::optional<DesktopEntry> findDesktopEntry(const std::string& appId) {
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
            if (auto entry = entryOf(file, appId)) return entry;
        }
    }
    return std::nullopt;
}

bool launchDesktopEntry(const DesktopEntry& entry, const std::string& parameters) {
    std::vector<gchar*> argv;
    for (const std::string& arg : entry.argv) argv.push_back(const_cast<gchar*>(arg.c_str()));
    if (!parameters.empty()) argv.push_back(const_cast<gchar*>(parameters.c_str()));
    argv.push_back(nullptr);
    GError* error = nullptr;
    // Without G_SPAWN_DO_NOT_REAP_CHILD GLib reaps the child itself; no shell is involved.
    const gboolean started = g_spawn_async(
        entry.workingDirectory.empty() ? nullptr : entry.workingDirectory.c_str(), argv.data(),
        nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &error);
    if (error != nullptr) g_error_free(error);
    return started;
}

}  // namespace pellix::bus
