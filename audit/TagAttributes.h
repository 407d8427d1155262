#pragma once

#include <optional>
#include <string_view>

namespace tamrisk {

// HTML's white space.
constexpr bool IsHtmlSpace(char C) {
    return C == ' ' || C == '\t' || C == '\n' || C == '\f' || C == '\r';
}

// Text without the white space around it, as a browser reads a URL attribute.
std::string_view TrimHtmlSpace(std::string_view Text);

// Calls Each(Token) for every token of a list separated by white space (a rel, a class).
template <typename Visit> void ForEachToken(std::string_view List, Visit&& Each) {
    for (;;) {
        while (!List.empty() && IsHtmlSpace(List.front()))
            List.remove_prefix(1);
        if (List.empty())
            return;
        std::size_t End = 0;
        while (End < List.size() && !IsHtmlSpace(List[End]))
            ++End;
        Each(List.substr(0, End));
        List.remove_prefix(End);
    }
}

// True when one of List's tokens is Word in any case.
bool HasToken(std::string_view List, std::string_view Word);

// A start tag's attributes as the HTML parser gives them: name and value pairs ended by a null
// name, names in lower case, values UTF-8 with character references decoded, and a null value for
// an attribute written without one. Pairs may be null for a tag without attributes.
class TagAttributes {
public:
    explicit TagAttributes(const unsigned char* const* Given) : Pairs(Given) {}

    // The value of Name: none when the tag lacks it, "" when it is written without one.
    std::optional<std::string_view> Find(std::string_view Name) const;

    // Calls Each(Name, Value) in the tag's order, Value "" for an attribute without one.
    template <typename Visit> void ForEach(Visit&& Each) const {
        if (Pairs == nullptr)
            return;
        for (const unsigned char* const* At = Pairs; At[0] != nullptr; At += 2)
            Each(Text(At[0]), Text(At[1]));
    }

private:
    static std::string_view Text(const unsigned char* Bytes) {
        return Bytes == nullptr ? std::string_view()
                                : std::string_view(reinterpret_cast<const char*>(Bytes));
    }

    const unsigned char* const* Pairs;
};

} // namespace tamrisk
