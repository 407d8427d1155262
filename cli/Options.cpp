/*
 * Describes the command line's options in one constant table, from which parsing, configuration
 * keys, --print-config and the documentation draw. A record's Set function turns text into a field
 * of CommandLine and returns an error message, empty on success; its Show function goes the other
 * way and writes the value held in RunSettings as TOML. The text helpers at the top give those
 * values their quoting and make paths absolute. The lookups hand out pointers into the table,
 * which lasts as long as the program. NearestName picks a suggestion for a mistyped name.
 */
#include "cli/Options.h"

#include "cli/CommandLine.h"
#include "cli/ExternalOptions.h"
#include "cli/OptionText.h"
#include "cli/Settings.h"

#include <algorithm>
#include <charconv>
#include <vector>

namespace tamrisk {

// A TOML basic string.
std::string Quoted(std::string_view Text) {
    // The result carries its own quotes, so callers put it after "key = " or into a list as it is.
    // An empty Text gives two quotes with nothing between them, which is still a valid value.
    std::string Out = "\"";
    for (const char C : Text) {
        // Plain char may be signed. Without the cast a byte such as 0xD0, the first of many
        // Cyrillic letters in UTF-8, would be negative, pass the test for less than 0x20 and be
        // escaped as a control character.
        const auto Byte = static_cast<unsigned char>(C);
        // These two would end the string early or start an escape when the file is read back, so
        // each gets a backslash before it: a"b is written as a\"b.
        if (C == '"' || C == '\\') {
            Out += '\\';
            Out += C;
        } else if (Byte < 0x20 || Byte == 0x7f) {
            static constexpr char Hex[] = "0123456789abcdef";
            Out += "\\u00";
            Out += Hex[Byte >> 4];
            Out += Hex[Byte & 15];
        } else {
            // Bytes from 0x80 up are copied one by one, which keeps a UTF-8 sequence intact, as
            // none of its bytes can be mistaken for a quote, a backslash or a control character.
            Out += C;
        }
    }
    return Out + '"';
}

// Writes a TOML array on one line: the items names and links give ["names", "links"], and no items
// give []. Each item goes through Quoted, so a comma or a bracket inside an item cannot split the
// list.
std::string QuotedList(const std::vector<std::string>& Items) {
    std::string Out = "[";
    // A length above 1 means that something follows the opening bracket. The test holds even after
    // an empty item, since that still adds its two quotes.
    for (const std::string& Item : Items)
        Out += (Out.size() > 1 ? ", " : "") + Quoted(Item);
    return Out + "]";
}

// A path as absolute as the run's folder makes it; "" stays "", as do absolute paths.
std::string Absolute(const std::string& Folder, const std::string& Path) {
    // The empty test comes first because front() needs at least one character. An empty path
    // stands for a file that was not named; joined with the folder it would turn into the folder
    // itself.
    if (Path.empty() || Path.front() == '/')
        return Path;
    // The slash is added only where Folder lacks one: "/" and "a" give "/a", "/srv" and "a" give
    // "/srv/a". The join is purely textual, so "../a" becomes "/srv/../a" and no file is looked
    // at.
    return Folder + (Folder.ends_with('/') ? "" : "/") + Path;
}

namespace {

// A thread count: a decimal number from 1 to MaxJobs.
std::string SetJobs(CommandLine& Given, std::string_view Text) {
    // from_chars takes digits only: no leading blank, no plus sign, no minus for an unsigned type,
    // and no dependence on the locale. It leaves Value untouched when it fails.
    unsigned Value = 0;
    const auto Done = std::from_chars(Text.data(), Text.data() + Text.size(), Value);
    // Each test catches a different input. The error code covers text without a leading digit,
    // such as "" or "-1", and numbers too big for unsigned. The end pointer covers trailing
    // characters: "4x" parses as 4 but stops before the x. Zero and values above MaxJobs are
    // well-formed numbers out of range. The message spells the limit out as 1024, so it has to
    // change together with MaxJobs.
    if (Done.ec != std::errc() || Done.ptr != Text.data() + Text.size() || Value == 0 ||
        Value > MaxJobs)
        return "--jobs needs a number from 1 to 1024, not " + std::string(Text);
    // Stored only after every test, so a refused value leaves Given as it was. The Show function
    // of the jobs record prints Run.Jobs + Run.Audit.Jobs, so those two have to add up to this
    // number for --print-config to repeat it.
    Given.Jobs = Value;
    return {};
}

// "FORMAT" or "FORMAT=FILE", added to the formats given.
std::string AddFormat(CommandLine& Given, std::string_view Text) {
    // Only the first equals sign separates, so a file name may contain more of them:
    // "sarif=a=b.sarif" names the format sarif and the file a=b.sarif.
    const std::size_t Equals = Text.find('=');
    // Without an equals sign Equals is npos, and substr then takes the whole text as the name.
    const std::string_view Name = Text.substr(0, Equals);
    FormatRequest Request;
    // The format found is written into Request.Which; the name is checked before the file, so
    // "foo=" is reported as an unknown format and not as a missing file.
    if (!FormatByName(Name, Request.Which))
        return "unknown format \"" + std::string(Name) + "\"";
    // "sarif" and "sarif=" are different requests. The first has no file and goes to stdout; the
    // second promises a file and names none, which is an error. Treating it as stdout would hide
    // an empty shell variable in --format sarif=$OUT.
    if (Equals != std::string_view::npos) {
        Request.File = Text.substr(Equals + 1);
        if (Request.File.empty())
            return "--format " + std::string(Name) + "= needs a file";
    }
    // The new request is compared with those accepted before it. An empty File means stdout, so
    // "text" followed by "jsonl" is refused while "text" followed by "jsonl=run.jsonl" is
    // accepted.
    for (const FormatRequest& Earlier : Given.Formats) {
        if (Request.File.empty() && Earlier.File.empty())
            return "only one format may go to stdout";
        // The names are compared as written, byte for byte, without asking the file system:
        // "a.xml" given twice is caught here, while "a.xml" and "./a.xml" count as different at
        // this point.
        if (!Request.File.empty() && Earlier.File == Request.File)
            return "two formats name the file " + Request.File;
    }
    // Reached only when all tests have passed, so as far as this function fills it, the list has
    // at most one request for stdout and no file name twice. The order given is kept, and
    // ShowFormats prints it in that order.
    Given.Formats.push_back(std::move(Request));
    return {};
}

// The words are matched exactly, in lower case, so "Error" and an empty value are refused. They
// are the same four that ShowFailOn writes, and a new level has to be added to both functions, to
// the record's Completion list and to its help text.
std::string SetFailOn(CommandLine& Given, std::string_view Value) {
    if (Value == "error")
        Given.FailOn = FailLevel::Error;
    else if (Value == "warning")
        Given.FailOn = FailLevel::Warning;
    else if (Value == "note")
        Given.FailOn = FailLevel::Note;
    else if (Value == "never")
        Given.FailOn = FailLevel::Never;
    else
        return "--fail-on takes error, warning, note or never, not \"" + std::string(Value) + "\"";
    return {};
}

// Serves the --report and --listing switches and the configuration key "view" that they share. The
// SwitchValue of each of those two records is one of the words accepted here. No switch stands for
// "both", so that word can come only from the key, and the error message speaks of view and not of
// an option with dashes.
std::string SetView(CommandLine& Given, std::string_view Value) {
    if (Value == "both")
        Given.View = ViewChoice::Both;
    else if (Value == "report")
        Given.View = ViewChoice::Report;
    else if (Value == "listing")
        Given.View = ViewChoice::Listing;
    else
        return "view takes report, listing or both, not \"" + std::string(Value) + "\"";
    return {};
}

// The options that name a file: an empty name names none.
template <std::optional<std::string> CommandLine::*Member, const char* Option>
std::string SetFile(CommandLine& Given, std::string_view Value) {
    // An empty name is refused at once, unlike that of --checklist, which is stored first. It is
    // not a way to switch the file off either: the manual text names /dev/null for reading no
    // ignore file. Option supplies the name for the message, for example "--baseline needs a
    // file".
    if (Value.empty())
        return std::string(Option) + " needs a file";
    // Member selects the field at compile time, so one body serves several options and each
    // instance still has the plain signature that Set needs. Assigning gives the optional a value,
    // which keeps "given on the command line or in the file" apart from "not given".
    Given.*Member = Value;
    return {};
}
// A string literal cannot itself be a template argument for a pointer. A named constant array with
// static storage can, which is why the option names stand here and not inside the records that use
// SetFile.
constexpr char IgnoreFileOption[] = "--ignore-file";
constexpr char BaselineOption[] = "--baseline";

// The second parameter is the run's folder, which Show functions take for paths. A level has no
// path in it, so the parameter stays unnamed.
std::string ShowFailOn(const RunSettings& Run, const std::string&) {
    // The reverse of SetFailOn: each level yields the word that sets it, so the printed line can
    // be read back. Never has no test of its own and is what remains after the other three.
    return Quoted(Run.FailOn == FailLevel::Error     ? "error"
                  : Run.FailOn == FailLevel::Warning ? "warning"
                  : Run.FailOn == FailLevel::Note    ? "note"
                                                     : "never");
}

// The view is one key in the file but two separate flags in RunSettings, so the word is worked out
// from the pair. With the listing off the answer is "report", with only the report off it is
// "listing", and with both on it is "both". Both records of the key use this function and so print
// the same value.
std::string ShowView(const RunSettings& Run, const std::string&) {
    return Quoted(!Run.PrintListing ? "report" : !Run.PrintReport ? "listing" : "both");
}

// Turns five separate flags back into the list that the key "check" takes. The items appear in the
// fixed order of the tests below, not in the order in which the checks were asked for: with
// Orphans and Names set, the result is ["names", "orphans"]. With no flag set it is the empty
// list.
std::string ShowChecks(const RunSettings& Run, const std::string&) {
    std::vector<std::string> Checks;
    // The words pushed here are those that the help text of --check offers. A new check needs its
    // flag tested here too, or --print-config would leave it out and the file it prints would no
    // longer give the same run.
    if (Run.Audit.Names)
        Checks.emplace_back("names");
    if (Run.Audit.Links)
        Checks.emplace_back("links");
    if (Run.Audit.External)
        Checks.emplace_back("external");
    if (Run.Audit.Orphans)
        Checks.emplace_back("orphans");
    if (Run.Audit.Content)
        Checks.emplace_back("content");
    return QuotedList(Checks);
}

// Writes each request in the form that AddFormat reads, so that the list can be fed back. With the
// folder /srv, a request for sarif into out.sarif is shown as "sarif=/srv/out.sarif", and text on
// stdout as plain "text".
std::string ShowFormats(const RunSettings& Run, const std::string& Folder) {
    std::vector<std::string> Formats;
    for (const FormatRequest& Request : Run.Formats) {
        std::string Item(FormatName(Request.Which));
        // The equals sign is added only for a request with a file, because AddFormat refuses a
        // format that ends in one. The path is made absolute since a relative one in a
        // configuration file starts at that file's folder, which need not be the folder of this
        // run.
        if (!Request.File.empty())
            Item.append("=").append(Absolute(Folder, Request.File));
        Formats.push_back(std::move(Item));
    }
    return QuotedList(Formats);
}

// One record for each option. The designated initializers must keep the order in which OptionInfo
// declares its members, and a member left out has its default: an empty Key means that the
// configuration file cannot give the option, an empty ValueName that it takes no value. Records of
// one group appear in the manual in the order they have here, and the completion offers names in
// this order too. Options that share a Key, as report and listing do, need the same Set and Show,
// because a lookup by key finds only the first of them.
constexpr OptionInfo Table[] = {
    // Input
    {.Name = "checklist",
     .Kind = OptionKind::Value,
     .Group = OptionGroup::Input,
     .ValueName = "FILE",
     .Type = ValueType::Path,
     .Help = "read the check list from FILE (default: filetest.txt in the current folder)",
     .Manual = R"roff(Read the check list from
.I file
instead of
.I filetest.txt
in the current folder.)roff",
     .Key = "checklist",
     .Setting = "CheckListPath",
     // An empty one is refused once every option is known: "--checklist '' --help" is help.
     .Set =
         [](CommandLine& Given, std::string_view Value) {
             // Accepts whatever it is given, so this function never reports an error.
             Given.CheckList = Value;
             // The type is written out because a lambda without a declared return type cannot
             // deduce one from empty braces. The empty string is the sign of success, as in the
             // other Set functions.
             return std::string();
         },
     .Show = [](const RunSettings& Run,
                const std::string& Folder) { return Quoted(Absolute(Folder, Run.CheckListPath)); }},
    {.Name = "config",
     .Kind = OptionKind::Action,
     .Group = OptionGroup::Input,
     .ValueName = "FILE",
     .Type = ValueType::Path,
     .CompleteExtension = "toml",
     .Help = "read the options from FILE instead of tamrisk.toml in the current folder",
     .Manual = R"roff(Read the options from
.I file
(see THE CONFIGURATION FILE) instead of
.I tamrisk.toml
in the current folder, which is read only when it exists.
A file that is missing, cannot be read or is a folder is an I/O error.)roff"},
    {.Name = "no-config",
     .Kind = OptionKind::Action,
     .Group = OptionGroup::Input,
     .Help = "read no tamrisk.toml",
     .Manual = R"roff(Read no configuration file, not even
.IR tamrisk.toml .)roff"},
    // Checks
    {.Name = "check",
     .Kind = OptionKind::Value,
     .Group = OptionGroup::Checks,
     .ValueName = "LIST",
     .List = true,
     .Repeats = true,
     .Completion = "names links external orphans content names,links names,links,external "
                   "names,links,orphans,content",
     .Help = "also check names (names), local links (links), http(s) links (external), files "
             "nothing links (orphans), what pages get wrong (content), or a list of them "
             "(names,links); the findings follow the listing",
     .Manual = R"roff(Also run the checks that
.I list
names,
.BR names ,
.BR links ,
.BR external ,
.B orphans
or
.BR content ,
separated by commas
.RB ( names,links ).
Their findings follow the listing, under the line
.BR ==\ Проверка\ имён\ и\ ссылок\ == ,
one line each, and count for the exit status.
.B names
reports two names of one folder that are equal by simple Unicode case folding, as a disk
that ignores case compares them
.RI ( "path " "\- Имя совпадает с " "other " "без учёта регистра" ;
.I σ.html
and
.I ς.html
collide,
.I i.html
and
.IR İ.html ,
or
.I ß.html
and
.IR ss.html ,
do not),
and a name in UTF-8 that is not in Unicode NFC
.RI ( "path " "\- Имя не в форме NFC" ).
.B links
reports each local link whose target is missing
.RI ( page : "line " "\- Ссылка на несуществующий файл: " href ),
exists only in another case
.RI ( page : "line " "\- Регистр букв в ссылке не совпадает с файлом: " "href " "\-> " actual ),
or names an anchor its page lacks
.RI ( page : "line " "\- Нет такого якоря: " href ),
each missing check-list page that exists in another case
.RI ( "path " "\- Файл есть только с другим регистром букв: " actual ),
and each page it cannot open or read, denied, gone or not a regular file
.RI ( "page " "\- Страница не прочитана: " message );
the local targets of
.B "<meta http\-equiv=\(dqrefresh\(dq>"
are links too.
The rules of
.B names
are
.B case-collision
and
.BR not-nfc ;
those of
.B links
are
.BR page-case-mismatch ,
.BR broken-link ,
.BR link-case-mismatch ,
.B broken-fragment
and
.BR page-unreadable ;
those of
.B orphans
are
.B unreferenced-file
and
.BR unreachable-page .
.IP
.B links
reads the listed pages, whose names end in
.B .html
or
.B .htm
in any case, as the listing meets them, then the pages of the check list that the listing did not
hold, with libxml2's HTML parser.
The links are the
.BR href ,
.BR src ,
.BR srcset ,
.B poster
and
.B data
attributes of the elements that load something, taken under the page's
.BR "<base href>" .
A page is decoded as a browser decodes a local file: a byte-order mark (UTF-8, UTF-16) decides, else a
.B <meta charset>
or
.B http\-equiv
Content-Type among its first 1024 bytes, else UTF-8; a link is quoted as decoded (in UTF-8, character
references resolved).
Links with a scheme or starting with
.B //
are not checked; a path starting with
.B /
starts at
.IR site_dir ;
a path ending in
.B /
opens the folder's index page (see
.BR \%\-\-index\-names ).
A link is followed only while its path, after its
.B ..\&
segments and percent-decoding, stays below
.I site_dir
(for a check-list page outside it, below that page's folder);
.B %2f
is no separator.
The names of a folder are read once per run, and only when a target is missed, and compared as for
.BR names .
Running out of descriptors while reading a page is an I/O error.
.IP
.B external
requests every
.B http:
and
.B https:
link that
.B links
reads from a page (a
.B //host/path
link is
.BR https: ),
under
.BR "<base href>" ,
and the targets of
.BR "<meta http\-equiv=\(dqrefresh\(dq>" ,
but no
.B <link>
whose
.B rel
is only
.B preconnect
or
.BR dns\-prefetch .
Each distinct URL is requested once (HEAD, then GET when HEAD fails; GET for a fragment), with the
limits, retries and headers below. It reports
.RI ( page : "line " "\- Внешняя ссылка не работает: " "url " ( reason ))
a 404, 410, other 4xx or 5xx, or a transport error as
.BR external\-broken ;
.RI ( page : "line " "\- Сайт не дал проверить ссылку: " "url " ( reason ))
401, 403 or 999 as
.BR external\-blocked ;
.RI ( page : "line " "\- Сайт ограничил число запросов: " "url " ( reason ))
a 429 after the retries as
.BR external\-rate\-limited ;
.RI ( page : "line " "\- Внешняя ссылка не ответила: " "url " ( reason ))
no answer within
.B \-\-timeout
as
.BR external\-timeout ;
.RI ( page : "line " "\- Нет такого якоря на внешней странице: " url )
a fragment the page's ids lack as
.BR external\-fragment ;
and
.RI ( page : "line " "\- Ссылка перенесена навсегда: " "url " "\-> " target )
permanent redirects to a page that answers as
.B external\-moved
(a note).
Its findings follow the local link findings, page by page and in the order of the links,
whatever order the answers come in. Without
.B external
no connection is made.
.B GITHUB_TOKEN
in the environment is sent as a bearer token to
.BR https://github.com ,
.B https://api.github.com
and
.B https://raw.githubusercontent.com
only.)roff"
               R"roff(
.IP
.B orphans
reads the pages as
.B links
does, and the listed style sheets (names ending in
.BR .css ),
and reports each listed file that nothing references
.RI ( "path " "\- На файл нет ни одной ссылки" )
and each page that something references but that no chain of links reaches from an entry
.RI ( "path " "\- Страница недостижима с главной" ),
in listing order, after the other checks' findings.
A reference is each link that
.B links
reads (the candidates of a
.BR srcset ,
the target of a
.BR "<meta http\-equiv=\(dqrefresh\(dq>" ,
every
.BR <link> ),
each
.B url(...)
and
.B @import
of a
.B <style>
element, a
.B style
attribute or a style sheet (resolved against the sheet), and each
.B <loc>
of a
.I sitemap.xml
at the root
(a URL only under
.BR \-\-site\-url ;
without it standard error warns once).
A reference from any page or style sheet counts, reached or not, and is resolved as
.B links
resolves it: case-exact, a folder by
.BR \-\-index\-names .
The entries are the pages of
.B \-\-entry
(by default the root's index page), the
.BR <loc> s
of the root
.IR sitemap.xml ,
and the files a server or a browser asks for by name:
.IR favicon.ico ,
.IR apple\-touch\-icon*.png ,
.IR robots.txt ,
.IR sitemap*.xml ,
.IR 404.html ,
.IR CNAME ,
.IR .nojekyll ,
.I _headers
and
.I _redirects
at the root,
.I .htaccess
in any folder, and
.I .well\-known/
and below.
A file only a script loads goes into the ignore file
.RB ( "unreferenced\-file assets/js/lazy/*" ).
.IP
.B content
reads the same pages, once for every check that needs them, and reports what their markup gets
wrong: a second element with an id that an element before it has, one line for each repeat
.RI ( page : "line " "\- Повторяется id: " id ;
a fragment link reaches only the first),
an
.B <img>
without an
.B alt
attribute
.RI ( page : "line " "\- У изображения нет alt: " src ;
.B alt=\(dq\(dq
marks a decorative image and is fine),
an
.B <a>
whose
.B href
is empty or
.BR # ,
or an
.BR <img> ,
.B <script>
or
.B <link>
whose
.B src
or
.B href
is empty
.RI ( page : "line " "\- Пустая ссылка" ),
an
.B http:
URL that the page loads: the
.BR src ,
.BR srcset ,
.B poster
or
.B data
of an image, script, frame, media, track, object, embed or input, and the
.B href
of a
.B <link>
whose
.B rel
has
.BR stylesheet ,
.BR icon ,
.BR preload ,
.B modulepreload
or
.B manifest
(or a relative URL under an
.B http:
.BR <base> )
.RI ( page : "line " "\- Ресурс загружается по http: " url ;
a browser blocks or warns on an HTTPS site),
an
.B <a href>
to an
.B http:
URL
.RI ( page : "line " "\- Ссылка по http: " url ),
a site whose folder has no
.B favicon.ico
and whose entry page (the first
.BR \-\-entry ,
else the folder's index page) declares no
.B <link>
whose
.B rel
has
.B icon
.RI ( "page " "\- Нет значка сайта (favicon)" ,
once, first among that page's findings),
and a local link to a folder of the site without the
.B /
at its end, resolved as
.B links
resolves it
.RI ( page : "line " "\- Ссылка на папку без / в конце: " href ;
the server answers with a redirect).
Its findings follow those of the other checks, page by page in the same order, each page's in the
order of its tags. Its rules are
.BR duplicate-id ,
.BR img-alt-missing ,
.BR empty-link ,
.BR mixed-content ,
.BR insecure-link ,
.B favicon-missing
and
.BR folder-link-no-slash .
Without
.BR links ,
a page that
.BR content ,
.B orphans
or
.B external
cannot read is a
.B page-unreadable
finding all the same, at its place.)roff",
     .Key = "check",
     .Setting = "Audit.Names, Audit.Links, Audit.External, Audit.Orphans, Audit.Content",
     .Set = [](CommandLine& Given,
               std::string_view Value) { return AddChecks(Given.Audit, Value); },
     .Clear = [](CommandLine& Given) { ClearChecks(Given.Audit); },
     .Show = ShowChecks},
    {.Name = "index-names",
     .Kind = OptionKind::Value,
     .Group = OptionGroup::Checks,
     .ValueName = "LIST",
     .List = true,
     .Help = "what a link to a folder opens, in order (default: index.html,index.htm)",
     .Manual =
         R"roff(The pages a link to a folder opens, tried in order, separated by commas; the default is
.BR index.html,index.htm .
Needs
.BR "\-\-check links" ,
.B orphans
or
.BR content .)roff",
     .Key = "index-names",
     .Setting = "Audit.IndexNames",
     .Set = [](CommandLine& Given,
               std::string_view Value) { return AddIndexNames(Given.Audit, Value); },
     .Clear = [](CommandLine& Given) { ClearIndexNames(Given.Audit); },
     .Show = [](const RunSettings& Run,
                const std::string&) { return QuotedList(Run.Audit.IndexNames); }},
    {.Name = "entry",
     .Kind = OptionKind::Value,
     .Group = OptionGroup::Checks,
     .ValueName = "PATH",
     .Type = ValueType::Path,
     .List = true,
     .Repeats = true,
     .Help = "start the pages' reachability at PATH, below the site folder (default: its index "
             "page); repeatable",
     .Manual = R"roff(Take the page at
.IR path ,
below
.I site_dir
(a folder: its index page), as an entry of
.BR "\-\-check orphans" :
a page reached from none is unreachable; the first is the entry page of
.BR "\-\-check content" ,
whose site icon it looks for. Repeatable; without it the entry is the index page of
.IR site_dir .
An entry that names no file of the site (or a site without an index page) is said on standard
error, as nothing is reached from it.
Needs
.BR "\-\-check orphans"
or
.BR content .)roff",
     .Key = "entry",
     .Setting = "Audit.Entries",
     .Set = [](CommandLine& Given, std::string_view Value) { return AddEntry(Given.Audit, Value); },
     .Clear = [](CommandLine& Given) { ClearEntries(Given.Audit); },
     .Show = [](const RunSettings& Run,
                const std::string&) { return QuotedList(Run.Audit.Entries); }},
    {.Name = "timeout",
     .Kind = OptionKind::Value,
     .Group = OptionGroup::ExternalLinks,
     .ValueName = "SECONDS",
     .Type = ValueType::Number,
     .Help = "wait at most SECONDS for one try of an external link (default 20)",
     .Manual = R"roff(Wait at most
.I seconds
(whole, from 1; the default is 20) for one try of an external link, connecting included.)roff",
     .Key = "timeout",
     .Setting = "Audit.Http.Checker.TimeoutSeconds",
     .Set = external::SetTimeout,
     .Show = external::ShowTimeout},
    {.Name = "retries",
     .Kind = OptionKind::Value,
     .Group = OptionGroup::ExternalLinks,
     .ValueName = "N",
     .Type = ValueType::Number,
     .Help = "try a transient failure of an external link again up to N times (default 2)",
     .Manual = R"roff(Try an external link again up to
.I n
times (default 2) after a timeout, a reset connection, 408, 429, 500, 502, 503 or 504, waiting 1 s,
then 2 s, 4 s and so on (at most 60 s), or what
.B Retry\-After
says.)roff",
     .Key = "retries",
     .Setting = "Audit.Http.Checker.Retries",
     .Set = external::SetRetries,
     .Show = external::ShowRetries},
    {.Name = "max-concurrency",
     .Kind = OptionKind::Value,
     .Group = OptionGroup::ExternalLinks,
     .ValueName = "N",
     .Type = ValueType::Number,
     .Help = "at most N external requests at once (default 64)",
     .Manual = R"roff(Make at most
.I n
requests at once (default 64).)roff",
     .Key = "max-concurrency",
     .Setting = "Audit.Http.Checker.MaxConcurrency",
     .Set = external::SetMaxConcurrency,
     .Show = external::ShowMaxConcurrency},
    {.Name = "host-concurrency",
     .Kind = OptionKind::Value,
     .Group = OptionGroup::ExternalLinks,
     .ValueName = "N",
     .Type = ValueType::Number,
     .Help = "at most N requests to one host at once (default 4)",
     .Manual = R"roff(Make at most
.I n
requests to one host at once (default 4). A host is the name in lower case, with its port when
that is not the scheme's default.)roff",
     .Key = "host-concurrency",
     .Setting = "Audit.Http.Checker.HostConcurrency",
     .Set = external::SetHostConcurrency,
     .Show = external::ShowHostConcurrency},
    {.Name = "host-interval",
     .Kind = OptionKind::Value,
     .Group = OptionGroup::ExternalLinks,
     .ValueName = "MS",
     .Type = ValueType::Number,
     .Help = "wait MS milliseconds between two requests to one host (default 0)",
     .Manual = R"roff(Let at least
.I ms
milliseconds (default 0) pass between the starts of two requests to one host.)roff",
     .Key = "host-interval",
     .Setting = "Audit.Http.Checker.HostInterval",
     .Set = external::SetHostInterval,
     .Show = external::ShowHostInterval},
    {.Name = "max-redirects",
     .Kind = OptionKind::Value,
     .Group = OptionGroup::ExternalLinks,
     .ValueName = "N",
     .Type = ValueType::Number,
     .Help = "follow at most N redirects of an external link (default 10)",
     .Manual = R"roff(Follow at most
.I n
redirects (default 10), only to
.B http:
and
.BR https: .)roff",
     .Key = "max-redirects",
     .Setting = "Audit.Http.Checker.MaxRedirects",
     .Set = external::SetMaxRedirects,
     .Show = external::ShowMaxRedirects},
    {.Name = "max-body",
     .Kind = OptionKind::Value,
     .Group = OptionGroup::ExternalLinks,
     .ValueName = "SIZE",
     .Help = "read at most SIZE of a page whose fragment is checked (bytes, K or M; default 8M)",
     .Manual = R"roff(Read at most
.I size
(bytes, or with
.B K
(1024) or
.B M
(1024 K); the default is
.BR 8M )
of an HTML page that a link names with a fragment; an id past it is missing.)roff",
     .Key = "max-body",
     .Setting = "Audit.Http.Checker.MaxBody",
     .Set = external::SetMaxBody,
     .Show = external::ShowMaxBody},
    {.Name = "status",
     .Kind = OptionKind::Value,
     .Group = OptionGroup::ExternalLinks,
     .ValueName = "CODES:ACTION",
     .List = true,
     .Repeats = true,
     .Help =
         "take the last status CODES (404, 4xx, 500-599, a comma list) as ok, warn, error or skip",
     .Manual = R"roff(Take a last status in
.I codes
.RB ( 404 ,
.BR 4xx ,
.B 500\-599
or a comma list of them) as
.B ok
(no finding),
.B warn
.RB ( external\-blocked ),
.B error
.RB ( external\-broken )
or
.B skip
(no finding). Repeatable; the last one that matches wins.)roff",
     .Key = "status",
     .Setting = "Audit.Http.Checker.Statuses",
     .Set = external::AddStatus,
     .Clear = external::ClearStatuses,
     .Show = external::ShowStatuses},
    {.Name = "user-agent",
     .Kind = OptionKind::Value,
     .Group = OptionGroup::ExternalLinks,
     .ValueName = "TEXT",
     .Help = "send User-Agent TEXT (default tamrisk/VERSION)",
     .Manual = R"roff(Send
.I text
as the
.B User\-Agent
(default
.BR tamrisk/\fIversion\fP ).)roff",
     .Key = "user-agent",
     .Setting = "Audit.Http.Checker.UserAgent",
     .Set = external::SetUserAgent,
     .Show = external::ShowUserAgent},
    {.Name = "header",
     .Kind = OptionKind::Value,
     .Group = OptionGroup::ExternalLinks,
     .ValueName = "HEADER",
     .List = true,
     .Repeats = true,
     .Help = "send HEADER (\"Name: value\") with every external request; ${VAR} takes an "
             "environment variable",
     .Manual = R"roff(Send
.I header
.RB ( "\(dqName: value\(dq" )
with every request; repeatable.
.B ${\fIname\fP}
in it is the value of the environment variable
.IR name ,
so no secret need stand in
.IR tamrisk.toml ;
one that is not set is a usage error.
.B \-\-print\-config
shows a literal
.BR Authorization ,
.B Cookie
or
.B Proxy\-Authorization
value as
.BR <hidden> .)roff",
     .Key = "header",
     .Setting = "Audit.Http.Checker.Headers, HeadersGiven",
     .Set = external::AddHeader,
     .Clear = external::ClearHeaders,
     .Show = external::ShowHeaders},
    {.Name = "ca-file",
     .Kind = OptionKind::Value,
     .Group = OptionGroup::ExternalLinks,
     .ValueName = "FILE",
     .Type = ValueType::Path,
     .Help = "trust the certificates of FILE besides the system's",
     .Manual = R"roff(Trust the certificate authorities of
.I file
as well as the system's.)roff",
     .Key = "ca-file",
     .Setting = "Audit.Http.Checker.CaFile",
     .Set = external::SetCaFile,
     .Show = external::ShowCaFile},
    {.Name = "insecure",
     .Kind = OptionKind::Flag,
     .Group = OptionGroup::ExternalLinks,
     .Help = "do not verify TLS certificates",
     .Manual = R"roff(Do not verify the certificates of
.B https
servers.)roff",
     .Key = "insecure",
     .Setting = "Audit.Http.Checker.Insecure",
     .Set = external::SetInsecure,
     .Show = external::ShowInsecure},
    {.Name = "resolve",
     .Kind = OptionKind::Value,
     .Group = OptionGroup::ExternalLinks,
     .ValueName = "HOST:PORT:ADDRESS",
     .List = true,
     .Repeats = true,
     .Help = "connect to ADDRESS for HOST:PORT, without asking the name service",
     .Manual = R"roff(Connect to
.I address
for
.IR host : port ,
without looking the name up; repeatable. For previews and tests.)roff",
     .Key = "resolve",
     .Setting = "Audit.Http.Checker.Resolve",
     .Set = external::AddResolve,
     .Clear = external::ClearResolves,
     .Show = external::ShowResolves},
    {.Name = "remap",
     .Kind = OptionKind::Value,
     .Group = OptionGroup::ExternalLinks,
     .ValueName = "MAPPING",
     .List = true,
     .Repeats = true,
     .Help = "MAPPING is \"REGEX REPLACEMENT\": rewrite the first match of REGEX in an external "
             "URL (PCRE2; $1 allowed)",
     .Manual = R"roff(With
.I mapping
given as
.RI \(dq "regex replacement" \(dq,
rewrite the first match of
.I regex
(PCRE2, searched anywhere in the absolute URL, fragment included) with
.I replacement
.RB ( $1
allowed); the value splits at its last blank. Repeatable: the first that matches wins,
before URLs are compared.)roff",
     .Key = "remap",
     .Setting = "Audit.Http.Remaps",
     .Set = external::AddRemap,
     .Clear = external::ClearRemaps,
     .Show = external::ShowRemaps},
    {.Name = "exclude",
     .Kind = OptionKind::Value,
     .Group = OptionGroup::ExternalLinks,
     .ValueName = "REGEX",
     .List = true,
     .Repeats = true,
     .Help = "never request an external URL that REGEX matches (after --remap)",
     .Manual = R"roff(Never request a URL that
.I regex
(PCRE2) matches anywhere, after
.BR \-\-remap ;
it gets no finding. Repeatable.)roff",
     .Key = "exclude",
     .Setting = "Audit.Http.Excludes",
     .Set = external::AddExclude,
     .Clear = external::ClearExcludes,
     .Show = external::ShowExcludes},
    {.Name = "exclude-private",
     .Kind = OptionKind::Flag,
     .Group = OptionGroup::ExternalLinks,
     .Help = "connect to no loopback, private or link-local address",
     .Manual = R"roff(Connect to no loopback, private (RFC 1918,
.BR fc00::/7 ),
link-local or unspecified address, judged on each address connected to, redirects included;
such a URL gets no finding. For a CI that checks the pages of untrusted changes. With
.BR https_proxy ,
.B http_proxy
or
.B all_proxy
set it is a usage error.)roff",
     .Key = "exclude-private",
     .Setting = "Audit.Http.Checker.ExcludePrivate",
     .Set = external::SetExcludePrivate,
     .Show = external::ShowExcludePrivate},
    {.Name = "site-url",
     .Kind = OptionKind::Value,
     .Group = OptionGroup::ExternalLinks,
     .ValueName = "URL",
     .List = true,
     .Repeats = true,
     .Help = "where the site is published: links under URL are checked as local files",
     .Manual = R"roff(Take a link under
.I url
(scheme http or https alike, host in any case, the default port elided, the path beginning with
.IR url 's)
as a link to this site: checked by
.B \-\-check links
as the same path below
.IR site_dir ,
never requested. Repeatable.)roff",
     .Key = "site-url",
     .Setting = "Audit.SiteUrls",
     .Set = external::AddSiteUrl,
     .Clear = external::ClearSiteUrls,
     .Show = external::ShowSiteUrls},
    {.Name = "cache",
     .Kind = OptionKind::Value,
     .Group = OptionGroup::ExternalLinks,
     .ValueName = "FILE",
     .Type = ValueType::Path,
     .Help = "keep the external links that answered 2xx in FILE between runs",
     .Manual = R"roff(Keep the facts of the URLs whose last status was 2xx in
.I file
between runs: the status, the final URL, whether every redirect was permanent and the page's ids
when its body was read; nothing of a failure. A hit answers a link only when it can (a fragment
needs the ids); the findings are worked out under today's options. The file is read before the
run, a line that is no entry skipped with
.RI \(dq "file" : "line" ": warning: not a cache entry, skipped" \(dq
on standard error, and written whole after a completed run.)roff",
     .Key = "cache",
     .Setting = "CacheFile",
     .Set = external::SetCache,
     .Show = external::ShowCache},
    {.Name = "cache-max-age",
     .Kind = OptionKind::Value,
     .Group = OptionGroup::ExternalLinks,
     .ValueName = "AGE",
     .Help = "forget cache entries older than AGE (s, m, h, d or w; default 1d)",
     .Manual = R"roff(Forget the cache entries older than
.I age
(a number and its unit:
.BR s ,
.BR m ,
.BR h ,
.B d
or
.BR w ;
the default is
.BR 1d ).
A hit does not make an entry younger.)roff",
     .Key = "cache-max-age",
     .Setting = "CacheMaxAge",
     .Set = external::SetCacheMaxAge,
     .Show = external::ShowCacheMaxAge},
    {.Name = "progress",
     .Kind = OptionKind::Flag,
     .Group = OptionGroup::ExternalLinks,
     .Help = "show the external links' progress on stderr (default: when it is a terminal)",
     .Manual = R"roff(Show, or with
.B \-\-no\-progress
never show, one line on standard error while the external links are checked, redrawn at most ten
times a second and erased at the end:
.RI \(dq "Внешние ссылки: " "done" " из " "all" ", ошибок: " "failed" \(dq.
By default it is shown when standard error is a terminal.)roff",
     .Key = "progress",
     .Setting = "Progress",
     .Set = external::SetProgress,
     .Show = external::ShowProgress},
    {.Name = "host-stats",
     .Kind = OptionKind::Flag,
     .Group = OptionGroup::ExternalLinks,
     .Help = "at the end, a line per host on stderr: requests, failures, 429s, median time",
     .Manual = R"roff(At the end, write one line per host on standard error:
.RI \(dq "host" ": " "n" " requests, " "n" " failures, " "n" " \(mu 429, median " "n" " ms" \(dq.)roff",
     .Key = "host-stats",
     .Setting = "HostStats",
     .Set = external::SetHostStats,
     .Show = external::ShowHostStats},
    // Output
    {.Name = "report",
     .Kind = OptionKind::Switch,
     .Group = OptionGroup::Output,
     .Help = "print only the analysis report",
     .Manual = R"roff(Print only the analysis report.)roff",
     .Key = "view",
     .Setting = "PrintReport, PrintListing",
     .SwitchValue = "report",
     .Set = SetView,
     .Show = ShowView},
    {.Name = "listing",
     .Kind = OptionKind::Switch,
     .Group = OptionGroup::Output,
     .Help = "print only the site listing",
     .Manual = R"roff(Print only the site listing.
With neither
.B \%\-\-report
nor
.BR \%\-\-listing ,
both are printed, the report under the line
.B ==\ Вывод\ файлов\ ==
and the listing under the line
.BR ==\ Вывод\ всех\ файлов\ == .
The two options exclude each other.)roff",
     .Key = "view",
     .Setting = "PrintReport, PrintListing",
     .SwitchValue = "listing",
     .Set = SetView,
     .Show = ShowView},
    {.Name = "format",
     .Kind = OptionKind::Value,
     .Group = OptionGroup::Output,
     .ValueName = "FORMAT[=FILE]",
     .Type = ValueType::Format,
     .List = true,
     .Repeats = true,
     .Completion = "text jsonl sarif junit github codequality html",
     .Help = "write the run in FORMAT: text (the default), jsonl, sarif, junit, github, "
             "codequality or html; FORMAT=FILE writes it to FILE, whole when the run ends, else it "
             "goes "
             "to stdout (one format at most). Give it again for more formats: --format text "
             "--format sarif=tamrisk.sarif",
     .Manual = R"roff(Write the run in
.IR format ,
to
.I file
when it is given, else to standard output; at most one format goes to standard output.
The option may be given again, so that one run writes a log for people and files for machines:
.BR "\-\-format text \-\-format sarif=tamrisk.sarif \-\-format junit=tamrisk.xml" .
Without it,
.B text
goes to standard output.
A regular file, or a new one, is written to a file of no name beside it and put in place when the run
ends, keeping the old file's mode and owner, so it is whole or not there, and a run stopped by
.B SIGINT
or
.B SIGTERM
(exit status 130 or 143) leaves nothing behind.
A symbolic link is written through; a device, a FIFO or the name of a descriptor
.RB ( /dev/stderr ,
.BR /proc/self/fd/3 )
is written in place.
Two names of one file, a name of standard output beside a format that goes there, or an output that is the
check list, the ignore file or a page of the check list, are refused before the run (status 64); the
baseline may be written over, and is left as it was when the run does not complete.
This run's outputs inside
.I site_dir
are not listed.
An output that fails is that output's failure: it is removed and named once on standard error, and the
others go on.
An I/O error that ends the run is recorded in every file; a
.B text
file then ends with the line standard error gets.
A writer's temporary files (those of
.BR junit )
go to
.BR TMPDIR ,
else beside the output, else
.BR /tmp .
The findings' rules are
.B missing-page
(an error),
.BR tag-misuse ,
.BR closed-unopened ,
.BR left-open ,
.BR frame ,
.BR capital-letter ,
.B size-unknown
and
.B folder-unreadable
(warnings); with
.BR \-\-check ,
also
.BR case-collision ,
.BR page-case-mismatch ,
.BR broken-link ,
.B link-case-mismatch
and
.B page-unreadable
(errors),
.B not-nfc
and
.B broken-fragment
(warnings); with
.BR "\-\-check external" ,
also
.B external-broken
(an error),
.BR external-blocked ,
.BR external-rate-limited ,
.B external-timeout
and
.B external-fragment
(warnings) and
.B external-moved
(a note); with
.BR "\-\-check orphans" ,
also
.B unreferenced-file
and
.B unreachable-page
(warnings); with
.BR "\-\-check content" ,
also
.B duplicate-id
and
.B mixed-content
(errors),
.BR img-alt-missing ,
.B empty-link
and
.B favicon-missing
(warnings),
.B insecure-link
and
.B folder-link-no-slash
(notes).
.RS
.TP
.B text
The lines described under OUTPUT.
.TP
.B jsonl
JSON Lines: one object per line of the run, in output order, with its
.B view
.RB ( report ,
.B listing
or
.BR checks ),
.B text
(the line as
.B text
prints it),
.B type
.RB ( page ,
.BR file ,
.B folder
or
.BR finding )
and
.B path
(its exact bytes).
A finding adds its
.B rule
and
.BR level ,
where it lies
.RB ( line
and
.BR column ;
for
.BR missing-page ,
.B checklist
and
.BR checklist_line ),
and
.BR tag ,
.BR count ,
.BR size ,
.BR entry ,
.BR href ,
.B target
and, for an external link,
.B url
(as written),
.B status
(the last one received),
.B reason
and
.B final_url
where they belong; then its
.B fingerprint
.RB ( also_fingerprint
for
.BR also_rule ),
.B \%\(dqsuppressed\(dq:true
when the ignore file ignores it, and with
.BR \%\-\-baseline ,
.B baseline
.RB ( \(dqnew\(dq
or
.BR \(dqunchanged\(dq ).
After a completed run with
.BR \%\-\-baseline ,
each finding of the baseline that is gone, of a rule the run checks, is an object of type
.B fixed
.RB ( view ,
.BR text ,
.BR rule ,
.BR level ,
.BR path ,
.BR fingerprint ).
A run that an I/O error ended ends with an object of type
.B error
and its
.BR message .
A string whose bytes are not UTF-8 has U+FFFD for each bad byte, and its exact bytes in base64 under
the same key with
.B _base64
added.
.TP
.B sarif
A SARIF 2.1.0 log with a result for each finding, at its file and line; relative paths are relative to the
base
.BR CWD .
.TP
.B junit
JUnit XML: the suite
.BR report ,
a test case for each check-list line that fails once for each finding of its page; the suite
.BR listing ,
a test case for each listed entry with a finding; with
.BR \%\-\-check ,
the suite
.BR checks ,
a test case for each of its findings, which a note passes.
An I/O error that ended the run is an
.BR error .
.TP
.B github
GitHub Actions workflow commands: an annotation for each of the first ten findings of each level
(a note's is a
.BR ::notice ),
then a notice with the count of each rule; with
.B GITHUB_STEP_SUMMARY
set, a table of every finding is appended to the file it names.
.TP
.B codequality
A GitLab Code Quality report (an error is
.BR major ,
a warning
.BR minor ,
a note
.BR info );
its fingerprints are those of
.B \%\-\-baseline
and stay the same from run to run.
.TP
.B html
A page for people, self-contained and without script: the outcome, the count of each rule,
the findings by page and rule with the source around their line (at most 1000 of each rule),
and the site's weight as a map of its folders with the 20 largest files.
Ignored and known findings are marked and can be hidden.
The time it gives is
.B SOURCE_DATE_EPOCH
when that is set.
.RE)roff",
     .Key = "format",
     .Setting = "Formats",
     .Set = AddFormat,
     .Clear = [](CommandLine& Given) { Given.Formats.clear(); },
     .Show = ShowFormats},
    {.Name = "print-config",
     .Kind = OptionKind::Action,
     .Group = OptionGroup::Output,
     .Help = "print the settings of the run as a tamrisk.toml and exit",
     .Manual = R"roff(Print the settings the run would use as a
.I tamrisk.toml
on standard output and exit with status 0; no
.I site_dir
is needed.
Each key that the configuration file or the command line sets is a line, the two merged; each
other option is a comment line with its default
.RB ( "# jobs = 8" ).
Paths are printed absolute.
Fed back with
.BR \%\-\-config ,
the file gives the same run.)roff"},
    {.Name = "help",
     .Kind = OptionKind::Action,
     .Group = OptionGroup::Output,
     .Help = "print this text",
     .Manual =
         R"roff(Print the usage and the option list on standard output and exit with status 0.)roff"},
    {.Name = "version",
     .Kind = OptionKind::Action,
     .Group = OptionGroup::Output,
     .Help = "print the version",
     .Manual = R"roff(Print the version on standard output and exit with status 0.)roff"},
    // Gate
    {.Name = "fail-on",
     .Kind = OptionKind::Value,
     .Group = OptionGroup::Gate,
     .ValueName = "LEVEL",
     .Completion = "error warning note never",
     .Help = "exit 1 for a counted finding at LEVEL or above: error, warning (the default), note "
             "or never",
     .Manual = R"roff(Exit with status 1 when a counted finding is at
.I level
or above:
.B error
(only the rules that are errors),
.B warning
(the default: every finding but a note),
.B note
(every finding) or
.B never
(status 1 is never given).
A finding counts unless the ignore file ignores it or the baseline holds it.)roff",
     .Key = "fail-on",
     .Setting = "FailOn",
     .Set = SetFailOn,
     .Show = ShowFailOn},
    {.Name = "ignore-file",
     .Kind = OptionKind::Value,
     .Group = OptionGroup::Gate,
     .ValueName = "FILE",
     .Type = ValueType::Path,
     .Help = "findings not to count, a line \"RULE PATTERN\" each (RULE or *); default "
             ".tamriskignore when it exists",
     .Manual = R"roff(Read the findings not to count from
.I file
(see THE IGNORE FILE) instead of
.I .tamriskignore
in the current folder, which is read only when it exists;
.B "\-\-ignore\-file /dev/null"
reads none.
An ignored finding is still printed by
.BR text ;
.B jsonl
marks it
.BR \%\(dqsuppressed\(dq:true ,
.B sarif
gives it a suppression of kind
.BR external ,
.B html
marks it
.BR (игнорируется) ,
and
.BR junit ,
.B github
and
.B codequality
leave it out.)roff",
     .Key = "ignore-file",
     .Setting = "IgnoreFile",
     .Set = SetFile<&CommandLine::IgnoreFile, IgnoreFileOption>,
     .Show = [](const RunSettings& Run,
                const std::string& Folder) { return Quoted(Absolute(Folder, Run.IgnoreFile)); }},
    {.Name = "baseline",
     .Kind = OptionKind::Value,
     .Group = OptionGroup::Gate,
     .ValueName = "FILE",
     .Type = ValueType::Path,
     .CompleteExtension = "jsonl",
     .Help = "count only the findings that the jsonl FILE of an earlier run does not hold",
     .Manual = R"roff(Take the findings of
.IR file ,
the
.B jsonl
of an earlier run, as known: a finding whose fingerprint is there is printed as before but not counted, and
.B jsonl
marks it
.BR \%\(dqbaseline\(dq:\(dqunchanged\(dq ,
a finding that is not there
.BR \(dqnew\(dq ;
.B sarif
gives each its
.BR \%baselineState ,
and
.B html
marks a known one
.BR (известна) .
The fingerprint hashes the rule, the path below the site, the tag, the link of a check's finding and the
finding's ordinal among equal ones, never its line, so editing a page elsewhere keeps its findings known.
A finding of the baseline that the completed run did not meet is written to
.B jsonl
as an object of type
.B fixed
and counted on standard error.
A finding of the baseline whose rule belongs to a
.B \%\-\-check
that the run does not make is neither known nor fixed but counted as not checked.
A baseline made with
.B \%\-\-report
or
.B \%\-\-listing
holds only that view.
Of each finding the baseline keeps only its fingerprints and what its
.B fixed
record prints.
A file that cannot be read ends the run before it begins, as an I/O error.
A usage error that names the file and the line: a line that is not an object of a
.B jsonl
run; a finding without its fingerprint (and
.B also_fingerprint
beside
.BR also_rule ),
whose
.B rule
or
.B also_rule
is no rule id, or whose
.BR view ,
.BR text ,
.BR level ,
.BR path ,
.BR also_level ,
.B text_base64
or
.B path_base64
is there and not a string; and the
.B error
object of a run that an I/O error ended, which is no whole run.
The baseline's lines are read as the ignore file's are (see THE IGNORE FILE).)roff",
     .Key = "baseline",
     .Setting = "BaselineFile",
     .Set = SetFile<&CommandLine::Baseline, BaselineOption>,
     .Show = [](const RunSettings& Run,
                const std::string& Folder) { return Quoted(Absolute(Folder, Run.BaselineFile)); }},
    // Performance
    {.Name = "jobs",
     .Kind = OptionKind::Value,
     .Group = OptionGroup::Performance,
     .ValueName = "N",
     .Type = ValueType::Number,
     .Completion = "1 2 4 8 $(nproc 2>/dev/null)", // a shell word list
     .Help = "look up and read on N threads (default: one per CPU); the output is the same for "
             "every N",
     .Manual = R"roff(Run on
.I n
threads (1 to 1024): pages are read and the site is listed by several at once, and with
.B \%\-\-check links
half of them parse the pages; no more are started, and fewer where the system allows no more.
The output is the same for every
.IR n ;
.B \%\-\-jobs\ 1
runs on the calling thread alone.
The default is one thread for each processor the program may run on.)roff",
     .Key = "jobs",
     .Setting = "Jobs, Audit.Jobs",
     .Set = SetJobs,
     .Show = [](const RunSettings& Run,
                const std::string&) { return std::to_string(Run.Jobs + Run.Audit.Jobs); }},
};

} // namespace

// The way to the table from outside, since the array itself is local to this file. The span refers
// to constant data with static storage, so it may be kept for as long as the program runs, and
// nothing can be changed through it. The documentation builder iterates over it and relies on the
// order of the records.
std::span<const OptionInfo> OptionTable() {
    return Table;
}

// Name is the bare option name, without the two dashes: "jobs" is found and "--jobs" is not. The
// comparison is exact, so an abbreviation or another case finds nothing. The negative form of a
// flag has no record, so "no-insecure" gives null and a caller has to take the "no-" off first;
// "no-config" is an option in its own right and is found as it stands.
const OptionInfo* FindOption(std::string_view Name) {
    // A linear scan is enough for a table of this size. Iterating by reference matters: the
    // address returned must be that of the record in Table, not of a copy that ends with the loop.
    for (const OptionInfo& Option : Table)
        if (Option.Name == Name)
            return &Option;
    // Null means that no record has the name, so callers test the result before they use it.
    return nullptr;
}

// Finds the record that reads a configuration key. A key shared by several switches yields the
// first record in the table: "view" gives that of --report. This works because --listing has the
// same Set and Show, but SwitchValue and Name of the result belong to --report and say nothing
// about the value in the file.
const OptionInfo* FindOptionByKey(std::string_view Key) {
    // The test for an empty Key is needed because options such as --config and --help have none.
    // Without it, looking up "" would match the first of those records and hand back one that has
    // no Set function.
    for (const OptionInfo& Option : Table)
        if (!Key.empty() && Option.Key == Key)
            return &Option;
    // Also the answer for an empty key.
    return nullptr;
}

// Returns the candidate closest to Wrong, or an empty view when none is close enough to be worth
// suggesting. The view points into the caller's candidate, so that text has to outlive the result.
// The limit at the end grows with the mistyped name: 4 bytes allow a distance of 1, 7 bytes allow
// 2 and 9 bytes allow 3, while names of 1 or 2 bytes, for which the division gives 0, still allow
// 1.
std::string_view NearestName(std::string_view Wrong, std::span<const std::string_view> Candidates) {
    // Optimal string alignment distance: insertions, deletions, changes and swaps of neighbours.
    const auto Distance = [](std::string_view A, std::string_view B) {
        std::vector<std::vector<std::size_t>> D(A.size() + 1,
                                                std::vector<std::size_t>(B.size() + 1));
        for (std::size_t I = 0; I <= A.size(); ++I)
            D[I][0] = I;
        // From an empty A, all J bytes have to be inserted. Row 0 and column 0 must be filled
        // before the loops below, which read them as neighbours.
        for (std::size_t J = 0; J <= B.size(); ++J)
            D[0][J] = J;
        // Row by row and left to right, so the cells above, to the left and on the diagonal are
        // final when a cell is worked out. Both indices start at 1 and the byte that belongs to a
        // cell is at the index less one.
        for (std::size_t I = 1; I <= A.size(); ++I)
            for (std::size_t J = 1; J <= B.size(); ++J) {
                // Equal bytes cost nothing on the diagonal step; different ones count as one
                // change.
                const std::size_t Change = A[I - 1] == B[J - 1] ? 0 : 1;
                // The three ways to reach the cell, in order: delete a byte of A, insert a byte of
                // B, or keep or change the current byte. The cheapest wins.
                D[I][J] = std::min({D[I - 1][J] + 1, D[I][J - 1] + 1, D[I - 1][J - 1] + Change});
                if (I > 1 && J > 1 && A[I - 1] == B[J - 2] && A[I - 2] == B[J - 1])
                    D[I][J] = std::min(D[I][J], D[I - 2][J - 2] + 1);
            }
        // The last cell covers both names in full. Two empty names give D[0][0], which is 0.
        return D[A.size()][B.size()];
    };
    // An empty Best means that no candidate has been taken yet, so the candidates are expected to
    // be non-empty names. With no candidates at all it stays empty, and so does the result.
    std::string_view Best;
    // Has no meaning until Best is set; the test in the loop looks at Best first for that reason.
    std::size_t BestDistance = 0;
    for (const std::string_view Candidate : Candidates) {
        const std::size_t Found = Distance(Wrong, Candidate);
        // The first candidate is taken at any distance, however far off, and only the limit after
        // the loop decides whether it is good enough. The comparison is strict, so among equally
        // close candidates the earliest stays: the order the caller passes them in settles a tie.
        if (Best.empty() || Found < BestDistance) {
            Best = Candidate;
            // Stored together with Best, as the limit below has to judge the distance of the very
            // candidate that is returned.
            BestDistance = Found;
        }
    }
    // A third of the name may be wrong, and at least one byte.
    return !Best.empty() && BestDistance <= std::max<std::size_t>(1, Wrong.size() / 3)
               ? Best
               : std::string_view();
}

// Gives the heading for a group; ManualOptions puts it after .SS to open the group's section. The
// views refer to string literals, so they stay valid for the whole run.
std::string_view GroupTitle(OptionGroup Group) {
    // There is no default branch, which lets a compiler with switch warnings on point out a group
    // that was added to the enumeration without a title here.
    switch (Group) {
    case OptionGroup::Input:
        return "Input";
    case OptionGroup::Checks:
        return "Checks";
    // The one title that differs from its enumerator, being two words for the reader.
    case OptionGroup::ExternalLinks:
        return "External links";
    case OptionGroup::Output:
        return "Output";
    case OptionGroup::Gate:
        return "Gate";
    case OptionGroup::Performance:
        return "Performance";
    }
    // Reached only by a value that none of the cases names. Without this return, control would run
    // off the end of a function that has to give a value, which is undefined behaviour; an empty
    // title is the defined answer instead.
    return {};
}

} // namespace tamrisk
