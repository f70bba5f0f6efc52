// Writes UTF-16 text at the end of a string through a cursor: room is made once per piece, for
// its worst case, and the string is cut back to what was written when the sink goes.
#pragma once

#include <algorithm>
#include <string>

class Utf16Sink {
public:
    // Appends to `out`, which must outlive the sink.
    explicit Utf16Sink(std::u16string& out) : out_(out), used_(out.size()) {}
    ~Utf16Sink() { out_.resize(used_); }
    Utf16Sink(const Utf16Sink&) = delete;
    Utf16Sink& operator=(const Utf16Sink&) = delete;

    // Room for `units` more code units: the cursor to write them at, valid until commit.
    char16_t* reserve(size_t units) {
        if (used_ + units > out_.size()) {
            // The whole capacity at once: a caller that reserved enough sees one resize.
            out_.resize(std::max({out_.capacity(), out_.size() * 2, used_ + units + 256}));
        }
        return out_.data() + used_;
    }
    // Everything up to `end` is written.
    void commit(char16_t* end) { used_ = static_cast<size_t>(end - out_.data()); }

private:
    std::u16string& out_;
    // Units of out_ written; out_ runs ahead of it, its contents past used_ are scratch.
    size_t used_;
};
