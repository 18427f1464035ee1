/*
 * Writes a file under a temporary name and gives it its real name only in Commit, so fileName_ is
 * untouched until the content is complete; a TNewFile destroyed uncommitted removes the temporary
 * file.
 */
#include "NewFile.h"

#include "Exception.h"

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
        // A write may be partial; size_ is the next offset.
        const std::size_t n = os::WriteAt(handle_, size_, data, size, what);
        if (n == 0)
            throw ERomError(what);
        data += n;
        size -= n;
        size_ += static_cast<std::int64_t>(n);
    }
}

void TNewFile::Commit()
{
    try {
        // Synced before the move, so that fileName_ does not come to name a file whose bytes are
        // not yet on disk.
        os::Sync(handle_, "impossibile salvare \"" + tempName_ + "\" sul disco");
        // handle_ is emptied before the close, so Discard does not close it a second time if
        // CloseHandle throws.
        const os::Handle handle = std::exchange(handle_, os::kNoHandle);
        os::CloseHandle(handle);
        os::MoveOver(tempName_, fileName_);
        committed_ = true;
    } catch (...) {
        Discard();
        throw;
    }
}

} // namespace korvath
