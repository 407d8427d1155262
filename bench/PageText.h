#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

namespace tamrisk::bench {

// splitmix64: small, fast and the same on every machine.
class Random {
public:
    explicit Random(std::uint64_t Seed) : State(Seed) {}
    std::uint64_t Next() {
        std::uint64_t Z = (State += 0x9e3779b97f4a7c15ULL);
        Z = (Z ^ (Z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        Z = (Z ^ (Z >> 27)) * 0x94d049bb133111ebULL;
        return Z ^ (Z >> 31);
    }
    std::size_t Below(std::size_t Bound) { return static_cast<std::size_t>(Next() % Bound); }

private:
    std::uint64_t State;
};

// One unit of page text: an anchor, then words with a table or paragraph tag among them now and
// then. Units average about 64 bytes, so a 64 MB page holds about a million anchors.
inline void AppendUnit(std::string& Out, Random& Rng) {
    static constexpr std::string_view Fillers[] = {
        "plain words run along the line here",
        "<p>a paragraph of text opens here",
        "more of the text</p>",
        "<table><tr><td>cell</td></tr></table>",
        "<tr><td class=c>row</td></tr>",
        "<td>x</td> quite ordinary text",
        "words and words and more words",
        "some text with no tags in it at all",
    };
    Out.append("<a href=x>y</a> ");
    Out.append(Fillers[Rng.Below(std::size(Fillers))]);
    if (Rng.Below(2) == 0)
        Out.append(" and then a little more text");
}

} // namespace tamrisk::bench
