#include "audit/CssReferences.h"

#include "audit/AsciiCase.h"
#include "audit/PageDecode.h"

#include <cstdint>

namespace tamrisk {

namespace {

bool IsBlank(char C) {
    return C == ' ' || C == '\t' || C == '\n' || C == '\r' || C == '\f';
}

bool IsHex(char C) {
    return (C >= '0' && C <= '9') || (C >= 'a' && C <= 'f') || (C >= 'A' && C <= 'F');
}

// A character that can be part of a CSS identifier: "myurl(" is no url(.
bool IsNameChar(char C) {
    return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || (C >= '0' && C <= '9') || C == '-' ||
           C == '_' || static_cast<unsigned char>(C) >= 0x80;
}

// What an escape names, as CSS takes it: NUL, a surrogate or beyond Unicode is U+FFFD.
void AppendEscaped(std::string& Out, std::uint32_t Code) {
    if (Code == 0 || Code > 0x10FFFF || (Code >= 0xD800 && Code <= 0xDFFF))
        Code = 0xFFFD;
    AppendCodePoint(Out, Code);
}

class Scanner {
public:
    explicit Scanner(std::string_view Text) : Css(Text) {}

    std::vector<std::string> All() {
        std::vector<std::string> Urls;
        while (At < Css.size()) {
            const char C = Css[At];
            if (C == '/' && At + 1 < Css.size() && Css[At + 1] == '*') {
                const std::size_t End = Css.find("*/", At + 2);
                At = End == std::string_view::npos ? Css.size() : End + 2;
            } else if (C == '"' || C == '\'') {
                String(); // a string that is no URL: content: "url(x)"
            } else if (C == '\\') {
                At += 2; // an escaped character starts nothing
            } else if (C == '@' && StartsWithNoCase(Css.substr(At + 1), "import") &&
                       !(At + 7 < Css.size() && IsNameChar(Css[At + 7]))) {
                At += 7;
                SkipBlanks();
                if (At < Css.size() && (Css[At] == '"' || Css[At] == '\''))
                    Urls.push_back(String());
            } else if ((C == 'u' || C == 'U') && StartsWithNoCase(Css.substr(At), "url(") &&
                       (At == 0 || !IsNameChar(Css[At - 1]))) {
                At += 4;
                std::string Url = UrlBody();
                if (!Url.empty())
                    Urls.push_back(std::move(Url));
            } else {
                ++At;
            }
        }
        return Urls;
    }

private:
    void SkipBlanks() {
        while (At < Css.size() && IsBlank(Css[At]))
            ++At;
    }

    // A backslash at At: appends what it stands for and steps past it.
    void Escape(std::string& Out) {
        ++At;
        if (At == Css.size())
            return;
        if (!IsHex(Css[At])) {
            if (Css[At] != '\n') // a line continued
                Out.push_back(Css[At]);
            ++At;
            return;
        }
        std::uint32_t Code = 0;
        for (int Digits = 0; Digits < 6 && At < Css.size() && IsHex(Css[At]); ++Digits, ++At) {
            const char H = Css[At];
            Code = Code * 16 + static_cast<std::uint32_t>(H <= '9'   ? H - '0'
                                                          : H <= 'F' ? H - 'A' + 10
                                                                     : H - 'a' + 10);
        }
        if (At < Css.size() && IsBlank(Css[At]))
            ++At;
        AppendEscaped(Out, Code);
    }

    // The quoted string at At, unescaped; At past its closing quote (or the line's end).
    std::string String() {
        const char Quote = Css[At++];
        std::string Out;
        while (At < Css.size() && Css[At] != Quote && Css[At] != '\n') {
            if (Css[At] == '\\')
                Escape(Out);
            else
                Out.push_back(Css[At++]);
        }
        if (At < Css.size() && Css[At] == Quote)
            ++At;
        return Out;
    }

    // What follows "url(": a string, or the bare URL up to ")" with blanks around it dropped.
    std::string UrlBody() {
        SkipBlanks();
        std::string Out;
        if (At < Css.size() && (Css[At] == '"' || Css[At] == '\'')) {
            Out = String();
        } else {
            while (At < Css.size() && Css[At] != ')' && !IsBlank(Css[At])) {
                if (Css[At] == '\\')
                    Escape(Out);
                else
                    Out.push_back(Css[At++]);
            }
        }
        SkipBlanks();
        if (At < Css.size() && Css[At] == ')')
            ++At;
        return Out;
    }

    std::string_view Css;
    std::size_t At = 0;
};

} // namespace

std::vector<std::string> CssReferences(std::string_view Css) {
    return Scanner(Css).All();
}

} // namespace tamrisk
