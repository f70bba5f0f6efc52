// The user's language as language_COUNTRY ("en_US") for the session header.
#pragma once

#include <cstdint>
#include <string>

namespace pellix::platform {
class Platform;
}

namespace vovo {

// The code for a Windows primary language and sub-language by the fixed table; "en_US" for
// every language the table does not know.
std::u16string languageCodeFor(uint16_t primary, uint16_t sub);

// The stored preference when it is not empty, whatever it says; otherwise the code of the
// display language, with the default language's sub-language when both share a primary.
// Never empty.
std::u16string getLanguagePreference(pellix::platform::Platform& platform);

}  // namespace vovo
