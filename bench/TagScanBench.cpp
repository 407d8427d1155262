// The tag scan over text already in memory, fed as the run feeds it: a page of short lines as the
// reader's whole lines, one long line in block-sized pieces, a line with no "<" at all (the
// search alone) and one made only of tags.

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

// Each buffer holds what the reader hands over, with the slack behind it that the scan may read.
struct Fed {
    std::string Bytes;
    bool WholeLines;
};

constexpr std::size_t Block = std::size_t{1} << 20;

Fed Padded(std::string Text, bool WholeLines) {
    Text.append(tamrisk::PageScan::PaddedSlack, '\0');
    return {std::move(Text), WholeLines};
}

// AsPart: scanned as one part of a page is, keeping what combining the parts needs.
void Scan(benchmark::State& State, const Fed& Page, bool AsPart = false) {
    const std::size_t Size = Page.Bytes.size() - tamrisk::PageScan::PaddedSlack;
    const std::string_view Text(Page.Bytes.data(), Size);
    for (auto _ : State) {
        tamrisk::PageScan Scan = AsPart
                                     ? tamrisk::PageScan::Part(tamrisk::PageScan::Kernel::Fast, 256)
                                     : tamrisk::PageScan();
        if (Page.WholeLines) {
            Scan.ScanPaddedLines(Text);
        } else {
            // One line read a block at a time, as the reader gives a line longer than its buffer.
            for (std::size_t Done = 0; Done < Size; Done += Block)
                Scan.ScanPaddedPiece(Text.substr(Done, Block), Done + Block >= Size);
        }
        benchmark::DoNotOptimize(Scan.TagTable()[0].Balance);
    }
    State.SetBytesProcessed(State.iterations() * static_cast<std::int64_t>(Size));
}

void BM_ScanTags_ShortLines(benchmark::State& State) {
    static const Fed Page = Padded(PageText(), true);
    Scan(State, Page);
}

void BM_ScanTags_ShortLinesAsPart(benchmark::State& State) {
    static const Fed Page = Padded(PageText(), true);
    Scan(State, Page, true);
}

void BM_ScanTags_OneLine(benchmark::State& State) {
    static const Fed Page = [] {
        std::string T = PageText();
        for (char& C : T)
            if (C == '\n')
                C = ' ';
        return Padded(std::move(T), false);
    }();
    Scan(State, Page);
}

void BM_ScanTags_NoTags(benchmark::State& State) {
    static const Fed Page = Padded(std::string(TextBytes, 'x'), false);
    Scan(State, Page);
}

void BM_ScanTags_OnlyTags(benchmark::State& State) {
    static const Fed Page = [] {
        std::string T;
        while (T.size() < TextBytes)
            T.append("<a href=x>y</a><p><table><tr><td>z</td></tr></table></p><frame>");
        return Padded(std::move(T), false);
    }();
    Scan(State, Page);
}

BENCHMARK(BM_ScanTags_ShortLines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanTags_ShortLinesAsPart)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanTags_OneLine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanTags_NoTags)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanTags_OnlyTags)->Unit(benchmark::kMillisecond);

} // namespace
