// The private home of this test program (see PrivateHome.cpp).
#pragma once

#include <filesystem>

namespace korvath::test {

const std::filesystem::path& PrivateHome();
#ifndef _WIN32
// Set for a child that a test starts with a home of its own choosing: the
// child keeps HOME and XDG_STATE_HOME as they are.
inline constexpr char kOwnHomeVariable[] = "KORVATH_TEST_OWN_HOME";
#endif
#ifdef _WIN32
// Set for a child this program starts again (see RunStoppedAt): the child
// takes its parent's private home instead of one of its own.
inline constexpr wchar_t kParentHomeVariable[] = L"KORVATH_TEST_PARENT_HOME";
#endif
// Where this program's journals go: $XDG_STATE_HOME/korvath.
std::filesystem::path StateFolder();
// The home holds nothing but the (empty) state folder and the folders on the
// way to it, or a part of that way.
bool HomeHoldsOnlyTheStateFolder();

} // namespace korvath::test
