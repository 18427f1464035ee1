/*
 * Converts between raw bytes and hex digits in either direction. The stream entry points first
 * load their whole input into memory through ReadWholeStream, the string ones take it as given,
 * and both pairs then share Encode or DecodeText. Deliver is the last step of each conversion: it
 * reads OutputType and either returns the result or stores it in outputStream_. Exceptions raised
 * on the way end in an empty string.
 */
#include "Hexc.h"

#include <iostream>

namespace korvath {

namespace {

constexpr char kDigits[] = "0123456789ABCDEF";

// Gives 0 to 15 for a digit of either case, and -1 for other characters, which DecodeText tests
// before it combines a pair.
int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

} // namespace

std::string ByteToHex(std::uint8_t value)
{
    return std::string{kDigits[value >> 4], kDigits[value & 0x0F]};
}

void THexConv::SetReporter(TReporter reporter)
{
    reporter_ = std::move(reporter);
}

void THexConv::Report(const char* message) const
{
    if (reporter_)
        reporter_(message);
    else
        std::cerr << message << '\n';
}

// Measures the input by seeking to its end, so the stream must be seekable; tellg gives -1 when it
// is not.
bool THexConv::ReadWholeStream(std::istream* input, std::string& out)
{
    if (input == nullptr)
        return false;
    // A stream handed over after it was read to its end (end-of-file or fail
    // state set) is converted from its start all the same; only a stream that
    // has lost its data (bad) cannot be.
    input->clear(input->rdstate() & std::ios::badbit);
    input->seekg(0, std::ios::end);
    const std::streamoff size = input->tellg();
    if (!*input || size < 0)
        return false;
    input->seekg(0, std::ios::beg);
    out.resize(static_cast<std::size_t>(size));
    if (size > 0)
        input->read(out.data(), size);
    return static_cast<bool>(*input) && input->gcount() == size;
}

std::string THexConv::Encode(const std::string& bytes)
{
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        // Where char is signed, byte E9 is -23 and its shift would index before kDigits; as
        // unsigned it gives 14 and 9.
        const auto b = static_cast<unsigned char>(c);
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 0x0F]);
    }
    return out;
}

std::string THexConv::DecodeText(const std::string& text)
{
    std::string out;
    out.reserve(text.size() / 2);
    // Pairs are read while a full pair remains; a lone last character is ignored.
    for (std::size_t p = 0; p + 1 < text.size(); p += 2) {
        const int high = HexValue(text[p]);
        const int low = HexValue(text[p + 1]);
        if (high < 0 || low < 0) {
            // Decoding stops at the first bad pair but keeps the bytes before it: "41ZZ42" yields
            // the single byte 41.
            Report(kConvertErrorMessage);
            break;
        }
        out.push_back(static_cast<char>(high * 16 + low));
    }
    return out;
}

std::string THexConv::Deliver(std::string output)
{
    if (OutputType == TOutputType::string)
        return output;
    auto stream =
        std::make_unique<std::stringstream>(std::move(output), std::ios::in | std::ios::out | std::ios::binary);
    stream->seekg(0);
    stream->seekp(0);
    // Replaced only once the new stream is complete, so an exception while building it leaves the
    // earlier one in place.
    outputStream_ = std::move(stream);
    return {};
}

std::string THexConv::Code(std::istream* input)
{
    try {
        std::string bytes;
        if (!ReadWholeStream(input, bytes))
            return {};
        return Deliver(Encode(bytes));
    } catch (...) {
        return {};
    }
}

std::string THexConv::Decode(std::istream* input)
{
    try {
        std::string text;
        if (!ReadWholeStream(input, text))
            return {};
        return Deliver(DecodeText(text));
    } catch (...) {
        return {};
    }
}

std::string THexConv::StringCode(std::string input)
{
    try {
        // Returns before Deliver, so a stream from an earlier conversion stays available.
        if (input.empty()) {
            Report(kEmptyInputMessage);
            return {};
        }
        return Deliver(Encode(input));
    } catch (...) {
        return {};
    }
}

std::string THexConv::StringDecode(std::string input)
{
    try {
        if (input.empty()) {
            Report(kEmptyInputMessage);
            return {};
        }
        return Deliver(DecodeText(input));
    } catch (...) {
        return {};
    }
}

} // namespace korvath
