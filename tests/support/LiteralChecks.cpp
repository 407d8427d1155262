/*
 * Plain versions of line splitting, path escaping and the page's tag checks. CheckPageLiterally
 * does the tag work: it keeps one balance per table row over all lines, then makes a separate pass
 * for "<frame>". The two functions after it run the whole check and split its report by how each
 * text begins, so they depend on the wording of the messages. Nothing is kept between calls.
 */
#include "LiteralChecks.h"

#include <cstdint>
#include <cstdio>

namespace tamrisk::test {

// "a\r\nb\rc\n" gives "a" and "bc". A closing newline adds no empty line, and a last line without
// one still counts.
std::vector<std::string> SplitLinesLiterally(std::string_view Bytes) {
    std::vector<std::string> Lines;
    std::size_t I = 0;
    while (I < Bytes.size()) {
        // Ends all reading, and what follows is dropped; the same byte further inside a line is
        // kept like any other.
        if (Bytes[I] == '\x1a')
            break; // where a line would begin
        std::string Line;
        while (I < Bytes.size()) {
            const char C = Bytes[I++];
            if (C == '\n') {
                break;
            }
            if (C == '\r') {
                if (I < Bytes.size() && Bytes[I] == '\n') {
                    ++I;
                    break;
                }
                continue; // a lone CR is dropped
            }
            Line.push_back(C);
        }
        Lines.push_back(std::move(Line));
    }
    return Lines;
}

std::string PrintedPathLiterally(std::string_view Path) {
    std::string Out;
    for (const char C : Path) {
        // Plain char may be signed, and then bytes from 0x80 up would be negative and pass the
        // test for control characters. As unsigned they go through unchanged, so UTF-8 text stays
        // readable.
        const auto Byte = static_cast<unsigned char>(C);
        if (Byte == '\\') {
            Out += "\\\\";
        } else if (Byte < 32 || Byte == 127) {
            // Room for a backslash, "x", two hex digits and the closing null: a tab becomes
            // "\x09".
            char Escape[5];
            std::snprintf(Escape, sizeof Escape, "\\x%02x", Byte);
            Out += Escape;
        } else {
            Out += C;
        }
    }
    return Out;
}

namespace {

struct Row {
    const char* Opening;
    const char* Closing;
};

// Openings without ">" also match tags that carry attributes. The search is case-sensitive.
constexpr Row Table[] = {
    {"<html>", "</html>"}, {"<title>", "</title>"}, {"<head>", "</head>"}, {"<tr>", "</tr>"},
    {"<td", "</td>"},      {"<table", "</table>"},  {"<a", "</a>"},        {"<p>", "</p>"},
};

// Position counted from 1, or 0 when there is none; an empty text never occurs.
std::int64_t Pos(std::string_view Text, const std::string& Line) {
    if (Text.empty() || Line.empty())
        return 0;
    const auto At = Line.find(Text);
    return At == std::string::npos ? 0 : static_cast<std::int64_t>(At) + 1;
}

} // namespace

std::vector<LiteralFinding> CheckPageLiterally(const std::vector<std::string>& PageLines) {
    std::vector<LiteralFinding> Report;
    const auto LastLine = static_cast<std::int64_t>(PageLines.size());
    for (const Row& R : Table) {
        std::int64_t Balance = 0;
        bool ClosedUnopened = false;
        std::int64_t LineMark = 0;
        LiteralFinding Unopened, Open;
        std::int64_t LineNumber = 0;
        // A copy for each row, since the search below overwrites the tags it finds.
        for (std::string Line : PageLines) {
            ++LineNumber;
            // Reset on every line, so after the loop only the last line's mark is left.
            LineMark = 0;
            std::int64_t ZeroOpenPos = 0;
            while (const std::int64_t P = Pos(R.Opening, Line)) {
                // Remembers the opening that starts a new unclosed run; later openings on top of
                // it do not move the place.
                if (Balance == 0) {
                    ZeroOpenPos = P;
                    Open.Line = LineNumber;
                    Open.Column = P;
                }
                LineMark = P;
                // Overwriting one character hides this tag from the next search without shifting
                // any column.
                Line[static_cast<std::size_t>(P - 1)] = '0';
                ++Balance;
            }
            // Closings are counted after all openings of the line, so their order within it does
            // not matter: "</p><p>" goes to 1 and back to 0.
            while (const std::int64_t Q = Pos(R.Closing, Line)) {
                Line[static_cast<std::size_t>(Q - 1)] = '0';
                --Balance;
                // The balance came back to 0 on a line that had also opened from 0. With
                // "<p>x</p>" as the last line, the mark is 1 and a misuse is reported.
                if (Balance == 0 && ZeroOpenPos > 0)
                    LineMark = 1;
                // Only the first closing that takes the balance below 0 is kept, however many
                // follow.
                if (Balance < 0 && !ClosedUnopened) {
                    ClosedUnopened = true;
                    Unopened.Line = LineNumber;
                    Unopened.Column = Q;
                }
            }
        }
        if (LineMark == 1)
            Report.push_back(
                {std::string(R.Closing) + " - Ошибка, неправильно использован тэг", LastLine, 0});
        if (ClosedUnopened) {
            Unopened.Text = std::string(R.Closing) + " - Ошибка, не открытый тэг закрыт";
            Report.push_back(Unopened);
        }
        if (Balance > 0) {
            Open.Text = std::string(R.Closing) + " - Ошибка, тэг открыт " +
                        std::to_string(Balance) + " раза и не закрыт";
            Report.push_back(Open);
        }
    }
    std::int64_t LineNumber = 0;
    for (std::string Line : PageLines) {
        ++LineNumber;
        while (const std::int64_t P = Pos("<frame>", Line)) {
            Line[static_cast<std::size_t>(P - 1)] = '0';
            Report.push_back({"Используется тэг <frame>", LineNumber, P});
        }
    }
    return Report;
}

std::vector<std::string> CheckTagBalanceLiterally(const std::vector<std::string>& PageLines) {
    std::vector<std::string> Texts;
    for (const LiteralFinding& F : CheckPageLiterally(PageLines))
        if (!F.Text.starts_with("Используется"))
            Texts.push_back(F.Text);
    return Texts;
}

std::vector<std::string> CheckFrameTagsLiterally(const std::vector<std::string>& PageLines) {
    std::vector<std::string> Texts;
    for (const LiteralFinding& F : CheckPageLiterally(PageLines))
        if (F.Text.starts_with("Используется"))
            Texts.push_back(F.Text);
    return Texts;
}

} // namespace tamrisk::test
