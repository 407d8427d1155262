#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tamrisk {

// How a page's bytes become text, decided as a browser decides for a local file: a byte-order
// mark, else the first <meta charset> or http-equiv Content-Type among the first SniffBytes bytes
// whose label names an encoding, else UTF-8.
struct PageEncoding {
    enum class Kind { Utf8, Utf16Le, Utf16Be, Other };
    Kind What = Kind::Utf8;
    const char* Converter = nullptr; // iconv's name of the encoding, for Other
    std::size_t Bom = 0;             // bytes of byte-order mark to skip
};

constexpr std::size_t SniffBytes = 1024;

// Appends the UTF-8 bytes of Point, a scalar value (below 0x110000, no surrogate).
void AppendCodePoint(std::string& Out, char32_t Point);

// Start is the page's first SniffBytes bytes, or the whole of a shorter page.
PageEncoding SniffEncoding(std::string_view Start);

// Loads iconv's list of converters, once per process, while descriptors are free: when that fails
// for want of one, iconv never loads it later, and every converter fails to open.
void PrepareConverters() noexcept;

// Turns a page into UTF-8 piece by piece; each malformed sequence becomes U+FFFD, as a browser
// shows it, so the parser never meets bytes that are not UTF-8. A converter that cannot be opened
// (out of descriptors, say) raises IoError: the page is never read as another encoding instead.
class PageDecoder {
public:
    explicit PageDecoder(const PageEncoding& Encoding);
    ~PageDecoder();
    PageDecoder(const PageDecoder&) = delete;
    PageDecoder& operator=(const PageDecoder&) = delete;

    // Appends the text of Bytes to Out; a sequence cut by the end of Bytes waits for the next
    // piece, or with Last becomes U+FFFD.
    void Decode(std::string_view Bytes, bool Last, std::string& Out);
    // The text of Bytes as Decode gives it: Bytes itself when it is whole UTF-8 and nothing waits
    // from the piece before (most pages: no copy), else Scratch.
    std::string_view Text(std::string_view Bytes, bool Last, std::string& Scratch);

private:
    void DecodeUtf8(std::string_view Bytes, bool Last, std::string& Out);
    void DecodeUtf16(std::string_view Bytes, bool Last, std::string& Out);
    void DecodeOther(std::string_view Bytes, bool Last, std::string& Out);

    PageEncoding::Kind What;
    void* Converter = nullptr; // an iconv_t
    std::string Carry;         // the start of a sequence the last piece cut
    char32_t HighSurrogate = 0;
};

} // namespace tamrisk
