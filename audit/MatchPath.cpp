/*
 * Finds the file or folder a request leads to and tells whether its spelling is that of the disk.
 * Run first tries the path as written, which needs no folder listing. If that fails, Walk goes
 * down from the prefix, picking names from the cached listings and backing out of branches that
 * lead nowhere, with EndAtFolder and FindIndex handling a path that ends at a folder. They share
 * one Path string, extended and cut back in place, and one Result, which Done fills at the end and
 * NoteCollision on the way.
 */
#include "audit/MatchPath.h"

#include "audit/NameFold.h"
#include "audit/PathSegments.h"

#include <sys/stat.h>

namespace tamrisk {

namespace {

// File stands for whatever exists and is not a folder.
enum class Found { None, File, Folder };

// Links are followed, and a failure of any kind counts as None. An empty path is the current
// folder, which stat would not accept as "".
Found Stat(const std::string& Path) {
    struct stat Info {};
    if (::stat(Path.empty() ? "." : Path.c_str(), &Info) != 0)
        return Found::None;
    return S_ISDIR(Info.st_mode) ? Found::Folder : Found::File;
}

// Matches the request's components one by one against the names of the folders on the way:
// exactly where they can be, else each spelling equal but for case, depth first.
class PathMatcher {
public:
    PathMatcher(FolderCache& Folders, const MatchRequest& Wanted)
        : Cache(Folders), Request(Wanted) {}

    CaseMatch Run() {
        std::string Path(Request.Prefix);
        // A hit here reports no collision, since no listing has been read.
        if (Exact(Path))
            return {CaseMatch::Kind::Exact, Path, Result.Folder, {}, {}};
        // Exact leaves its own segments in Path, so the walk starts again from the prefix.
        Path.assign(Request.Prefix);
        // A collision noted on the way stays in Result even when the path is missing.
        if (!Walk(Path, 0, false))
            Result.What = CaseMatch::Kind::Missing;
        return Result;
    }

private:
    // The path exactly as written, with its index page when it names one.
    bool Exact(std::string& Path) {
        AppendSegments(Path, Request.Segments);
        const Found Kind = Stat(Path);
        // A file cannot stand in for a folder whose index page is wanted.
        if (Kind == Found::File)
            return !Request.Index;
        if (Kind == Found::None || !(Request.Index || Request.FolderMeansIndex))
            return Kind == Found::Folder;
        // An empty Path stays empty, since a "/" would turn the current folder into the root of
        // the disk.
        if (!Path.empty() && Path.back() != '/')
            Path.push_back('/');
        const std::size_t Folder = Path.size();
        for (const std::string& Name : *Request.IndexNames) {
            Path.resize(Folder);
            Path.append(Name);
            if (Stat(Path) == Found::File) {
                Result.Folder = !Request.Index;
                return true;
            }
        }
        return false;
    }

    // Path is the folder reached so far (as spelled on disk); Mismatch whether a component
    // matched only in another case.
    bool Walk(std::string& Path, std::size_t At, bool Mismatch) {
        // Reached when the request has no segments, when it wants an index page, or never for a
        // plain last name, which the loop below settles. For {"Docs", "A.html"} with docs/a.html
        // on disk, the first call goes on with "docs/" and Mismatch set, the second matches
        // "a.html", and the result is OtherCase.
        if (At == Request.Segments.size())
            return Request.Index ? FindIndex(Path, Mismatch) : Done(Path, Mismatch);
        const std::string& Segment = Request.Segments[At];
        const bool Last = At + 1 == Request.Segments.size();
        // "" and "." stay in the same folder. ".." is appended, not worked out on the text, so the
        // disk decides the parent of a linked folder.
        if (Segment == "." || Segment == ".." || Segment.empty()) {
            const std::size_t Before = Path.size();
            if (Segment == "..")
                Path.append("../");
            const bool Reached = Last && !Request.Index
                                     ? Stat(Path) == Found::Folder && EndAtFolder(Path, Mismatch)
                                     : Walk(Path, At + 1, Mismatch);
            if (!Reached)
                Path.resize(Before);
            return Reached;
        }
        const FolderCache::Names* Names = Cache.Get(Path);
        if (Names == nullptr)
            return false;
        std::vector<std::string> Candidates;
        bool Other = false;
        // An exact name hides its twins: with "README" and "Readme" in the folder, "README" gives
        // one candidate, no collision and no second branch.
        if (Names->Exact.contains(Segment)) {
            Candidates.push_back(Segment);
        } else if (const auto Twins = Names->Folded.find(FoldCase(Segment));
                   Twins != Names->Folded.end()) {
            // Copied, so the loop below, which may go through the cache again, does not lean on
            // Names.
            Candidates = Twins->second;
            Other = true;
        }
        if (Candidates.size() > 1)
            NoteCollision(Path, Candidates);
        const std::size_t Before = Path.size();
        for (const std::string& Name : Candidates) {
            Path.resize(Before);
            Path.append(Name);
            const Found Kind = Stat(Path);
            // A listed name may still fail here, such as a link whose target is gone.
            if (Kind == Found::None)
                continue;
            if (Last && Kind == Found::File) {
                if (!Request.Index && Done(Path, Mismatch || Other))
                    return true;
                continue;
            }
            // Nothing can lie below a file, so the next twin is tried.
            if (Kind != Found::Folder)
                continue;
            Path.push_back('/');
            if (Last && !Request.Index) {
                if (EndAtFolder(Path, Mismatch || Other))
                    return true;
                continue;
            }
            if (Walk(Path, At + 1, Mismatch || Other))
                return true;
        }
        Path.resize(Before);
        return false;
    }

    // Path is the folder itself, normally with its "/". It is handed back unchanged on failure, as
    // the callers go on from it.
    bool EndAtFolder(std::string& Path, bool Mismatch) {
        if (Request.FolderMeansIndex) {
            Result.Folder = FindIndex(Path, Mismatch);
            return Result.Folder;
        }
        const bool Slash = !Path.empty() && Path.back() == '/';
        if (Slash)
            Path.pop_back(); // spelled as the request spelled it, without a "/" of its own
        const bool Reached = Done(Path, Mismatch);
        // Done has copied Path by now, so putting the "/" back does not alter the result.
        if (Slash)
            Path.push_back('/');
        return Reached;
    }

    bool FindIndex(std::string& Path, bool Mismatch) {
        const FolderCache::Names* Names = Cache.Get(Path);
        if (Names == nullptr)
            return false;
        // Each name is tried exactly before any is tried in another case. With index.html
        // preferred to index.htm, and Index.html and index.htm on disk, the first pass picks
        // index.htm as an exact match.
        for (int Pass = 0; Pass < 2; ++Pass) {
            for (const std::string& Name : *Request.IndexNames) {
                std::vector<std::string> Candidates;
                if (Pass == 0 && Names->Exact.contains(Name))
                    Candidates.push_back(Name);
                if (Pass == 1)
                    if (const auto Twins = Names->Folded.find(FoldCase(Name));
                        Twins != Names->Folded.end())
                        Candidates = Twins->second;
                if (Candidates.size() > 1)
                    NoteCollision(Path, Candidates);
                for (const std::string& Candidate : Candidates) {
                    const std::size_t Before = Path.size();
                    Path.append(Candidate);
                    // A folder that bears an index page's name is passed over.
                    if (Stat(Path) == Found::File && Done(Path, Mismatch || Pass == 1))
                        return true;
                    Path.resize(Before);
                }
            }
        }
        return false;
    }

    // Returns true in every case, so callers can end the search with its result.
    bool Done(const std::string& Path, bool Mismatch) {
        Result.What = Mismatch ? CaseMatch::Kind::OtherCase : CaseMatch::Kind::Exact;
        Result.Actual = Path;
        return true;
    }

    // Keeps only the first collision met, and of its candidates the first two.
    void NoteCollision(const std::string& Folder, const std::vector<std::string>& Candidates) {
        if (!Result.Collision.empty())
            return;
        auto Spelled = [&](const std::string& Name) {
            std::string Full = Folder + Name;
            if (Stat(Full) == Found::Folder)
                Full.push_back('/');
            return Full;
        };
        Result.CollidesWith = Spelled(Candidates[0]);
        Result.Collision = Spelled(Candidates[1]);
    }

    // Cache and Request are borrowed for a single Run. Result is not reset, so each request needs
    // a matcher of its own.
    FolderCache& Cache;
    const MatchRequest& Request;
    CaseMatch Result;
};

} // namespace

CaseMatch MatchPath(FolderCache& Cache, const MatchRequest& Request) {
    return PathMatcher(Cache, Request).Run();
}

} // namespace tamrisk
