/*
 * Finds name collisions and names not in NFC while a listing streams past. Listed keeps a stack of
 * folders, trims it to the parent of each new entry, and looks the folded name up among those
 * already met there, so only siblings are compared.
 */
#include "audit/NameCheck.h"

#include "audit/NameFold.h"
#include "rtl/PrintedPath.h"

namespace tamrisk {

std::string CollisionText(std::string_view Other) {
    std::string Text = " - Имя совпадает с ";
    AppendPrintedPath(Text, Other);
    Text.append(" без учёта регистра");
    return Text;
}

void NameCheck::Listed(std::string_view Path) {
    const bool Folder = Path.ends_with('/');
    const std::string_view Bare = Folder ? Path.substr(0, Path.size() - 1) : Path;
    const std::size_t Slash = Bare.rfind('/');
    const std::string_view Parent =
        Slash == std::string_view::npos ? std::string_view() : Bare.substr(0, Slash + 1);
    // Without the "/", so a file "a" and a folder "A/" collide.
    const std::string_view Name = Bare.substr(Parent.size());

    // Leave the folders whose listing has ended: those that do not hold the entry.
    while (!Levels.empty() && !Parent.starts_with(Levels.back().Prefix))
        Levels.pop_back();
    if (Levels.empty() || Levels.back().Prefix != Parent)
        Levels.push_back({std::string(Parent), {}});

    Record Finding;
    Finding.PathLeads = true;
    Finding.Path = Path;
    Level& Here = Levels.back();
    // The first spelling is kept, so a third twin is reported against the first, not the second.
    const auto [Met, New] = Here.Names.try_emplace(FoldCase(Name), Path.substr(Parent.size()));
    if (!New) {
        Finding.Rule = FindingRule::CaseCollision;
        Other.assign(Parent).append(Met->second);
        Text = CollisionText(Other);
        Finding.Text = Text;
        Finding.Target = Other;
        Findings.Push(Finding);
    }
    // One entry can give both findings, so the target left by a collision is cleared.
    if (!IsNfcOrNotUtf8(Name)) {
        Finding.Rule = FindingRule::NotNfc;
        Finding.Text = " - Имя не в форме NFC";
        Finding.Target = {};
        Findings.Push(Finding);
    }
}

} // namespace tamrisk
