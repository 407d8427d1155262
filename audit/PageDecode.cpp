/*
 * Finds out which encoding a page is in and turns its bytes into UTF-8. SniffEncoding looks at the
 * first bytes, for a byte order mark and then for a declaration in the markup, and its
 * PageEncoding is what a PageDecoder is built from. The page then goes through Text or Decode
 * piece by piece, in order, with Last set on the final piece. A character cut between two pieces
 * waits in the decoder's own state, so one decoder serves one page at a time. UTF-8 and UTF-16 are
 * decoded here and the other encodings by iconv; malformed input becomes U+FFFD and does not stop
 * the decoding.
 */
#include "audit/PageDecode.h"

#include "audit/AsciiCase.h"
#include "rtl/IoError.h"
#include "rtl/UniqueFd.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <iconv.h>
#include <mutex>
#include <new>
#include <optional>

namespace tamrisk {

namespace {

// U+FFFD, the replacement character, as its three UTF-8 bytes.
constexpr std::string_view Replacement = "\xef\xbf\xbd";

// The encodings a page may declare and the labels that name them, as browsers know them. UTF-16
// declared in the page itself means UTF-8: the page could not have been read to find it otherwise.
struct KnownEncoding {
    PageEncoding::Kind What;
    // The name given to iconv_open; null for the UTF-8 row, which needs no converter.
    const char* Converter;
    std::string_view Labels; // each followed by a space
};

// The labels are in lower case because EncodingOfLabel lower-cases what it looks up and then
// compares exactly. A row's converter can differ from the label a page used: "iso-8859-1" and
// "ascii" both lead to CP1252.
constexpr std::array Encodings{
    KnownEncoding{PageEncoding::Kind::Utf8, nullptr,
                  "unicode-1-1-utf-8 unicode11utf8 unicode20utf8 utf-8 utf8 x-unicode20utf8 "
                  "unicodefffe utf-16be csunicode iso-10646-ucs-2 ucs-2 unicode unicodefeff "
                  "utf-16 utf-16le "},
    KnownEncoding{PageEncoding::Kind::Other, "IBM866", "866 cp866 csibm866 ibm866 "},
    KnownEncoding{PageEncoding::Kind::Other, "ISO-8859-2",
                  "csisolatin2 iso-8859-2 iso-ir-101 iso8859-2 iso88592 iso_8859-2 "
                  "iso_8859-2:1987 l2 latin2 "},
    KnownEncoding{PageEncoding::Kind::Other, "ISO-8859-3",
                  "csisolatin3 iso-8859-3 iso-ir-109 iso8859-3 iso88593 iso_8859-3 "
                  "iso_8859-3:1988 l3 latin3 "},
    KnownEncoding{PageEncoding::Kind::Other, "ISO-8859-4",
                  "csisolatin4 iso-8859-4 iso-ir-110 iso8859-4 iso88594 iso_8859-4 "
                  "iso_8859-4:1988 l4 latin4 "},
    KnownEncoding{PageEncoding::Kind::Other, "ISO-8859-5",
                  "csisolatincyrillic cyrillic iso-8859-5 iso-ir-144 iso8859-5 iso88595 "
                  "iso_8859-5 iso_8859-5:1988 "},
    KnownEncoding{PageEncoding::Kind::Other, "ISO-8859-6",
                  "arabic asmo-708 csiso88596e csiso88596i csisolatinarabic ecma-114 iso-8859-6 "
                  "iso-8859-6-e iso-8859-6-i iso-ir-127 iso8859-6 iso88596 iso_8859-6 "
                  "iso_8859-6:1987 "},
    KnownEncoding{PageEncoding::Kind::Other, "ISO-8859-7",
                  "csisolatingreek ecma-118 elot_928 greek greek8 iso-8859-7 iso-ir-126 "
                  "iso8859-7 iso88597 iso_8859-7 iso_8859-7:1987 sun_eu_greek "},
    KnownEncoding{PageEncoding::Kind::Other, "ISO-8859-8",
                  "csiso88598e csisolatinhebrew hebrew iso-8859-8 iso-8859-8-e iso-ir-138 "
                  "iso8859-8 iso88598 iso_8859-8 iso_8859-8:1988 visual csiso88598i "
                  "iso-8859-8-i logical "},
    KnownEncoding{PageEncoding::Kind::Other, "ISO-8859-10",
                  "csisolatin6 iso-8859-10 iso-ir-157 iso8859-10 iso885910 l6 latin6 "},
    KnownEncoding{PageEncoding::Kind::Other, "ISO-8859-13", "iso-8859-13 iso8859-13 iso885913 "},
    KnownEncoding{PageEncoding::Kind::Other, "ISO-8859-14", "iso-8859-14 iso8859-14 iso885914 "},
    KnownEncoding{PageEncoding::Kind::Other, "ISO-8859-15",
                  "csisolatin9 iso-8859-15 iso8859-15 iso885915 iso_8859-15 l9 "},
    KnownEncoding{PageEncoding::Kind::Other, "ISO-8859-16", "iso-8859-16 "},
    KnownEncoding{PageEncoding::Kind::Other, "KOI8-R", "cskoi8r koi koi8 koi8-r koi8_r "},
    KnownEncoding{PageEncoding::Kind::Other, "KOI8-U", "koi8-ru koi8-u "},
    KnownEncoding{PageEncoding::Kind::Other, "MACINTOSH", "csmacintosh mac macintosh x-mac-roman "},
    KnownEncoding{PageEncoding::Kind::Other, "MAC-CYRILLIC", "x-mac-cyrillic x-mac-ukrainian "},
    KnownEncoding{PageEncoding::Kind::Other, "CP874",
                  "dos-874 iso-8859-11 iso8859-11 iso885911 tis-620 windows-874 "},
    KnownEncoding{PageEncoding::Kind::Other, "CP1250", "cp1250 windows-1250 x-cp1250 "},
    KnownEncoding{PageEncoding::Kind::Other, "CP1251", "cp1251 windows-1251 x-cp1251 "},
    // Latin-1 and ASCII as browsers read them; x-user-defined too, when a page declares it.
    KnownEncoding{PageEncoding::Kind::Other, "CP1252",
                  "ansi_x3.4-1968 ascii cp1252 cp819 csisolatin1 ibm819 iso-8859-1 iso-ir-100 "
                  "iso8859-1 iso88591 iso_8859-1 iso_8859-1:1987 l1 latin1 us-ascii "
                  "windows-1252 x-cp1252 x-user-defined "},
    KnownEncoding{PageEncoding::Kind::Other, "CP1253", "cp1253 windows-1253 x-cp1253 "},
    KnownEncoding{PageEncoding::Kind::Other, "CP1254",
                  "cp1254 csisolatin5 iso-8859-9 iso-ir-148 iso8859-9 iso88599 iso_8859-9 "
                  "iso_8859-9:1989 l5 latin5 windows-1254 x-cp1254 "},
    KnownEncoding{PageEncoding::Kind::Other, "CP1255", "cp1255 windows-1255 x-cp1255 "},
    KnownEncoding{PageEncoding::Kind::Other, "CP1256", "cp1256 windows-1256 x-cp1256 "},
    KnownEncoding{PageEncoding::Kind::Other, "CP1257", "cp1257 windows-1257 x-cp1257 "},
    KnownEncoding{PageEncoding::Kind::Other, "CP1258", "cp1258 windows-1258 x-cp1258 "},
    KnownEncoding{PageEncoding::Kind::Other, "GB18030",
                  "chinese csgb2312 csiso58gb231280 gb2312 gb_2312 gb_2312-80 gbk iso-ir-58 "
                  "x-gbk gb18030 "},
    KnownEncoding{PageEncoding::Kind::Other, "BIG5-HKSCS",
                  "big5 big5-hkscs cn-big5 csbig5 x-x-big5 "},
    KnownEncoding{PageEncoding::Kind::Other, "EUC-JP", "cseucpkdfmtjapanese euc-jp x-euc-jp "},
    KnownEncoding{PageEncoding::Kind::Other, "ISO-2022-JP", "csiso2022jp iso-2022-jp "},
    KnownEncoding{PageEncoding::Kind::Other, "CP932",
                  "csshiftjis ms932 ms_kanji shift-jis shift_jis sjis windows-31j x-sjis "},
    KnownEncoding{PageEncoding::Kind::Other, "CP949",
                  "cseuckr csksc56011987 euc-kr iso-ir-149 korean ks_c_5601-1987 "
                  "ks_c_5601-1989 ksc5601 ksc_5601 windows-949 "},
};

// The five characters HTML counts as white space. Vertical tab is not among them, and unlike
// isspace the answer does not depend on the locale.
bool IsSpace(char C) {
    return C == '\t' || C == '\n' || C == '\f' || C == '\r' || C == ' ';
}

bool IsLetter(char C) {
    return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z');
}

// The encoding a label names (<meta charset="..."> and the like), or none.
std::optional<PageEncoding> EncodingOfLabel(std::string_view Label) {
    while (!Label.empty() && IsSpace(Label.front()))
        Label.remove_prefix(1);
    while (!Label.empty() && IsSpace(Label.back()))
        Label.remove_suffix(1);
    if (Label.empty())
        return std::nullopt;
    // Labels match whatever their case, so " KOI8-R " is trimmed and looked up as "koi8-r".
    std::string Key;
    for (const char C : Label)
        Key.push_back(AsciiLower(C));
    for (const KnownEncoding& Known : Encodings)
        for (std::string_view Labels = Known.Labels; !Labels.empty();) {
            // The label is compared whole, up to its space, so "iso-8859-1" cannot match the
            // beginning of "iso-8859-15".
            const std::size_t Space = Labels.find(' ');
            if (Labels.substr(0, Space) == Key)
                return PageEncoding{Known.What, Known.Converter, 0};
            // Relies on the space that ends the last label too. Without it Space would be npos,
            // Space + 1 would wrap to 0 and the loop would not end.
            Labels.remove_prefix(Space + 1);
        }
    return std::nullopt;
}

// The encoding named in a Content-Type value: "text/html; charset=koi8-r".
std::optional<PageEncoding> EncodingOfContent(std::string_view Content) {
    std::size_t At = 0;
    for (;;) {
        std::size_t Found = std::string_view::npos;
        // For "text/html; charset=koi8-r" the word is found at 11, the "=" stands at 18 and the
        // label runs from 19 to the end.
        for (std::size_t I = At; I + 7 <= Content.size(); ++I)
            if (StartsWithNoCase(Content.substr(I), "charset")) {
                Found = I;
                break;
            }
        if (Found == std::string_view::npos)
            return std::nullopt;
        At = Found + 7;
        while (At < Content.size() && IsSpace(Content[At]))
            ++At;
        // The word without "=" after it is not a declaration. The search goes on from here, behind
        // the word, so each round makes progress.
        if (At == Content.size() || Content[At] != '=')
            continue;
        ++At;
        while (At < Content.size() && IsSpace(Content[At]))
            ++At;
        if (At == Content.size())
            return std::nullopt;
        std::string_view Label;
        if (Content[At] == '"' || Content[At] == '\'') {
            // A quoted label ends at the same kind of quote that opened it; one left open declares
            // nothing.
            const std::size_t Close = Content.find(Content[At], At + 1);
            if (Close == std::string_view::npos)
                return std::nullopt;
            Label = Content.substr(At + 1, Close - At - 1);
        } else {
            std::size_t End = At;
            while (End < Content.size() && !IsSpace(Content[End]) && Content[End] != ';')
                ++End;
            Label = Content.substr(At, End - At);
        }
        // The first "charset=" with a value decides: if its label is unknown the answer is none,
        // even if another one follows.
        return EncodingOfLabel(Label);
    }
}

// The HTML standard's prescan of a page's first bytes for a declared encoding.
class Prescan {
public:
    explicit Prescan(std::string_view Start) : Bytes(Start) {}

    // Walks the bytes one construct at a time: each branch recognises what begins at At and moves
    // At behind it. The order of the tests matters, since "<!--" also begins with "<!" and a
    // <meta> is also a tag that starts with a letter.
    std::optional<PageEncoding> Run() {
        while (At < Bytes.size()) {
            const std::string_view Rest = Bytes.substr(At);
            if (Rest.starts_with("<!--")) {
                // The search starts at the comment's own dashes, so "<!-->" is a whole comment:
                // "-->" is found at offset 2 and the scan resumes at 5.
                const std::size_t End = Bytes.find("-->", At + 2);
                if (End == std::string_view::npos)
                    return std::nullopt;
                At = End + 3;
            } else if (StartsWithNoCase(Rest, "<meta") && Rest.size() > 5 &&
                       (IsSpace(Rest[5]) || Rest[5] == '/')) {
                // Steps over "<meta" and the space or slash behind it, to where the attributes
                // begin. If Meta finds nothing, the scan simply continues from where it stopped.
                At += 6;
                if (const std::optional<PageEncoding> Found = Meta())
                    return Found;
            } else if (Rest.size() > 2 && Rest[0] == '<' &&
                       (IsLetter(Rest[1]) || (Rest[1] == '/' && IsLetter(Rest[2])))) {
                while (At < Bytes.size() && !IsSpace(Bytes[At]) && Bytes[At] != '>')
                    ++At;
                // The attributes of other tags are read only to be passed over. A ">" or a "<meta"
                // inside a quoted value would otherwise be taken for markup.
                std::string Name, Value;
                while (Attribute(Name, Value)) {
                }
                // Attribute stops on the ">" without consuming it. If the bytes ended instead,
                // this moves At one past the end, which the loop condition tolerates.
                ++At;
            } else if (Rest.starts_with("<!") || Rest.starts_with("</") || Rest.starts_with("<?")) {
                const std::size_t End = Bytes.find('>', At);
                if (End == std::string_view::npos)
                    return std::nullopt;
                At = End + 1;
            } else {
                ++At;
            }
        }
        return std::nullopt;
    }

private:
    // The attributes of a <meta> the prescan has entered; what they declare, if anything.
    std::optional<PageEncoding> Meta() {
        // Seen is indexed by Which, and only the first attribute of each name counts. NeedPragma
        // says that the encoding came from content, which is valid only beside
        // http-equiv="content-type"; the two may come in either order.
        bool Pragma = false, NeedPragma = false, Seen[3] = {};
        std::optional<PageEncoding> Charset;
        bool CharsetSet = false;
        std::string Name, Value;
        while (Attribute(Name, Value)) {
            const int Which = Name == "http-equiv" ? 0
                              : Name == "content"  ? 1
                              : Name == "charset"  ? 2
                                                   : -1;
            if (Which < 0 || Seen[Which])
                continue;
            Seen[Which] = true;
            // A plain comparison is enough, as Attribute has lower-cased the value.
            if (Which == 0 && Value == "content-type") {
                Pragma = true;
            } else if (Which == 1 && !CharsetSet) {
                if (std::optional<PageEncoding> Found = EncodingOfContent(Value)) {
                    Charset = Found;
                    CharsetSet = true;
                    NeedPragma = true;
                }
            } else if (Which == 2) {
                // charset overrides content in whichever order they come. An unknown label still
                // sets CharsetSet, so with charset="bogus" a content="text/html; charset=koi8-r"
                // behind it is ignored and the tag declares nothing.
                Charset = EncodingOfLabel(Value);
                CharsetSet = true;
                NeedPragma = false;
            }
        }
        // Attribute returns false both at ">" and when the bytes run out; At tells the two apart.
        if (At >= Bytes.size() || !CharsetSet || (NeedPragma && !Pragma) || !Charset)
            return std::nullopt; // the first bytes ended inside the tag, or it declares nothing
        return Charset;
    }

    // The next attribute of a tag into Name and Value (lower-cased); false at its end.
    bool Attribute(std::string& Name, std::string& Value) {
        Name.clear();
        Value.clear();
        while (At < Bytes.size() && (IsSpace(Bytes[At]) || Bytes[At] == '/'))
            ++At;
        // The ">" is left in place for the caller to step over.
        if (At >= Bytes.size() || Bytes[At] == '>')
            return false;
        for (;; ++At) {
            // A name cut by the end of the bytes is not reported as an attribute, though Name may
            // hold part of it.
            if (At >= Bytes.size())
                return false;
            const char C = Bytes[At];
            // A "=" with no name before it is taken as the first character of the name.
            if (C == '=' && !Name.empty()) {
                ++At;
                return Quoted(Value);
            }
            if (IsSpace(C))
                break;
            // An attribute without a value, as in <input disabled>. The character that ended the
            // name stays for the next call, which skips "/" and stops at ">".
            if (C == '/' || C == '>')
                return true;
            Name.push_back(AsciiLower(C));
        }
        while (At < Bytes.size() && IsSpace(Bytes[At]))
            ++At;
        if (At >= Bytes.size())
            return false;
        // The white space was followed by something other than "=", so this attribute has no value
        // and At is already at the next one or at the tag's end.
        if (Bytes[At] != '=')
            return true;
        ++At;
        return Quoted(Value);
    }

    // Reads the value behind "=", quoted or bare, in lower case. False means the bytes ended
    // before the value did, which also ends the caller's loop over the attributes.
    bool Quoted(std::string& Value) {
        while (At < Bytes.size() && IsSpace(Bytes[At]))
            ++At;
        if (At >= Bytes.size())
            return false;
        if (Bytes[At] == '"' || Bytes[At] == '\'') {
            const char Quote = Bytes[At];
            for (++At; At < Bytes.size(); ++At) {
                if (Bytes[At] == Quote) {
                    ++At;
                    return true;
                }
                Value.push_back(AsciiLower(Bytes[At]));
            }
            return false;
        }
        // Nothing between "=" and ">": an empty value, and the tag's end is left for the next
        // call.
        if (Bytes[At] == '>')
            return true;
        for (; At < Bytes.size(); ++At) {
            if (IsSpace(Bytes[At]) || Bytes[At] == '>')
                return true;
            Value.push_back(AsciiLower(Bytes[At]));
        }
        return false;
    }

    // A view of the caller's bytes, which must outlive the scan.
    std::string_view Bytes;
    // The one cursor shared by Run, Meta, Attribute and Quoted; it only moves forward.
    std::size_t At = 0;
};

// iconv_open's failure is (iconv_t)-1.
bool IsOpen(iconv_t Converter) {
    return reinterpret_cast<std::intptr_t>(Converter) != -1;
}

} // namespace

// Appends Point in UTF-8, six bits to each continuation byte: U+20AC becomes e2 82 ac. Surrogates
// and values above U+10FFFF are not checked for, so the caller must have ruled them out.
void AppendCodePoint(std::string& Out, char32_t Point) {
    if (Point < 0x80) {
        Out.push_back(static_cast<char>(Point));
    } else if (Point < 0x800) {
        Out.push_back(static_cast<char>(0xc0 | (Point >> 6)));
        Out.push_back(static_cast<char>(0x80 | (Point & 0x3f)));
    } else if (Point < 0x10000) {
        Out.push_back(static_cast<char>(0xe0 | (Point >> 12)));
        Out.push_back(static_cast<char>(0x80 | ((Point >> 6) & 0x3f)));
        Out.push_back(static_cast<char>(0x80 | (Point & 0x3f)));
    } else {
        Out.push_back(static_cast<char>(0xf0 | (Point >> 18)));
        Out.push_back(static_cast<char>(0x80 | ((Point >> 12) & 0x3f)));
        Out.push_back(static_cast<char>(0x80 | ((Point >> 6) & 0x3f)));
        Out.push_back(static_cast<char>(0x80 | (Point & 0x3f)));
    }
}

// A byte order mark wins over anything the page declares. The number in the result is the mark's
// length, 3 or 2 bytes, and 0 when the encoding was found by its label.
PageEncoding SniffEncoding(std::string_view Start) {
    if (Start.starts_with("\xef\xbb\xbf"))
        return {PageEncoding::Kind::Utf8, nullptr, 3};
    if (Start.starts_with("\xfe\xff"))
        return {PageEncoding::Kind::Utf16Be, nullptr, 2};
    if (Start.starts_with("\xff\xfe"))
        return {PageEncoding::Kind::Utf16Le, nullptr, 2};
    // Only the first SniffBytes are scanned, so a declaration beyond them has no effect; without
    // one the default PageEncoding is used.
    return Prescan(Start.substr(0, SniffBytes)).Run().value_or(PageEncoding{});
}

// Opens and closes one converter, so that what iconv sets up on its first use is done by the time
// this returns. Only the first call does the work, and a failure to open is ignored here.
void PrepareConverters() noexcept {
    static std::once_flag Once;
    std::call_once(Once, [] {
        const iconv_t Any = ::iconv_open("UTF-8", "CP1252");
        if (IsOpen(Any))
            ::iconv_close(Any);
    });
}

PageDecoder::PageDecoder(const PageEncoding& Encoding) : What(Encoding.What) {
    // UTF-8 and UTF-16 are decoded without iconv and open nothing.
    if (What != PageEncoding::Kind::Other)
        return;
    iconv_t Opened = ::iconv_open("UTF-8", Encoding.Converter);
    if (!IsOpen(Opened)) {
        if (errno == ENOMEM)
            throw std::bad_alloc();
        // A converter that could not be loaded for want of a descriptor says only EINVAL. The page
        // is never read as another encoding instead: the findings would depend on the limit.
        int Error = errno;
        if (Error != EMFILE && Error != ENFILE) {
            // Opening "/" tests whether a descriptor can be had at all. If not, its errno is the
            // real cause and replaces iconv's vague one.
            if (UniqueFd Probe(::open("/", O_PATH | O_CLOEXEC)); !Probe) {
                Error = errno;
            } else {
                // The probe gives its descriptor up before the retry, which may need that very
                // one.
                Probe.Reset();
                Opened = ::iconv_open("UTF-8", Encoding.Converter); // a descriptor was free again
                Error = errno;
            }
        }
        if (!IsOpen(Opened))
            RaiseIoError(Error);
    }
    // Stored only once it is open, so the destructor can go by null alone and need not know
    // iconv's -1.
    Converter = Opened;
}

PageDecoder::~PageDecoder() {
    if (Converter != nullptr)
        ::iconv_close(static_cast<iconv_t>(Converter));
}

// Appends the decoded piece to Out, which is not cleared. Unless Last is set, a sequence cut at
// the end of the piece is kept in Carry or HighSurrogate for the next call.
void PageDecoder::Decode(std::string_view Bytes, bool Last, std::string& Out) {
    std::string Joined;
    // What the previous piece left over goes in front of this one. Joined must live until the end
    // of the call because Bytes then points into it, and Carry is emptied first because the
    // decoders may fill it again.
    if (!Carry.empty()) {
        Joined.reserve(Carry.size() + Bytes.size());
        Joined.append(Carry).append(Bytes);
        Carry.clear();
        Bytes = Joined;
    }
    switch (What) {
    case PageEncoding::Kind::Utf8:
        DecodeUtf8(Bytes, Last, Out);
        break;
    case PageEncoding::Kind::Utf16Le:
    case PageEncoding::Kind::Utf16Be:
        DecodeUtf16(Bytes, Last, Out);
        break;
    case PageEncoding::Kind::Other:
        DecodeOther(Bytes, Last, Out);
        break;
    }
}

namespace {

// What follows a UTF-8 lead byte: how many continuation bytes, and the range of the first (the
// rest are 0x80-0xbf). None for a byte that leads nothing.
struct Sequence {
    int Need;
    unsigned Low, High;
};

Sequence SequenceOf(unsigned char Lead) {
    // 0xc0 and 0xc1 are left out: they could only begin overlong forms of ASCII.
    if (Lead >= 0xc2 && Lead <= 0xdf)
        return {1, 0x80, 0xbf};
    // After 0xe0 a byte below 0xa0 would be an overlong form, and after 0xed one above 0x9f would
    // be a surrogate.
    if (Lead >= 0xe0 && Lead <= 0xef)
        return {2, Lead == 0xe0 ? 0xa0u : 0x80u, Lead == 0xed ? 0x9fu : 0xbfu};
    // After 0xf0 a byte below 0x90 would be overlong; after 0xf4 one above 0x8f would pass
    // U+10FFFF, as would any lead above 0xf4.
    if (Lead >= 0xf0 && Lead <= 0xf4)
        return {3, Lead == 0xf0 ? 0x90u : 0x80u, Lead == 0xf4 ? 0x8fu : 0xbfu};
    return {0, 0, 0};
}

// Whether Bytes is UTF-8 with no sequence malformed or cut; ASCII eight bytes at a time.
bool IsWholeUtf8(std::string_view Bytes) {
    std::size_t At = 0;
    const std::size_t End = Bytes.size();
    while (At < End) {
        if (End - At >= 8) {
            std::uint64_t Word;
            // memcpy because the address need not be aligned for a 64-bit read. The mask then
            // tests the top bit of all eight bytes at once, in either byte order.
            std::memcpy(&Word, Bytes.data() + At, sizeof Word);
            if ((Word & 0x8080808080808080u) == 0) {
                At += 8;
                continue;
            }
        }
        const auto Lead = static_cast<unsigned char>(Bytes[At]);
        if (Lead < 0x80) {
            ++At;
            continue;
        }
        auto [Need, Low, High] = SequenceOf(Lead);
        if (Need == 0)
            return false;
        // The lead and its Need bytes must all be there: e2 82 at the end leaves 2 bytes where 3
        // are needed.
        if (End - At <= static_cast<std::size_t>(Need))
            return false;
        for (int Got = 1; Got <= Need; ++Got) {
            const auto Byte = static_cast<unsigned char>(Bytes[At + static_cast<std::size_t>(Got)]);
            if (Byte < Low || Byte > High)
                return false;
            // Only the first continuation byte has a narrowed range.
            Low = 0x80;
            High = 0xbf;
        }
        At += static_cast<std::size_t>(Need) + 1;
    }
    return true;
}

} // namespace

// Returns Bytes itself, uncopied, when it is whole UTF-8 and nothing is carried over; otherwise
// the text decoded into Scratch. The result is therefore valid only as long as both buffers stay
// unchanged. Pieces must still come in order, as the slow path may leave a carry.
std::string_view PageDecoder::Text(std::string_view Bytes, bool Last, std::string& Scratch) {
    if (What == PageEncoding::Kind::Utf8 && Carry.empty() && IsWholeUtf8(Bytes))
        return Bytes;
    Scratch.clear();
    Decode(Bytes, Last, Scratch);
    return Scratch;
}

void PageDecoder::DecodeUtf8(std::string_view Bytes, bool Last, std::string& Out) {
    // Well-formed sequences pass as they are; each maximal ill-formed part is one U+FFFD.
    std::size_t At = 0;
    const std::size_t End = Bytes.size();
    while (At < End) {
        const auto Lead = static_cast<unsigned char>(Bytes[At]);
        if (Lead < 0x80) {
            // A run of ASCII is appended in one go rather than byte by byte.
            std::size_t Run = At + 1;
            while (Run < End && static_cast<unsigned char>(Bytes[Run]) < 0x80)
                ++Run;
            Out.append(Bytes.substr(At, Run - At));
            At = Run;
            continue;
        }
        auto [Need, Low, High] = SequenceOf(Lead);
        if (Need == 0) {
            Out.append(Replacement);
            ++At;
            continue;
        }
        std::size_t Next = At + 1;
        int Got = 0;
        for (; Got < Need; ++Got, ++Next) {
            // The piece ended inside a sequence that is well-formed so far. At the end of the page
            // that is one U+FFFD; otherwise its bytes, three at most, wait for the next piece.
            if (Next == End) {
                if (Last)
                    Out.append(Replacement);
                else
                    Carry.assign(Bytes.substr(At));
                return;
            }
            const auto Byte = static_cast<unsigned char>(Bytes[Next]);
            if (Byte < Low || Byte > High)
                break;
            Low = 0x80;
            High = 0xbf;
        }
        if (Got == Need)
            Out.append(Bytes.substr(At, Next - At));
        else
            Out.append(Replacement); // the byte that broke the sequence starts anew
        // Next is behind the sequence or on the byte that broke it: e2 82 41 gives one U+FFFD and
        // then "A".
        At = Next;
    }
}

void PageDecoder::DecodeUtf16(std::string_view Bytes, bool Last, std::string& Out) {
    const bool Little = What == PageEncoding::Kind::Utf16Le;
    std::size_t At = 0;
    for (; At + 1 < Bytes.size(); At += 2) {
        const auto First = static_cast<unsigned char>(Bytes[At]);
        const auto Second = static_cast<unsigned char>(Bytes[At + 1]);
        const auto Unit =
            static_cast<char32_t>(Little ? (Second << 8 | First) : (First << 8 | Second));
        // A high surrogate waits in the member, not in a local, so its low half may come with the
        // next piece.
        if (HighSurrogate != 0) {
            if (Unit >= 0xdc00 && Unit <= 0xdfff) {
                // Each half gives ten bits: d83d de00 is 0x10000 + 0xf400 + 0x200, or U+1F600.
                AppendCodePoint(Out, 0x10000 + ((HighSurrogate - 0xd800) << 10) + (Unit - 0xdc00));
                HighSurrogate = 0;
                continue;
            }
            // The waiting half found no partner. It becomes U+FFFD, and the current unit is then
            // treated in its own right below.
            Out.append(Replacement);
            HighSurrogate = 0;
        }
        if (Unit >= 0xd800 && Unit <= 0xdbff)
            HighSurrogate = Unit;
        else if (Unit >= 0xdc00 && Unit <= 0xdfff)
            Out.append(Replacement);
        else
            AppendCodePoint(Out, Unit);
    }
    if (!Last) {
        // Either empty or the single odd byte that is half a unit.
        Carry.assign(Bytes.substr(At));
        return;
    }
    // An odd byte and an unpaired high surrogate at the end of the page together give just one
    // U+FFFD.
    if (At < Bytes.size() || HighSurrogate != 0)
        Out.append(Replacement);
    HighSurrogate = 0;
}

void PageDecoder::DecodeOther(std::string_view Bytes, bool Last, std::string& Out) {
    const auto Handle = static_cast<iconv_t>(Converter);
    // iconv's signature wants a non-const pointer, but it only reads the input.
    char* In = const_cast<char*>(Bytes.data());
    std::size_t InLeft = Bytes.size();
    while (InLeft > 0) {
        const std::size_t Before = Out.size();
        // Out is enlarged for iconv to write straight into it and cut back below to what was
        // written.
        Out.resize(Before + 4 * InLeft + 16);
        char* Put = Out.data() + Before;
        std::size_t Room = Out.size() - Before;
        const std::size_t Done = ::iconv(Handle, &In, &InLeft, &Put, &Room);
        // Saved at once, before the resize or another call can change errno.
        const int Error = errno;
        Out.resize(static_cast<std::size_t>(Put - Out.data()));
        if (Done != static_cast<std::size_t>(-1))
            break;
        // The output was full. iconv has advanced In and InLeft past what it converted, so the
        // next round continues there with fresh room.
        if (Error == E2BIG)
            continue;
        if (Error == EINVAL && !Last) {
            Carry.assign(In, InLeft); // a sequence the piece cut
            break;
        }
        // One U+FFFD stands for an ill-formed byte, or for the whole of a sequence cut by the end
        // of the page.
        Out.append(Replacement);
        if (Error == EINVAL)
            break;
        ++In; // an ill-formed byte
        --InLeft;
    }
    if (Last) {
        // A converter may hold back a character that the next one could combine with. Calling
        // iconv without input makes it write that out and return to its initial state; without
        // this the page's last character could be lost.
        char Flushed[16];
        char* Put = Flushed;
        std::size_t Room = sizeof Flushed;
        ::iconv(Handle, nullptr, nullptr, &Put, &Room);
        Out.append(Flushed, static_cast<std::size_t>(Put - Flushed));
    }
}

} // namespace tamrisk
