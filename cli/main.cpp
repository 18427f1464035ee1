#include "Cli.h"

#include <algorithm>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#ifdef _WIN32
#include "WideText.h"

#include <sstream>
#include <windows.h>

#include <shellapi.h>
#endif

namespace {

int RunGuarded(int argc, const char* const* argv, std::ostream& out, std::ostream& err)
{
    try {
        return korvath::cli::Run(argc, argv, out, err);
    } catch (const std::exception& error) {
        err << "Errore: " << error.what() << '\n';
    } catch (...) {
        err << "Errore imprevisto\n";
    }
    return korvath::cli::kOperationFailed;
}

#ifdef _WIN32

// The arguments as Windows has them, in UTF-16, turned into UTF-8: main()'s
// own arguments come in the ANSI code page, which cannot hold every name.
std::vector<std::string> Arguments()
{
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr)
        throw std::runtime_error("impossibile leggere la riga di comando");
    std::vector<std::string> arguments;
    try {
        for (int i = 0; i < count; ++i)
            arguments.push_back(korvath::os::WideToUtf8(wide[i]));
    } catch (...) {
        LocalFree(wide);
        throw;
    }
    LocalFree(wide);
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

// Keeps what is printed and writes it all at once when flushed, so that a
// console never gets part of a UTF-8 sequence; a failed write sets the
// stream's error state, as a full disk does on POSIX.
class StdBuffer : public std::stringbuf {
public:
    explicit StdBuffer(DWORD which) : which_(which) {}

protected:
    int sync() override
    {
        const std::string text = str();
        str({});
        return Write(which_, text) ? 0 : -1;
    }

private:
    DWORD which_;
};

#endif

} // namespace

int main(int argc, char** argv)
{
#ifdef _WIN32
    (void)argc;
    (void)argv;
    StdBuffer outBuffer(STD_OUTPUT_HANDLE), errBuffer(STD_ERROR_HANDLE);
    std::ostream out(&outBuffer), err(&errBuffer);
    int code = korvath::cli::kOperationFailed;
    try {
        const std::vector<std::string> arguments = Arguments();
        std::vector<const char*> pointers;
        for (const std::string& a : arguments)
            pointers.push_back(a.c_str());
        code = RunGuarded(static_cast<int>(pointers.size()), pointers.data(), out, err);
    } catch (const std::exception& error) {
        err << "Errore: " << error.what() << '\n';
    }
    out.flush();
    err.flush();
    return code;
#else
    return RunGuarded(argc, argv, std::cout, std::cerr);
#endif
}
