// A file written whole under a temporary name beside its final one, put on
// disk, then given the final name in one step: a run cut at any point leaves
// either what had the name before or the whole new file, never part of it.
#pragma once

#include "FileHandle.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace korvath {

class TNewFile {
public:
    // Creates the temporary file. Throws ERomError.
    explicit TNewFile(std::string fileName);
    // Unless committed, closes and removes the temporary file.
    ~TNewFile();
    TNewFile(const TNewFile&) = delete;
    TNewFile& operator=(const TNewFile&) = delete;

    // Appends the bytes, in pieces of kPiece. Throws ERomError.
    void Write(const std::uint8_t* data, std::size_t size);
    // Reads back size bytes already written, at offset. Throws ERomError.
    void ReadBack(std::int64_t offset, std::uint8_t* data, std::size_t size);
    // Puts the file on disk, closes it and gives it the final name,
    // replacing what had it. Throws ERomError; the temporary file is gone then.
    void Commit();

    const std::string& TempName() const { return tempName_; }

    static constexpr std::size_t kPiece = 1024 * 1024;

private:
    void Discard() noexcept;

    std::string fileName_;
    std::string tempName_;
    os::Handle handle_ = os::kNoHandle;
    std::int64_t size_ = 0;
    bool committed_ = false;
};

} // namespace korvath
