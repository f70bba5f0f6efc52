// Endpoint names and bus addresses: the spellings that other attachments depend on.
#include <gtest/gtest.h>

#include <set>

#include "bus_connection.h"
#include "bus_names.h"

namespace pellix::bus {
namespace {

// Each name is built, parsed back and compared field by field, so escaping must lose nothing. An
// empty app id and version are legal and must come back empty, and a unique name such as ":12.345"
// must regain its colon and dot.
TEST(BusNames, AnyAppIdAndVersionRoundTripThroughTheEndpointName) {
    const EndpointName cases[] = {
        {"Tolvane", "4.6.0", ":1.42", "0123456789abcdef"},
        {"", "", ":1.1", "ffffffffffffffff"},
        {"under_score.dot-dash", "1_0", ":1.7", newEndpointToken()},
        {"Grüße/日本 ;rm", "v 2", ":12.345", newEndpointToken()},
        {"9starts-with-digit", "0", ":1.2", newEndpointToken()},
    };
    for (const EndpointName& c : cases) {
        const std::string name = endpointName(c);
        ASSERT_FALSE(name.empty()) << c.appId;
        // Dots separate the elements, and an underscore opens an escape, so the underscore, dot
        // and dash inside an app id must all be escaped for the parser to split the name
        // correctly. The cast matters because isalnum is undefined for negative char values.
        for (const char ch : name.substr(kEndpointPrefix.size()))
            EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(ch)) || ch == '_' || ch == '.') << name;
        const auto parsed = parseEndpointName(name);
        ASSERT_TRUE(parsed.has_value()) << name;
        EXPECT_EQ(parsed->appId, c.appId);
        EXPECT_EQ(parsed->appVersion, c.appVersion);
        EXPECT_EQ(parsed->uniqueName, c.uniqueName);
        EXPECT_EQ(parsed->token, c.token);
        // rfind with position 0 looks only at the start, which makes this a starts-with test.
        EXPECT_EQ(name.rfind(appNamePrefix(c.appId), 0), 0u) << name;
    }
}

// The prefix has to cover the end of the app id element. If it stopped after the letters "app", it
// would also match the endpoint of "appx".
TEST(BusNames, ThePrefixOfOneAppIdDoesNotMatchAnotherThatExtendsIt) {
    const std::string longer = endpointName({"appx", "1", ":1.1", "00"});
    EXPECT_NE(longer.rfind(appNamePrefix("app"), 0), 0u);
}

// The tags are A for app id, V for version, U for unique name and R for token, in that order.
// U1_2e1 stands for ":1.1", since 2e is the hex code of the dot. Refusing _41 for a plain "A"
// leaves each app id one spelling, which prefix matching relies on.
TEST(BusNames, RejectsNamesThatAreNotOurSpelling) {
    const char* const names[] = {
        "org.other.Name",
        "com.tamsa.Pellix5.Endpoint",
        "com.tamsa.Pellix5.Endpoint.Aapp.V1",                // no unique element
        "com.tamsa.Pellix5.Endpoint.Aapp.V1.U1_2e1",         // no token: predictable
        "com.tamsa.Pellix5.Endpoint.Aapp.V1.U1_2e1.Rab.X",   // one element too many
        "com.tamsa.Pellix5.Endpoint.Aapp.V1.U1_2e1.Xab",     // wrong tag
        "com.tamsa.Pellix5.Endpoint.app.V1.U1_2e1.Rab",      // missing tag
        "com.tamsa.Pellix5.Endpoint.Aa_4.V1.U1.Rab",         // cut escape
        "com.tamsa.Pellix5.Endpoint.Aa_zz.V1.U1.Rab",        // not hex
        "com.tamsa.Pellix5.Endpoint.Aa_41.V1.U1.Rab",        // an escaped letter is never written
        "com.tamsa.Pellix5.EndpointX.Aa.V1.U1.Rab",
    };
    for (const char* name : names) EXPECT_FALSE(parseEndpointName(name).has_value()) << name;
}

// D-Bus limits a name to 255 bytes. Each slash becomes a three-character escape, so 80 of them
// take 240, and the prefix pushes the name past the limit. Sixty plain letters stay one byte each
// and fit.
TEST(BusNames, AnAppIdTooLongForTheBusGivesNoName) {
    EXPECT_TRUE(endpointName({std::string(80, '/'), "1", ":1.1", newEndpointToken()}).empty());
    EXPECT_FALSE(endpointName({std::string(60, 'a'), "1", ":1.1", newEndpointToken()}).empty());
}

TEST(BusNames, TokensAreSixteenHexDigitsAndNeverRepeat) {
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        const std::string token = newEndpointToken();
        ASSERT_EQ(token.size(), 16u);
        EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
        // insert reports false in second when the token is already in the set.
        EXPECT_TRUE(seen.insert(token).second) << token;
    }
}

// A D-Bus address may list alternatives separated by semicolons, and a client may use any of them,
// so a single tcp entry makes the whole list unacceptable.
TEST(BusAddress, OnlyLocalSocketsAreAccepted) {
    const struct {
        const char* address;
        bool local;
    } cases[] = {
        {"unix:path=/run/user/1000/bus", true},
        {"unix:abstract=/tmp/dbus-x,guid=0123", true},
        {"unix:path=/a;unix:path=/b", true},
        {"tcp:host=127.0.0.1,port=4000", false},
        {"nonce-tcp:host=localhost,port=1", false},
        {"unix:path=/a;tcp:host=x,port=1", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isLocalAddress(c.address), c.local) << c.address;
}

}  // namespace
}  // namespace pellix::bus
