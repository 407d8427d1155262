// The tag scan over text already in memory: the page text in short lines and as one line, a line
// with no "<" at all (the first-character search alone) and one made only of tags.

#include "analysis/PageScan.h"
#include "bench/PageText.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

constexpr std::size_t TextBytes = std::size_t{16} << 20;

std::string PageText() {
    tamrisk::bench::Random Rng(11);
    std::string Text;
    Text.reserve(TextBytes + 256);
    while (Text.size() < TextBytes) {
        tamrisk::bench::AppendUnit(Text, Rng);
        Text.push_back('\n');
    }
    return Text;
}

void ScanLines(benchmark::State& State, const std::vector<std::string_view>& Lines,
               std::size_t Bytes) {
    for (auto _ : State) {
        tamrisk::PageScan Scan;
        for (const std::string_view Line : Lines)
            Scan.ScanLine(Line);
        benchmark::DoNotOptimize(Scan.TagTable()[0].Balance);
    }
    State.SetBytesProcessed(State.iterations() * static_cast<std::int64_t>(Bytes));
}

void BM_ScanTags_ShortLines(benchmark::State& State) {
    static const std::string Text = PageText();
    static const std::vector<std::string_view> Lines = [] {
        std::vector<std::string_view> Result;
        std::string_view Rest = Text;
        while (!Rest.empty()) {
            const std::size_t End = Rest.find('\n');
            Result.push_back(Rest.substr(0, End));
            Rest.remove_prefix(End + 1);
        }
        return Result;
    }();
    ScanLines(State, Lines, Text.size());
}

void BM_ScanTags_OneLine(benchmark::State& State) {
    static const std::string Text = [] {
        std::string T = PageText();
        for (char& C : T)
            if (C == '\n')
                C = ' ';
        return T;
    }();
    ScanLines(State, {Text}, Text.size());
}

void BM_ScanTags_NoTags(benchmark::State& State) {
    static const std::string Text(TextBytes, 'x');
    ScanLines(State, {Text}, Text.size());
}

void BM_ScanTags_OnlyTags(benchmark::State& State) {
    static const std::string Text = [] {
        std::string T;
        while (T.size() < TextBytes)
            T.append("<a href=x>y</a><p><table><tr><td>z</td></tr></table></p><frame>");
        return T;
    }();
    ScanLines(State, {Text}, Text.size());
}

BENCHMARK(BM_ScanTags_ShortLines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanTags_OneLine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanTags_NoTags)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanTags_OnlyTags)->Unit(benchmark::kMillisecond);

} // namespace
