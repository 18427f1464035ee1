// The private home of this test program (see PrivateHome.cpp).
#pragma once

#include <filesystem>

namespace korvath::test {

const std::filesystem::path& PrivateHome();
// Where this program's journals go: $XDG_STATE_HOME/korvath.
std::filesystem::path StateFolder();

} // namespace korvath::test
