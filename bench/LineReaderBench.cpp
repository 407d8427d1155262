// The line reader over a 16 MB file in the shapes pages come in: short lines, CR LF lines and one
// line holding everything. The file sits in the page cache, so this is the reader's own cost.

#include "bench/PageText.h"
#include "rtl/TextFile.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

constexpr std::size_t FileBytes = std::size_t{16} << 20;

enum class Shape { ShortLines, CrLfLines, OneLine };

// Adds whole units until FileBytes is reached, so the text ends a little past it. The fixed seed
// gives each shape the same sequence of units; only what follows each unit differs.
std::string MakeText(Shape Kind) {
    tamrisk::bench::Random Rng(7);
    std::string Text;
    // The slack holds the unit that crosses FileBytes, so the string need not grow again.
    Text.reserve(FileBytes + 256);
    while (Text.size() < FileBytes) {
        tamrisk::bench::AppendUnit(Text, Rng);
        if (Kind == Shape::OneLine)
            Text.push_back(' ');
        else if (Kind == Shape::CrLfLines)
            Text.append("\r\n");
        else
            Text.push_back('\n');
    }
    return Text;
}

// One file per shape, written once and removed at exit.
class ScratchFile {
public:
    explicit ScratchFile(Shape Kind) {
        const char* Tmp = std::getenv("TMPDIR");
        Path = std::string(Tmp != nullptr && *Tmp != '\0' ? Tmp : "/tmp") + "/tamrisk-bench-XXXXXX";
        // Replaces the X's in Path itself, so Path then names the file that was made.
        const int Fd = ::mkstemp(Path.data());
        if (Fd < 0)
            std::abort();
        const std::string Text = MakeText(Kind);
        // A short write aborts too, since Size must be what the file really holds.
        if (::write(Fd, Text.data(), Text.size()) != static_cast<ssize_t>(Text.size()))
            std::abort();
        ::close(Fd);
        Size = Text.size();
    }
    ~ScratchFile() { ::unlink(Path.c_str()); }
    // A copy's destructor would unlink the file while the other object still names it.
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    std::string Path;
    std::size_t Size = 0;
};

// The first call makes all three files, whichever shape is asked for. ReadAllLines calls this
// ahead of its timed loop, so making them is not measured.
const ScratchFile& FileOf(Shape Kind) {
    static ScratchFile Short(Shape::ShortLines);
    static ScratchFile CrLf(Shape::CrLfLines);
    static ScratchFile One(Shape::OneLine);
    return Kind == Shape::ShortLines ? Short : Kind == Shape::CrLfLines ? CrLf : One;
}

void ReadAllLines(benchmark::State& State, Shape Kind) {
    const ScratchFile& Scratch = FileOf(Kind);
    std::size_t Lines = 0;
    for (auto _ : State) {
        // Opened anew for each pass, so opening and closing count in the time.
        tamrisk::TextFile File(Scratch.Path);
        while (!File.Eof()) {
            const std::string_view Line = File.ReadLine();
            // Keeps the compiler from dropping the line as unused.
            benchmark::DoNotOptimize(Line.data());
            ++Lines;
        }
        File.Close();
    }
    State.SetBytesProcessed(State.iterations() * static_cast<std::int64_t>(Scratch.Size));
    // Lines adds up over all passes: 10 passes over 300 lines count 3000 and show 300.
    State.counters["lines"] =
        benchmark::Counter(static_cast<double>(Lines) / static_cast<double>(State.iterations()));
}

void BM_ReadLines_Short(benchmark::State& State) {
    ReadAllLines(State, Shape::ShortLines);
}
void BM_ReadLines_CrLf(benchmark::State& State) {
    ReadAllLines(State, Shape::CrLfLines);
}
void BM_ReadLines_OneLine(benchmark::State& State) {
    ReadAllLines(State, Shape::OneLine);
}

BENCHMARK(BM_ReadLines_Short)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadLines_CrLf)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadLines_OneLine)->Unit(benchmark::kMillisecond);

} // namespace
