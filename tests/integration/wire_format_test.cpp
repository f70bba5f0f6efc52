// The bus library's UTF-8 check over the shared table of cases: it must accept exactly the
// sequences the wrapper's codec decodes without replacement.
#include "wire_format.h"

#include <gtest/gtest.h>

#include <string>

#include "../unit/util/utf8_cases.h"

namespace {

class WireUtf8Table : public testing::TestWithParam<pellix::testing::Utf8Case> {};

TEST_P(WireUtf8Table, AcceptsExactlyTheWellFormedTexts) {
    const std::string_view bytes = GetParam().bytes;
    EXPECT_EQ(pellix::bus::isUtf8(bytes.data(), bytes.size()), GetParam().valid);
    // Behind a run of ASCII long enough for the eight-at-a-time loop, and before a NUL.
    const std::string framed = std::string(9, 'p') + std::string(bytes) + std::string(1, '\0');
    EXPECT_EQ(pellix::bus::isUtf8(framed.data(), framed.size()), GetParam().valid);
}

INSTANTIATE_TEST_SUITE_P(Cases, WireUtf8Table, testing::ValuesIn(pellix::testing::kUtf8Cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
