// Small files for tests: a private temporary folder, and whole-file read/write.
// File names are UTF-8 strings, as the core takes them, on every system.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace korvath::test {

using Bytes = std::vector<std::uint8_t>;

// The bytes go through a u8string because a path built from a plain std::string is read in the
// system's own narrow encoding, which on Windows need not be UTF-8.
inline std::filesystem::path NativePath(const std::string& utf8)
{
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

inline std::string Utf8(const std::filesystem::path& path)
{
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// Leaves the file readable by all and writable by none (on Windows: sets its
// read-only attribute).
inline void MakeReadOnly(const std::string& path)
{
    using std::filesystem::perms;
    std::filesystem::permissions(NativePath(path), perms::owner_read | perms::group_read | perms::others_read,
                                 std::filesystem::perm_options::replace);
}

// Owns one freshly made folder from construction to destruction. Whatever a test puts into it goes
// with it, so paths taken from File or Path must not be used after the object is gone.
class TempDir {
public:
    explicit TempDir(const std::filesystem::path& base = std::filesystem::temp_directory_path())
    {
        std::mt19937_64 random(std::random_device{}());
        for (int attempt = 0; attempt < 100; ++attempt) {
            char name[40];
            std::snprintf(name, sizeof name, "korvath-test-%016llx", static_cast<unsigned long long>(random()));
            // create_directory returns false when the folder already exists, so a name already
            // taken leads to another random one; other failures, such as a missing base, throw at
            // once.
            if (std::filesystem::create_directory(base / name)) {
                path_ = base / name;
                return;
            }
        }
        throw std::runtime_error("cannot create a temporary folder");
    }
    ~TempDir()
    {
        // Read-only files and folders that tests leave must go too.
        std::error_code ignored;
        const auto writable = std::filesystem::perms::owner_all;
        // The folder itself comes first, since it must be readable before the iterator can open
        // it. In the loop, each folder likewise gets its rights before the increment descends into
        // it.
        std::filesystem::permissions(path_, writable, std::filesystem::perm_options::add, ignored);
        for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
             it != std::filesystem::recursive_directory_iterator(); it.increment(ignored))
            std::filesystem::permissions(it->path(), writable, std::filesystem::perm_options::add, ignored);
        std::filesystem::remove_all(path_, ignored);
    }
    // A copy would delete the same folder a second time, while the first owner may still use it.
    // Declaring these also leaves the class without a move, so an optional has to build it in
    // place with emplace.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // Only puts the name together; no file is created.
    std::string File(const std::string& name) const { return Utf8(path_ / NativePath(name)); }
    const std::filesystem::path& Path() const { return path_; }

private:
    std::filesystem::path path_;
};

inline void WriteFile(const std::string& path, const Bytes& bytes)
{
    std::ofstream out(NativePath(path), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

// A file that cannot be opened gives the same empty result as an empty file.
inline Bytes ReadFile(const std::string& path)
{
    // Opened at the end, so that tellg gives the size.
    std::ifstream in(NativePath(path), std::ios::binary | std::ios::ate);
    if (!in)
        return {};
    Bytes bytes(static_cast<std::size_t>(in.tellg()));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

// Lowest byte first, at any alignment: 0x08000123 is stored as 23 01 00 08. The caller makes sure
// that offset + 3 lies inside the image.
inline void PutWord(Bytes& image, std::size_t offset, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        image[offset + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
}

inline std::uint32_t GetWord(const Bytes& image, std::size_t offset)
{
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | image[offset + static_cast<std::size_t>(i)];
    return value;
}

} // namespace korvath::test
