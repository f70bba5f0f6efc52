// The bus library's UTF-8 check over the shared table of cases: it must accept exactly the
// sequences the wrapper's codec decodes without replacement.
#include "wire_format.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/utf8_cases.h"
#include "pellix_broker/message_texts.h"

namespace {

class WireUtf8Table : public testing::TestWithParam<pellix::testing::Utf8Case> {};

TEST_P(WireUtf8Table, AcceptsExactlyTheWellFormedTexts) {
    const std::string_view bytes = GetParam().bytes;
    EXPECT_EQ(pellix::bus::isUtf8(bytes.data(), bytes.size()), GetParam().valid);
    // Behind a run of ASCII long enough for the eight-at-a-time loop, and before a NUL.
    const std::string framed = std::string(9, 'p') + std::string(bytes) + std::string(1, '\0');
    EXPECT_EQ(pellix::bus::isUtf8(framed.data(), framed.size()), GetParam().valid);
    // Behind every length of ASCII up to beyond two sixteen-byte blocks, so that the sequence
    // falls at each place of a block, and followed by more ASCII.
    for (size_t lead = 0; lead <= 36; ++lead) {
        const std::string placed = std::string(lead, 'p') + std::string(bytes) + std::string(20, 'q');
        EXPECT_EQ(pellix::bus::isUtf8(placed.data(), placed.size()), GetParam().valid) << "after " << lead;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, WireUtf8Table, testing::ValuesIn(pellix::testing::kUtf8Cases),
                         [](const auto& info) { return std::string(info.param.name); });

using tamsa::pellix::api5::EndPoint;
using tamsa::pellix::api5::SuiteMessage;

class WirePayloads : public testing::TestWithParam<std::string> {};

// A payload lent by its writer packs into the same body as one held by the message, and a body
// read with a keeper leaves the payload where it lies, with the library's Size/Get pair still
// answering it; the bytes stay as long as the message, whoever else lets them go.
TEST_P(WirePayloads, ALentPayloadPacksAsAHeldOneAndAKeptOneIsReadInPlace) {
    const std::string& payload = GetParam();
    SuiteMessage held("pellix.SuiteMessage.wire");
    held.SetSource(EndPoint("app", "1.0", ":1.5"));
    held.SetPayload(payload.c_str());
    std::string heldBody;
    ASSERT_TRUE(pellix::bus::packSuiteMessage(held, {}, "app", "1.0", heldBody));

    SuiteMessage lent("pellix.SuiteMessage.wire");
    lent.SetSource(EndPoint("app", "1.0", ":1.5"));
    pellix::bus::LentText text;
    text.bytes = payload.size();
    text.write = [](const void* context, char* out) {
        const auto* from = static_cast<const std::string*>(context);
        from->copy(out, from->size());
    };
    text.context = &payload;
    pellix::bus::MessageTexts::lend(lent, &text);
    EXPECT_EQ(lent.GetPayloadSize(), held.GetPayloadSize());
    std::string lentBody;
    ASSERT_TRUE(pellix::bus::packSuiteMessage(lent, {}, "app", "1.0", lentBody));
    EXPECT_EQ(lentBody, heldBody);

    auto bytes = std::make_shared<std::string>(heldBody);
    const char* const begin = bytes->data();
    const char* const end = begin + bytes->size();
    std::unique_ptr<SuiteMessage> read = pellix::bus::unpackSuiteMessage(begin, bytes->size(), nullptr, bytes);
    bytes.reset();
    ASSERT_NE(read, nullptr);
    const std::string_view kept = pellix::bus::MessageTexts::payload(*read);
    EXPECT_EQ(kept, payload);
    EXPECT_TRUE(kept.data() >= begin && kept.data() + kept.size() < end);
    ASSERT_EQ(read->GetPayloadSize(), held.GetPayloadSize());
    std::vector<char> got(read->GetPayloadSize() + 1, '#');
    ASSERT_TRUE(read->GetPayload(got.data(), got.size()));
    EXPECT_EQ(std::string(got.data()), payload);
}

INSTANTIATE_TEST_SUITE_P(Payloads, WirePayloads,
                         testing::Values(std::string(), std::string("plain"),
                                         std::string("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"),
                                         std::string(70000, 'w')),
                         [](const auto& info) { return "Bytes" + std::to_string(info.param.size()); });

}  // namespace
