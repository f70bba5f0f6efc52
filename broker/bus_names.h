// How attachments appear on the bus: each attached application owns one well-known name under
// kEndpointPrefix that spells its app id, its version, its own unique connection name and a
// random token, so the endpoint list is the bus's name list filtered by that prefix. The
// unique name lets a reader check that the name's owner is the connection it names; the token
// keeps another connection from taking the name before its attachment does (unique names are
// handed out in order, so a name without it could be predicted and squatted).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pellix::bus {

inline constexpr std::string_view kEndpointPrefix = "com.tamsa.Pellix5.Endpoint";
inline constexpr const char* kObjectPath = "/com/tamsa/Pellix5";
inline constexpr const char* kInterface = "com.tamsa.Pellix5";
inline constexpr const char* kMessageMember = "Message";
// The bus refuses longer names.
inline constexpr size_t kMaxNameLength = 255;

// Every byte outside [A-Za-z0-9] becomes "_" and two lower-case hex digits, so any byte
// sequence fits a bus name element and comes back unchanged.
std::string escapeElement(std::string_view raw);
// The inverse; nullopt for text that escapeElement cannot have produced.
std::optional<std::string> unescapeElement(std::string_view escaped);

struct EndpointName {
    std::string appId;
    std::string appVersion;
    std::string uniqueName;  // ":1.42"
    std::string token;       // newEndpointToken()
};

// "<prefix>.A<app>.V<version>.U<unique without the colon>.R<token>"; "" when it would be too
// long.
std::string endpointName(const EndpointName& parts);
// nullopt for a name not under the prefix or not of that shape.
std::optional<EndpointName> parseEndpointName(std::string_view name);
// 16 lower-case hex digits from the kernel's random source.
std::string newEndpointToken();
// "<prefix>.A<app>." : every endpoint name of that app id, whatever its version, starts so.
std::string appNamePrefix(std::string_view appId);

}  // namespace pellix::bus
