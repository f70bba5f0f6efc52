// The text the walk of a payload found for one member: a view of the parsed tree's UTF-8 (or of
// a literal), or a number rendered into the slot itself. Only the text up to its first NUL
// counts, as when it is converted. It lives no longer than the tree it views.
#pragma once

#include <charconv>
#include <cstring>
#include <string_view>

class SlotText {
public:
    SlotText() = default;
    SlotText(const SlotText& other) { *this = other; }
    SlotText& operator=(const SlotText& other) {
        if (this != &other) {
            if (other.ownsText()) {
                std::memcpy(digits_, other.digits_, other.text_.size());
                text_ = std::string_view(digits_, other.text_.size());
            } else {
                text_ = other.text_;
            }
        }
        return *this;
    }

    // `text` must outlive the slot's use.
    void assign(std::string_view text) { text_ = text; }
    template <typename Integer>
    void assignNumber(Integer value) {
        const auto result = std::to_chars(digits_, digits_ + sizeof digits_, value);
        text_ = std::string_view(digits_, static_cast<size_t>(result.ptr - digits_));
    }
    void clear() { text_ = std::string_view(); }

    std::string_view text() const { return text_; }
    // Whether nothing is left once the text is cut at its first NUL.
    bool empty() const { return text_.empty() || text_[0] == '\0'; }

private:
    bool ownsText() const { return text_.data() == digits_; }

    std::string_view text_;
    // Holds a rendered number; left unset until then.
    char digits_[24];
};
