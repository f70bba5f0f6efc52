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
            grow(used_ + units);
        }
        return out_.data() + used_;
    }
    // Everything up to `end` is written.
    void commit(char16_t* end) { used_ = static_cast<size_t>(end - out_.data()); }

private:
    // Units that one growth adds past what is needed.
    static constexpr size_t kStep = 256;

    // Makes out_ at least `needed` units long. Within the capacity it grows a step at a time,
    // so that the zeros a resize writes are still in cache when the text overwrites them; past
    // it, the capacity doubles.
    void grow(size_t needed) {
        size_t size = needed + kStep;
        if (size > out_.capacity()) {
            size = std::max(size, out_.capacity() * 2);
        }
        out_.resize(size);
    }

    std::u16string& out_;
    // Units of out_ written; out_ runs ahead of it, its contents past used_ are scratch.
    size_t used_;
};
