/*
 * Turns arbitrary bytes into text that JSON, XML, HTML, Base64 and URIs can carry, and renders
 * paths and records as printed text. SequenceAt is the one UTF-8 decoder: validation and both
 * replacing forms step through the input with it, and HTML escaping works on the XML form's
 * result. The Append functions add to the end of Out and leave what it held, while the others
 * return a new string.
 */
#include "cli/Encoding.h"

#include "rtl/PrintedPath.h"

#include <cstdint>

namespace tamrisk {

namespace {

constexpr std::string_view Replacement = "\xEF\xBF\xBD";

// The length of the valid UTF-8 sequence at the start of Bytes and its code point; 0 when the
// first byte starts none.
std::size_t SequenceAt(std::string_view Bytes, char32_t& Code) noexcept {
    // Bytes must not be empty, since the lead byte is read without a check. The cast keeps bytes
    // from 0x80 up from turning negative where char is signed.
    const auto Byte = [&](std::size_t I) { return static_cast<unsigned char>(Bytes[I]); };
    const unsigned char Lead = Byte(0);
    if (Lead < 0x80) {
        Code = Lead;
        return 1;
    }
    std::size_t Length;
    unsigned char Low = 0x80, High = 0xBF; // the range of the second byte
    // C0 and C1 could only start overlong forms and F5 to FF lie beyond U+10FFFF, so they fall
    // through to 0, as do stray continuation bytes.
    if (Lead >= 0xC2 && Lead <= 0xDF) {
        Length = 2;
        Code = Lead & 0x1F;
    } else if (Lead >= 0xE0 && Lead <= 0xEF) {
        Length = 3;
        Code = Lead & 0x0F;
        // After E0 a second byte below A0 would be an overlong form. F0 has the same rule below
        // with 90, and F4 stops at 8F to end at U+10FFFF.
        Low = Lead == 0xE0 ? 0xA0 : 0x80;
        High = Lead == 0xED ? 0x9F : 0xBF; // no surrogates
    } else if (Lead >= 0xF0 && Lead <= 0xF4) {
        Length = 4;
        Code = Lead & 0x07;
        Low = Lead == 0xF0 ? 0x90 : 0x80;
        High = Lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    // The size test comes first, so a sequence cut off at the end of the input is refused before
    // its missing bytes are read.
    if (Bytes.size() < Length || Byte(1) < Low || Byte(1) > High)
        return 0;
    for (std::size_t I = 1; I < Length; ++I) {
        if ((Byte(I) & 0xC0) != 0x80)
            return 0;
        // Each continuation byte adds six bits: E2 82 AC starts as 2, becomes 0x82, then 0x20AC.
        // Code may be left half built when 0 is returned, so callers look at the length first.
        Code = (Code << 6) | (Byte(I) & 0x3F);
    }
    return Length;
}

// Surrogates need no test here because SequenceAt does not accept them.
bool XmlCarries(char32_t Code) noexcept {
    if (Code < 0x20)
        return Code == 0x09 || Code == 0x0A || Code == 0x0D;
    return Code != 0xFFFE && Code != 0xFFFF;
}

template <bool ForXml> void AppendReplaced(std::string& Out, std::string_view Bytes) {
    while (!Bytes.empty()) {
        char32_t Code = 0;
        const std::size_t Length = SequenceAt(Bytes, Code);
        if (Length == 0 || (ForXml && !XmlCarries(Code))) {
            Out.append(Replacement);
            // A bad sequence loses one byte at a time: E2 82 41 gives two replacements and then
            // "A". A valid character that XML cannot carry is dropped whole, so its three bytes
            // give one replacement.
            Bytes.remove_prefix(Length == 0 ? 1 : Length);
            continue;
        }
        Out.append(Bytes.substr(0, Length));
        Bytes.remove_prefix(Length);
    }
}

} // namespace

bool IsValidUtf8(std::string_view Bytes) noexcept {
    while (!Bytes.empty()) {
        char32_t Code = 0;
        const std::size_t Length = SequenceAt(Bytes, Code);
        if (Length == 0)
            return false;
        Bytes.remove_prefix(Length);
    }
    return true;
}

void AppendUtf8Replaced(std::string& Out, std::string_view Bytes) {
    AppendReplaced<false>(Out, Bytes);
}

std::string Utf8Replaced(std::string_view Bytes) {
    std::string Out;
    // Only a first guess: a bad byte grows to the three bytes of the replacement.
    Out.reserve(Bytes.size());
    AppendUtf8Replaced(Out, Bytes);
    return Out;
}

void AppendXmlSafe(std::string& Out, std::string_view Bytes) {
    AppendReplaced<true>(Out, Bytes);
}

std::string XmlSafe(std::string_view Bytes) {
    std::string Out;
    Out.reserve(Bytes.size());
    AppendXmlSafe(Out, Bytes);
    return Out;
}

void AppendHtmlEscaped(std::string& Out, std::string_view Bytes) {
    // Going byte by byte is enough, because the bytes of a multibyte UTF-8 character are 0x80 or
    // above and match no case. Text that is already escaped gets escaped again: "&lt;" becomes
    // "&amp;lt;".
    for (const char C : XmlSafe(Bytes)) {
        switch (C) {
        case '&':
            Out.append("&amp;");
            break;
        case '<':
            Out.append("&lt;");
            break;
        case '>':
            Out.append("&gt;");
            break;
        case '"':
            Out.append("&quot;");
            break;
        case '\'':
            Out.append("&#39;");
            break;
        default:
            Out.push_back(C);
        }
    }
}

std::string Base64(std::string_view Bytes) {
    static constexpr char Digits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string Out;
    // Four digits for each started group of three bytes: 4 bytes give (4 + 2) / 3 * 4 = 8.
    Out.reserve((Bytes.size() + 2) / 3 * 4);
    std::size_t I = 0;
    const auto At = [&](std::size_t J) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(Bytes[J]));
    };
    for (; I + 3 <= Bytes.size(); I += 3) {
        const std::uint32_t Group = At(I) << 16 | At(I + 1) << 8 | At(I + 2);
        for (int Shift = 18; Shift >= 0; Shift -= 6)
            Out.push_back(Digits[(Group >> Shift) & 63]);
    }
    const std::size_t Left = Bytes.size() - I;
    if (Left > 0) {
        // Missing bytes count as zero bits and "=" fills the group up to four digits. "Ma" makes
        // 0x4D6100, whose digits 19, 22 and 4 give "TWE=".
        const std::uint32_t Group = At(I) << 16 | (Left == 2 ? At(I + 1) << 8 : 0);
        Out.push_back(Digits[(Group >> 18) & 63]);
        Out.push_back(Digits[(Group >> 12) & 63]);
        Out.push_back(Left == 2 ? Digits[(Group >> 6) & 63] : '=');
        Out.push_back('=');
    }
    return Out;
}

void AppendUriPath(std::string& Out, std::string_view Path) {
    static constexpr char Hex[] = "0123456789ABCDEF";
    for (const char C : Path) {
        const auto Byte = static_cast<unsigned char>(C);
        const bool Unreserved = (Byte >= 'A' && Byte <= 'Z') || (Byte >= 'a' && Byte <= 'z') ||
                                (Byte >= '0' && Byte <= '9') || Byte == '-' || Byte == '.' ||
                                Byte == '_' || Byte == '~' || Byte == '/';
        // A "%" is encoded too, so Path must be raw bytes: "a b" becomes "a%20b", but "a%20b"
        // would become "a%2520b".
        if (Unreserved) {
            Out.push_back(C);
        } else {
            Out.push_back('%');
            Out.push_back(Hex[Byte >> 4]);
            Out.push_back(Hex[Byte & 15]);
        }
    }
}

std::string PrintedPathText(std::string_view Path) {
    std::string Out;
    Out.reserve(PrintedPathSize(Path));
    AppendPrintedPath(Out, Path);
    return Out;
}

std::string PrintedLine(const Record& Line) {
    std::string Out;
    // Only the path goes through the path printer. Text is added as it stands with nothing
    // between, so it has to bring its own separator.
    if (Line.PathLeads) {
        Out.reserve(PrintedPathSize(Line.Path) + Line.Text.size());
        AppendPrintedPath(Out, Line.Path);
    }
    Out.append(Line.Text);
    return Out;
}

} // namespace tamrisk
