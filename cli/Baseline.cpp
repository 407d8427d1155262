/*
 * Loads the findings of an earlier jsonl run, strikes off those the present run meets again and
 * reports the rest as fixed. Read packs the text of each finding into the blocks and adds small
 * entries that point there, then Index sorts the fingerprints, which Take needs for its search.
 * Take only marks entries, so the counts and EachFixed are final once the last fingerprint has
 * been taken.
 */
#include "cli/Baseline.h"

#include "cli/GateFile.h"
#include "cli/JsonText.h"

#include <algorithm>
#include <limits>

namespace tamrisk {

Baseline Baseline::Read(const std::string& File) {
    Baseline Made;
    Made.Name = File;
    EachLineOf(File,
               [&Made](std::string_view Line, std::size_t Number) { Made.AddLine(Line, Number); });
    Made.Index();
    return Made;
}

namespace {

// The fields kept of a finding, in this order, each as its size and its bytes.
enum KeptField : std::size_t {
    // The two fingerprints come first because sorting and matching read them most: Field then
    // skips one field at most to reach them.
    KeptPrint,
    KeptAlsoPrint,
    KeptView,
    KeptText,
    KeptTextBase64,
    KeptLevel,
    KeptAlsoLevel,
    KeptPath,
    KeptPathBase64,
    KeptFields
};

// Indexed by KeptField, so a field added there needs its key at the same position here.
constexpr const char* KeptKeys[KeptFields] = {
    "fingerprint", "also_fingerprint", "view", "text",        "text_base64",
    "level",       "also_level",       "path", "path_base64",
};

// A field's size as LEB128 of the size plus one, 0 for a field the line does not have: most
// fields take one byte.
char* PutSize(char* Out, std::size_t Value) {
    // Seven bits go out at a time, lowest first, with the high bit set while more follow: 300
    // becomes 0xAC 0x02.
    for (; Value >= 0x80; Value >>= 7)
        *Out++ = static_cast<char>((Value & 0x7f) | 0x80);
    *Out++ = static_cast<char>(Value);
    return Out;
}

// Must count exactly the bytes PutSize writes, because AddLine reserves its room by this figure:
// 127 takes one byte, 128 takes two.
std::size_t SizeSize(std::size_t Value) {
    std::size_t Bytes = 1;
    for (; Value >= 0x80; Value >>= 7)
        ++Bytes;
    return Bytes;
}

// Undoes PutSize and returns the place after the size: 0xAC 0x02 gives 0x2C + (2 << 7) = 300.
// There is no end to check against, so In must point at a size that PutSize wrote.
const char* GetSize(const char* In, std::size_t& Value) {
    Value = 0;
    for (unsigned Shift = 0;; Shift += 7) {
        const auto Byte = static_cast<unsigned char>(*In++);
        Value |= static_cast<std::size_t>(Byte & 0x7f) << Shift;
        if (Byte < 0x80)
            return In;
    }
}

// Different fingerprints can share a hash, so those who use it also compare the text.
std::uint64_t HashOf(std::string_view Print) {
    return std::hash<std::string_view>{}(Print);
}

} // namespace

void Baseline::AddLine(std::string_view Line, std::size_t Number) {
    if (TrimmedBlanks(Line).empty())
        return;
    // With exceptions turned off, broken JSON yields a discarded value that is not an object, so
    // it gets the same error as a line of another kind.
    const Json Object = Json::parse(Line, nullptr, false);
    if (!Object.is_object() || !Object.contains("type") || !Object["type"].is_string())
        throw GateFileError(LinePlace(Name, Number) + "not an object of a jsonl run");
    if (Object["type"] == "error")
        throw GateFileError(LinePlace(Name, Number) +
                            "the run it records ended in an error: a baseline is a whole run");
    if (Object["type"] != "finding" || !Object.contains("rule") || Object["rule"].is_null())
        return; // pages, entries and the findings no rule names are nobody's baseline
    const auto Wrong = [&](const std::string& What) {
        return GateFileError(LinePlace(Name, Number) + What);
    };
    // Key must be present, as a const object cannot add it on lookup. A null "rule" was skipped
    // above, but a null "also_rule" ends here as an error.
    const auto RuleOf = [&](const char* Key) {
        if (!Object[Key].is_string())
            throw Wrong(std::string("\"") + Key + "\" is not a string");
        const std::string Id = Object[Key];
        const RuleInfo* Rule = FindRuleById(Id);
        if (Rule == nullptr)
            throw Wrong("unknown rule \"" + Id + "\"");
        return Rule;
    };
    const bool Also = Object.contains("also_rule");
    const RuleInfo* Rules[2] = {RuleOf("rule"), Also ? RuleOf("also_rule") : nullptr};
    // Views into the strings of Object; they are copied into a block before it goes away.
    std::string_view Values[KeptFields];
    bool Present[KeptFields] = {};
    for (std::size_t I = 0; I < KeptFields; ++I) {
        const auto Found = Object.find(KeptKeys[I]);
        if ((I == KeptPrint || (I == KeptAlsoPrint && Also)) &&
            (Found == Object.end() || !Found->is_string()))
            throw Wrong(std::string("a finding without its ") + KeptKeys[I]);
        // An also_fingerprint without an also_rule is ignored, whatever its type.
        if (Found == Object.end() || (I == KeptAlsoPrint && !Also))
            continue;
        if (!Found->is_string())
            throw Wrong(std::string("\"") + KeptKeys[I] + "\" is not a string");
        Values[I] = Found->get_ref<const std::string&>();
        Present[I] = true;
    }
    // Adds up the sizes first, so that the whole line lands in one block. An absent field costs
    // one byte, a text of three characters four.
    std::size_t Size = 0;
    for (std::size_t I = 0; I < KeptFields; ++I)
        Size += SizeSize(Present[I] ? Values[I].size() + 1 : 0) + Values[I].size();
    char* Out = Room(Size);
    // The block's index is in the upper 32 bits and the offset in the lower: offset 16 in block 2
    // is 0x200000010. Room has to come first, as it may add the block that is meant here.
    const std::uint64_t Start = (static_cast<std::uint64_t>(Blocks.size() - 1) << 32) |
                                static_cast<std::uint64_t>(Out - Blocks.back().get());
    for (std::size_t I = 0; I < KeptFields; ++I) {
        Out = PutSize(Out, Present[I] ? Values[I].size() + 1 : 0);
        Out = std::copy(Values[I].begin(), Values[I].end(), Out);
    }
    // A finding with two rules makes two entries that share the stored fields; Also tells which
    // fingerprint and level are theirs.
    for (std::size_t I = 0; I < (Also ? 2u : 1u); ++I) {
        // ByPrint holds entry indexes in 32 bits.
        if (Entries.size() >= std::numeric_limits<std::uint32_t>::max())
            throw Wrong("more findings than a baseline holds");
        Entry Made;
        Made.At = Start;
        // The subtraction relies on FindRuleById returning an element of AllRules().
        Made.Rule = static_cast<std::uint8_t>(Rules[I] - AllRules().data());
        Made.Also = I == 1;
        Entries.push_back(Made);
    }
}

// Lines go into blocks of 1 MiB, a longer one into a block of its own: the kept text grows
// without ever being copied to a larger place.
char* Baseline::Room(std::size_t Size) {
    constexpr std::size_t Usual = std::size_t{1} << 20;
    // What is left of the old block stays unused. With 100 bytes free, a line of 300 opens a new
    // block, and a line of 3 MiB gets a block it fills completely, so the next line opens another.
    if (Blocks.empty() || BlockSize - BlockUsed < Size) {
        BlockSize = std::max(Usual, Size);
        Blocks.push_back(std::make_unique_for_overwrite<char[]>(BlockSize));
        BlockUsed = 0;
    }
    char* Free = Blocks.back().get() + BlockUsed;
    BlockUsed += Size;
    return Free;
}

// Walks the fields from the start of the line, as their places are not stored. Which must be below
// KeptFields, for nothing else ends the loop. The view stays valid as long as the blocks do.
std::string_view Baseline::Field(std::uint64_t At, std::size_t Which, bool* Present) const {
    const char* Next = Blocks[At >> 32].get() + (At & 0xFFFFFFFFu);
    for (std::size_t I = 0;; ++I) {
        std::size_t Length = 0;
        Next = GetSize(Next, Length);
        const bool Here = Length > 0;
        // A stored 0 is an absent field, 1 a present but empty one, and 4 a text of three bytes.
        Length -= Here ? 1 : 0;
        if (I == Which) {
            if (Present != nullptr)
                *Present = Here;
            return {Next, Length};
        }
        Next += Length;
    }
}

std::string_view Baseline::PrintOf(const Entry& Each) const {
    return Field(Each.At, Each.Also ? KeptAlsoPrint : KeptPrint);
}

// Sorts the fingerprints for Take; of a fingerprint given twice, the first is the one.
void Baseline::Index() {
    ByPrint.reserve(Entries.size());
    for (std::size_t I = 0; I < Entries.size(); ++I)
        ByPrint.emplace_back(HashOf(PrintOf(Entries[I])), static_cast<std::uint32_t>(I));
    // Orders by hash, then by text, then by place in the file, so equal fingerprints stand
    // together with the earliest entry in front.
    const auto Before = [this](const auto& Left, const auto& Right) {
        if (Left.first != Right.first)
            return Left.first < Right.first;
        const int Order = PrintOf(Entries[Left.second]).compare(PrintOf(Entries[Right.second]));
        return Order != 0 ? Order < 0 : Left.second < Right.second;
    };
    std::sort(ByPrint.begin(), ByPrint.end(), Before);
    const auto Same = [this](const auto& Left, const auto& Right) {
        return Left.first == Right.first &&
               PrintOf(Entries[Left.second]) == PrintOf(Entries[Right.second]);
    };
    // Has to run before std::unique, which overwrites the pairs it drops. For the fingerprints a,
    // b, a, entry 2 is marked and only its pair goes; the entry stays.
    for (std::size_t I = 1; I < ByPrint.size(); ++I)
        if (Same(ByPrint[I - 1], ByPrint[I]))
            Entries[ByPrint[I].second].Repeated = true;
    ByPrint.erase(std::unique(ByPrint.begin(), ByPrint.end(), Same), ByPrint.end());
    ByPrint.shrink_to_fit();
}

bool Baseline::Take(std::string_view Fingerprint) {
    const std::uint64_t Hash = HashOf(Fingerprint);
    auto Found =
        std::lower_bound(ByPrint.begin(), ByPrint.end(), Hash,
                         [](const auto& Each, std::uint64_t Key) { return Each.first < Key; });
    // Passes over other fingerprints with the same hash. One that was taken before is found again
    // and still gives true.
    for (; Found != ByPrint.end() && Found->first == Hash; ++Found) {
        Entry& Each = Entries[Found->second];
        if (PrintOf(Each) == Fingerprint) {
            Each.Taken = true;
            return true;
        }
    }
    return false;
}

std::size_t Baseline::FixedCount() const {
    std::size_t Count = 0;
    // The condition must match the one in EachFixed, or the count and the records disagree. Of
    // five entries with one repeated, two taken and one of an unchecked rule, one is fixed.
    for (const Entry& Each : Entries)
        Count += !Each.Repeated && !Each.Taken && Looked[Each.Rule] ? 1u : 0u;
    return Count;
}

std::size_t Baseline::NotCheckedCount() const {
    std::size_t Count = 0;
    for (const Entry& Each : Entries)
        Count += !Each.Repeated && !Looked[Each.Rule] ? 1u : 0u;
    return Count;
}

void Baseline::EachFixed(const std::function<void(const FixedFinding&)>& Add) const {
    for (const Entry& Each : Entries) {
        if (Each.Repeated || Each.Taken || !Looked[Each.Rule])
            continue;
        const RuleInfo& Rule = AllRules()[Each.Rule];
        // With Always, an absent field is written as ""; without it, the key is left out.
        const auto Put = [&](Json& Object, const char* Key, std::size_t Which, bool Always) {
            bool Present = false;
            const std::string_view Value = Field(Each.At, Which, &Present);
            if (Present || Always)
                Object[Key] = Value;
        };
        Json Object = Json::object();
        Put(Object, "view", KeptView, true);
        Put(Object, "text", KeptText, true);
        Put(Object, "text_base64", KeptTextBase64, false);
        Object["type"] = "fixed";
        Object["rule"] = Rule.Id;
        Put(Object, "level", Each.Also ? KeptAlsoLevel : KeptLevel, true);
        Put(Object, "path", KeptPath, true);
        Put(Object, "path_base64", KeptPathBase64, false);
        const std::string Print(PrintOf(Each));
        Object["fingerprint"] = Print;
        Add({std::string(Rule.Id), Print, DumpJson(Object)});
    }
}

} // namespace tamrisk
