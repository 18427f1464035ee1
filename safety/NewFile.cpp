/*
 * Bytes are appended through one handle to a temporary file and can be read back from it before
 * Commit flushes, closes and renames it, in that order. size_ is both the next write's offset and
 * the limit for reads. Until committed_ is set, the destructor discards the file.
 */
#include "NewFile.h"

#include "Exception.h"
#include "Steps.h"

#include <algorithm>

#include <utility>

namespace korvath {

TNewFile::TNewFile(std::string fileName) : fileName_(std::move(fileName))
{
    handle_ = os::CreateBeside(fileName_, tempName_);
}

TNewFile::~TNewFile()
{
    if (!committed_)
        Discard();
}

// After a failed Commit this runs again from the destructor; handle_ is empty by then, so only the
// removal repeats.
void TNewFile::Discard() noexcept
{
    if (handle_ != os::kNoHandle) {
        try {
            os::CloseHandle(handle_);
        } catch (...) {
            // Going anyway: only its name is left to remove.
        }
        handle_ = os::kNoHandle;
    }
    os::RemoveQuietly(tempName_);
}

void TNewFile::Write(const std::uint8_t* data, std::size_t size)
{
    const std::string what = "errore di scrittura di \"" + tempName_ + "\"";
    while (size > 0) {
        Step(TStep::NewFileWrite, what);
        // May write less than asked, so the loop advances by n; zero would repeat forever.
        const std::size_t n = os::WriteAt(handle_, size_, data, std::min(size, kPiece), what);
        if (n == 0)
            throw ERomError(what);
        data += n;
        size -= n;
        size_ += static_cast<std::int64_t>(n);
    }
}

void TNewFile::ReadBack(std::int64_t offset, std::uint8_t* data, std::size_t size)
{
    const std::string what = "errore di lettura di \"" + tempName_ + "\"";
    // The sign is tested before the cast. With 10 bytes written, offset 8 and size 4 give 12 and
    // throw.
    if (offset < 0 || static_cast<std::uint64_t>(offset) + size > static_cast<std::uint64_t>(size_))
        throw ERomError(what + ": i byte chiesti non sono ancora stati scritti");
    while (size > 0) {
        const std::size_t n = os::ReadAt(handle_, offset, data, std::min(size, kPiece), what);
        if (n == 0)
            throw ERomError(what);
        data += n;
        size -= n;
        offset += static_cast<std::int64_t>(n);
    }
}

void TNewFile::Commit()
{
    try {
        const std::string flush = "impossibile salvare \"" + tempName_ + "\" sul disco";
        Step(TStep::NewFileFlush, flush);
        os::Sync(handle_, flush);
        // Emptied before closing, so that if the close throws, Discard does not close the same
        // handle twice.
        const os::Handle handle = std::exchange(handle_, os::kNoHandle);
        os::CloseHandle(handle);
        Step(TStep::NewFileRename, "impossibile dare al file il nome \"" + fileName_ + "\"");
        os::MoveOver(tempName_, fileName_);
        committed_ = true;
    } catch (...) {
        Discard();
        throw;
    }
}

} // namespace korvath
