#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tamrisk {

// Paths numbered in the order they were first added, kept in one string: a site of a million files
// costs its paths' bytes and a few words each, no node per path.
class PathTable {
public:
    static constexpr std::uint32_t None = UINT32_MAX;

    // The number of Path, a new one when it was not there.
    std::uint32_t Add(std::string_view Path);
    // The number of Path, or None.
    std::uint32_t Find(std::string_view Path) const;
    std::string_view At(std::uint32_t Id) const {
        return std::string_view(Text).substr(Starts[Id], Starts[Id + 1] - Starts[Id]);
    }
    std::uint32_t Size() const { return static_cast<std::uint32_t>(Starts.size() - 1); }

private:
    std::size_t
    SlotOf(std::string_view Path) const; // where Path is, or the empty slot it would take
    void Grow();

    std::string Text;
    std::vector<std::uint64_t> Starts{0}; // path I is Text[Starts[I], Starts[I + 1])
    std::vector<std::uint32_t> Slots;     // open addressing, None for empty; a power of two
};

} // namespace tamrisk
