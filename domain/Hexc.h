// Hex converter: turns raw bytes into upper-case hex text and hex text back
// into raw bytes, from and to strings and streams. Errors never leave the
// converter: it reports them through its reporter and returns what it has.
#pragma once

#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <sstream>
#include <string>

namespace korvath {

enum class TOutputType : std::uint8_t {
    string = 0, // the result is the returned string
    stream = 1, // the result goes into a new string stream, the returned string is empty
};

class THexConv {
public:
    using TReporter = std::function<void(const std::string& message)>;

    static constexpr const char* kEmptyInputMessage = "Input AnsiString Empty";
    static constexpr const char* kConvertErrorMessage = "Convert Error";

    THexConv() = default;
    THexConv(const THexConv&) = delete;
    THexConv& operator=(const THexConv&) = delete;

    // How the result is delivered; read only when a conversion delivers.
    TOutputType OutputType = TOutputType::string;

    // The stream made by the most recent conversion that delivered with
    // OutputType == stream, or null. The converter owns it and releases it
    // when a later stream delivery replaces it: copy what you need first.
    std::stringstream* OutputStream() const { return outputStream_.get(); }

    // Shows the converter's two messages. The default writes them to
    // standard error; a window sets one that shows an error dialog.
    void SetReporter(TReporter reporter);

    std::string Code(std::istream* input);
    std::string Decode(std::istream* input);
    std::string StringCode(std::string input);
    std::string StringDecode(std::string input);

private:
    static bool ReadWholeStream(std::istream* input, std::string& out);
    std::string Encode(const std::string& bytes);
    std::string DecodeText(const std::string& text);
    std::string Deliver(std::string output);
    void Report(const char* message) const;

    TReporter reporter_;
    std::unique_ptr<std::stringstream> outputStream_;
};

// Two upper-case hex digits of one byte.
std::string ByteToHex(std::uint8_t value);

} // namespace korvath
