#include "log_reader.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <thread>

#include "util/utf_codec.h"

namespace pellix::host {
namespace {

namespace fs = std::filesystem;

constexpr auto kPollInterval = std::chrono::milliseconds(100);
// The bytes just before the read position that are compared on each poll: a file emptied and
// refilled past that position between two polls no longer holds them there.
constexpr size_t kTailBytes = 64;

// Turns UTF-16LE bytes into lines; a line is complete at its LF.
class LineDecoder {
public:
    // `bytes` from the file's start when `atStart`: a leading byte-order mark is dropped.
    template <typename Emit>
    void feed(const std::string& bytes, bool atStart, Emit emit) {
        pending_ += bytes;
        size_t i = 0;
        if (atStart && pending_.size() >= 2 && static_cast<unsigned char>(pending_[0]) == 0xFF &&
            static_cast<unsigned char>(pending_[1]) == 0xFE) {
            i = 2;
        }
        for (; i + 1 < pending_.size(); i += 2) {
            const char16_t unit = static_cast<char16_t>(static_cast<unsigned char>(pending_[i]) |
                                                        static_cast<unsigned char>(pending_[i + 1]) << 8);
            if (unit == u'\n') {
                if (!line_.empty() && line_.back() == u'\r') line_.pop_back();
                std::string text;
                utf::appendUtf8(line_, text);
                emit(text);
                line_.clear();
            } else {
                line_.push_back(unit);
            }
        }
        pending_.erase(0, i);  // an odd byte waits for its other half
    }

private:
    std::string pending_;
    std::u16string line_;
};

struct FileState {
    dev_t device = 0;
    ino_t inode = 0;
    uintmax_t size = 0;
};

bool stateOf(const std::string& path, FileState& state) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    state = {info.st_dev, info.st_ino, static_cast<uintmax_t>(info.st_size)};
    return true;
}

// Bytes [from, to) of a file; fewer when it is shorter.
std::string readRange(const std::string& path, uintmax_t from, uintmax_t to) {
    std::ifstream in(path, std::ios::binary);
    if (!in || to <= from) return {};
    in.seekg(static_cast<std::streamoff>(from));
    std::string bytes(static_cast<size_t>(to - from), '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<size_t>(in.gcount()));
    return bytes;
}

// The dated copy a roll-over made of the live file: the newest "<stem> *.log" beside it that is
// at least `size` bytes long. "" when there is none.
std::string rolledCopy(const std::string& live, uintmax_t size) {
    const fs::path path(live);
    const std::string prefix = path.stem().string() + " ";
    std::error_code error;
    std::string best;
    fs::file_time_type newest{};
    for (const auto& entry : fs::directory_iterator(path.parent_path(), error)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(prefix, 0) != 0 || entry.path().extension() != path.extension()) continue;
        if (!entry.is_regular_file(error) || entry.file_size(error) < size) continue;
        const auto time = entry.last_write_time(error);
        if (best.empty() || time > newest) best = entry.path().string(), newest = time;
    }
    return best;
}

}  // namespace

std::string sharedLogPath() {
    const char* state = std::getenv("XDG_STATE_HOME");
    std::string folder;
    if (state != nullptr && state[0] == '/') {
        folder = state;
    } else {
        const char* home = std::getenv("HOME");
        if (home == nullptr || home[0] == '\0') return "";
        folder = std::string(home) + "/.local/state";
    }
    return folder + "/Brimwell/Orlo/Tolvane.log";
}

bool printLog(const std::string& path, const LogReadOptions& options, const std::atomic<int>& stop,
              std::FILE* out, std::string& problem) {
    FileState state;
    if (!stateOf(path, state)) {
        problem = "no log file at " + path;
        if (!options.follow) return false;
    }
    auto print = [out](const std::string& line) {
        std::fwrite(line.data(), 1, line.size(), out);
        std::fputc('\n', out);
    };
    LineDecoder decoder;
    uintmax_t offset = 0;
    {
        // What is there now; with --lines only its last lines.
        const std::string bytes = readRange(path, 0, state.size);
        std::deque<std::string> kept;
        decoder.feed(bytes, true, [&](const std::string& line) {
            kept.push_back(line);
            if (options.lines >= 0 && kept.size() > static_cast<size_t>(options.lines)) kept.pop_front();
        });
        for (const std::string& line : kept) print(line);
        offset = bytes.size();
        std::fflush(out);
    }
    if (!options.follow) return true;

    FileState seen = state;
    std::string tail = readRange(path, offset > kTailBytes ? offset - kTailBytes : 0, offset);
    while (stop.load() == 0) {
        std::this_thread::sleep_for(kPollInterval);
        FileState now;
        if (!stateOf(path, now)) continue;  // between a roll-over's steps, or not made yet
        const bool replaced = now.device != seen.device || now.inode != seen.inode;
        if (replaced || now.size < offset || readRange(path, offset - tail.size(), offset) != tail) {
            // Rolled over: what was added before it is at the end of the dated copy.
            const std::string copy = rolledCopy(path, offset);
            if (!copy.empty()) {
                uintmax_t copySize = 0;
                std::error_code error;
                copySize = fs::file_size(copy, error);
                decoder.feed(readRange(copy, offset, copySize), false, print);
            }
            offset = 0;
            tail.clear();
        }
        if (now.size > offset) {
            const std::string bytes = readRange(path, offset, now.size);
            // A roll-over while they were read may have given the end of the old file and then
            // the new one's bytes past the old end: they count only if what stood before them is
            // still there. If not, the next look takes the old end from the dated copy.
            if (!tail.empty() && readRange(path, offset - tail.size(), offset) != tail) continue;
            decoder.feed(bytes, offset == 0, print);
            offset += bytes.size();
            tail += bytes;
            if (tail.size() > kTailBytes) tail.erase(0, tail.size() - kTailBytes);
        }
        seen = now;
        std::fflush(out);
    }
    return true;
}

}  // namespace pellix::host
