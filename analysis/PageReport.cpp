/*
 * Words what a finished scan left in its rows and frame list as report records, each function
 * refilling one Record for every finding, so a field holds its value until overwritten.
 */
#include "analysis/PageReport.h"

#include <charconv>
#include <iterator>
#include <string>

namespace tamrisk {

void ReportBalance(const PageScan& Scan, ReportView& Report, std::string_view PagePath) {
    std::string Line;
    Record Found;
    Found.Path = PagePath;
    for (const TagRow& R : Scan.TagTable()) {
        Found.Tag = R.Closing;
        // BeginLine clears the mark on every line, so 1 comes from the last line: "x<p></p>" from
        // balance 0 sets it, as does a last opening in column 1.
        if (R.LineMark == 1) {
            Line.assign(R.Closing).append(" - Ошибка, неправильно использован тэг");
            Found.Rule = FindingRule::TagMisuse;
            Found.Text = Line;
            Found.Line = Scan.LineCount(); // the misuse is a matter of the last line
            Found.Column = 0;
            Report.Add(Found);
        }
        // Once set, the flag outlives later openings: "</p>" and then "<p><p>" on the next line
        // end at balance 1, and the row gets this record and the open-count one.
        if (R.ClosedUnopened) {
            Line.assign(R.Closing).append(" - Ошибка, не открытый тэг закрыт");
            Found.Rule = FindingRule::ClosedUnopened;
            Found.Text = Line;
            Found.Line = R.UnopenedLine;
            Found.Column = R.UnopenedColumn;
            Report.Add(Found);
        }
        if (R.Balance > 0) {
            char Digits[24];
            const auto Done = std::to_chars(std::begin(Digits), std::end(Digits), R.Balance);
            Line.assign(R.Closing).append(" - Ошибка, тэг открыт ");
            Line.append(Digits, Done.ptr).append(" раза и не закрыт");
            Found.Rule = FindingRule::LeftOpen;
            Found.Text = Line;
            Found.Line = R.ZeroOpenLine;
            Found.Column = R.ZeroOpenPos;
            Found.Count = R.Balance;
            Report.Add(Found);
            // Reset, or the next row's misuse and unopened-closing records would carry this count.
            Found.Count = 0;
        }
    }
}

void ReportFrames(const PageScan& Scan, ReportView& Report, std::string_view PagePath) {
    Record Found;
    Found.Rule = FindingRule::Frame;
    Found.Path = PagePath;
    Found.Text = "Используется тэг <frame>";
    for (const TextPlace& At : Scan.Frames()) {
        Found.Line = At.Line;
        Found.Column = At.Column;
        Report.Add(Found);
    }
}

void ReportPage(const PageScan& Scan, ReportView& Report, std::string_view PagePath) {
    ReportBalance(Scan, Report, PagePath);
    ReportFrames(Scan, Report, PagePath);
}

} // namespace tamrisk
