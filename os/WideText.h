// UTF-8 and UTF-16 on Windows: the program works in UTF-8, Windows' file
// names, command line and console are UTF-16. Windows builds only.
#pragma once

#include <string>

namespace korvath::os {

// Throws ERomError for text that is not valid UTF-8 / UTF-16.
std::wstring Utf8ToWide(const std::string& text);
std::string WideToUtf8(const std::wstring& text);

} // namespace korvath::os
