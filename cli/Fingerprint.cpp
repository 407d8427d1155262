#include "cli/Fingerprint.h"

#include "cli/Settings.h"

#include <array>
#include <cstring>
#include <nettle/sha2.h>

namespace tamrisk {

std::string Fingerprints::Next(ViewName View, const RuleInfo& Rule, const Record& Line,
                               const RunSettings& Run) {
    // Each field is length-prefixed, so no two keys hash the same text.
    std::string Key;
    const auto Field = [&Key](std::string_view Text) {
        Key.append(std::to_string(Text.size())).push_back(':');
        Key.append(Text);
    };
    Field(Rule.Id);
    Field(SiteRelativePath(View, Line, Run));
    Field(Line.Tag);
    if (View == ViewName::Checks)
        Field(Line.Reference); // a page's links: the link tells them apart, never its line

    sha256_ctx Hash;
    std::array<std::uint8_t, SHA256_DIGEST_SIZE> Digest{};
    std::uint64_t Ordinal = 0;
    if (View != ViewName::Listing) { // listed paths are unique; pages and their links may repeat
        sha256_init(&Hash);
        sha256_update(&Hash, Key.size(), reinterpret_cast<const std::uint8_t*>(Key.data()));
        sha256_digest(&Hash, Digest.size(), Digest.data());
        std::uint64_t Short = 0;
        std::memcpy(&Short, Digest.data(), sizeof Short);
        Ordinal = Seen[Short]++;
    }
    Field(std::to_string(Ordinal));
    sha256_init(&Hash);
    sha256_update(&Hash, Key.size(), reinterpret_cast<const std::uint8_t*>(Key.data()));
    sha256_digest(&Hash, Digest.size(), Digest.data());
    static constexpr char Hex[] = "0123456789abcdef";
    std::string Text;
    for (const std::uint8_t Byte : Digest) {
        Text.push_back(Hex[Byte >> 4]);
        Text.push_back(Hex[Byte & 15]);
    }
    return Text;
}

} // namespace tamrisk
