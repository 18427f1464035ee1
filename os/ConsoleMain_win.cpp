// The Windows entry of a console program (wmain: the arguments in UTF-16),
// and its standard output and error written as the console shows them.
#include "ConsoleMain.h"
#include "WideText.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <streambuf>
#include <string>
#include <vector>
#include <windows.h>

// Arguments as they are: no expansion of '*' and '?' by the C runtime.
extern "C" int _dowildcard;
int _dowildcard = 0;

namespace {

// The arguments as Windows has them, in UTF-16 (wmain's own), turned into
// UTF-8: main()'s arguments come in the ANSI code page, which cannot hold
// every name.
std::vector<std::string> Arguments(int argc, wchar_t** argv)
{
    std::vector<std::string> arguments;
    for (int i = 0; i < argc; ++i)
        arguments.push_back(korvath::os::WideToUtf8(argv[i]));
    return arguments;
}

// UTF-8 text to standard output or error: as UTF-16 to a console, whatever
// its code page, and as the UTF-8 bytes themselves to a file or a pipe.
// False when it did not all arrive.
bool Write(DWORD which, const std::string& text)
{
    if (text.empty())
        return true;
    const HANDLE handle = GetStdHandle(which);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE)
        return false;
    DWORD mode = 0;
    if (GetConsoleMode(handle, &mode)) {
        std::wstring wide;
        try {
            wide = korvath::os::Utf8ToWide(text);
        } catch (const std::exception&) {
            wide.assign(text.begin(), text.end());
        }
        for (std::size_t done = 0; done < wide.size();) {
            DWORD written = 0;
            const auto chunk = static_cast<DWORD>(std::min<std::size_t>(wide.size() - done, 8192));
            if (!WriteConsoleW(handle, wide.data() + done, chunk, &written, nullptr) || written == 0)
                return false;
            done += written;
        }
        return true;
    }
    for (std::size_t done = 0; done < text.size();) {
        DWORD written = 0;
        const auto chunk = static_cast<DWORD>(std::min<std::size_t>(text.size() - done, 1 << 20));
        if (!WriteFile(handle, text.data() + done, chunk, &written, nullptr) || written == 0)
            return false;
        done += written;
    }
    return true;
}

// Keeps what is printed in a buffer of its own size and writes it out when
// full or flushed, never splitting a UTF-8 sequence between two writes (a
// console would show its halves as two unknown characters); a report of any
// length goes out in pieces. A failed write sets the stream's error state, as
// a full disk does on POSIX.
class StdBuffer : public std::streambuf {
public:
    explicit StdBuffer(DWORD which) : which_(which) { setp(buffer_, buffer_ + sizeof buffer_); }

protected:
    int_type overflow(int_type c) override
    {
        if (!Drain(false))
            return traits_type::eof();
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }
    int sync() override { return Drain(true) ? 0 : -1; }

private:
    // Writes out what is kept; unless all, what may be the start of an
    // unfinished UTF-8 sequence stays for the next write.
    bool Drain(bool all)
    {
        const auto size = static_cast<std::size_t>(pptr() - pbase());
        std::size_t cut = size;
        if (!all) {
            std::size_t back = 0;
            while (back < 3 && back < size && (static_cast<unsigned char>(pbase()[size - 1 - back]) & 0xC0) == 0x80)
                ++back;
            if (back < size && static_cast<unsigned char>(pbase()[size - 1 - back]) >= 0xC0)
                cut = size - 1 - back;
        }
        ok_ = ok_ && Write(which_, std::string(pbase(), cut));
        std::memmove(buffer_, pbase() + cut, size - cut);
        setp(buffer_, buffer_ + sizeof buffer_);
        pbump(static_cast<int>(size - cut));
        return ok_;
    }

    DWORD which_;
    bool ok_ = true;
    char buffer_[1 << 16];
};

} // namespace

int wmain(int argc, wchar_t** argv)
{
    StdBuffer outBuffer(STD_OUTPUT_HANDLE), errBuffer(STD_ERROR_HANDLE);
    std::ostream out(&outBuffer), err(&errBuffer);
    int code = 0;
    try {
        const std::vector<std::string> arguments = Arguments(argc, argv);
        std::vector<const char*> pointers;
        for (const std::string& a : arguments)
            pointers.push_back(a.c_str());
        code = korvath::os::ConsoleMain(static_cast<int>(pointers.size()), pointers.data(), out, err);
    } catch (const std::exception& error) {
        code = korvath::os::ConsoleArgumentsUnreadable(error, err);
    }
    out.flush();
    err.flush();
    return code;
}
