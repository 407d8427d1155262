#include "listing/HasCapitalLetter.h"

#include <gtest/gtest.h>

#include <string>

namespace tamrisk {
namespace {

TEST(HasCapitalLetterTest, Names) {
    const struct {
        std::string Name;
        bool Expected;
    } Cases[] = {
        {"", false},
        {"index.htm", false},
        {"page-2_b.~htm 1", false},
        {"Index.htm", true},
        {"myPage.htm", true},
        {"indeX", true},
        {"index.HTM", true},
        {"index.htM", true},
        {"@[`{", false},                     // the neighbours of "A".."Z" and "a".."z"
        {"\xd0\x9f\xd0\xa0\xd0\x98", false}, // "ПРИ" in UTF-8
        {"\xcf\xd0\xc8", false},             // "ПРИ" in Windows-1251
        {"\xd0\x9f\xd0\xa0Z\xd0\x98", true}, // Cyrillic capitals and one Latin capital
        {"\xc1\xda\xc0", false},             // bytes that fold to Latin capitals in some code pages
        {std::string("a\0B", 3), true},      // the whole name counts, not only up to a NUL
        {std::string(300, 'z') + "Q", true},
    };
    for (const auto& Case : Cases)
        EXPECT_EQ(HasCapitalLetter(Case.Name), Case.Expected) << '"' << Case.Name << '"';
}

TEST(HasCapitalLetterTest, EverySingleByte) {
    for (int Code = 0; Code < 256; ++Code) {
        const std::string Name(1, static_cast<char>(Code));
        EXPECT_EQ(HasCapitalLetter(Name), Code >= 65 && Code <= 90) << "byte " << Code;
    }
}

} // namespace
} // namespace tamrisk
