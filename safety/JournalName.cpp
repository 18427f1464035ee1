#include "JournalRecord.h"

#include "Exception.h"
#include "StateFolder.h"

#include <cstdio>
#include <cstring>

namespace korvath {

namespace journal {

std::optional<TName> ParseName(const std::string& name)
{
    const auto ends = [&name](const char* suffix) {
        const std::size_t n = std::strlen(suffix);
        return name.size() > n && name.compare(name.size() - n, n, suffix) == 0;
    };
    TName parsed;
    parsed.setAside = ends(kSetAsideSuffix);
    if (!parsed.setAside && !ends(kJournalSuffix))
        return std::nullopt;
    const std::string key = name.substr(0, name.find('.'));
    const std::size_t first = key.find('-');
    if (first == std::string::npos || first == 0)
        return std::nullopt;
    const std::size_t second = key.find('-', first + 1);
    parsed.numbers = key.substr(0, second);
    if (second != std::string::npos)
        parsed.pathKey = key.substr(second + 1);
    return parsed;
}

std::string PathKey(const std::string& path)
{
    char key[24];
    std::snprintf(key, sizeof key, "%016llx",
                  static_cast<unsigned long long>(FingerprintOf(path.data(), path.size()).Low));
    return key;
}

std::string NumbersOf(const os::FileIdentity& identity)
{
    char numbers[64];
    if (identity.InodeHigh != 0)
        std::snprintf(numbers, sizeof numbers, "%llx-%llx%016llx", static_cast<unsigned long long>(identity.Device),
                      static_cast<unsigned long long>(identity.InodeHigh),
                      static_cast<unsigned long long>(identity.Inode));
    else
        std::snprintf(numbers, sizeof numbers, "%llx-%llx", static_cast<unsigned long long>(identity.Device),
                      static_cast<unsigned long long>(identity.Inode));
    return numbers;
}

std::string RomPathOf(const TRecord& record)
{
    if (KeepsFullPath(record))
        return record.path;
    os::FileIdentity there;
    try {
        if (os::IdentityOf(record.path, there) && !there.Path.empty())
            return there.Path;
    } catch (const ERomError&) {
    }
    return record.path;
}

TKin KinOf(const TRecord& record, const std::string& romPath, const os::FileIdentity& identity)
{
    const bool sameNumber =
        record.device == identity.Device && record.inode == identity.Inode && record.inodeHigh == identity.InodeHigh;
    const bool sameBirth = record.birth == 0 || identity.Birth == 0 || record.birth == identity.Birth;
    if (romPath == identity.Path) {
        if (sameNumber && sameBirth)
            return TKin::Own;
        if (record.device != identity.Device && sameBirth)
            return TKin::OtherDrive;
        return TKin::Replaced;
    }
    return sameNumber && sameBirth ? TKin::Moved : TKin::None;
}

// Whether the file open now, which KinOf calls the journal's own, is so
// beyond doubt. Its birth time, where both sides keep one, proves it. Where
// either does not (a file system without it; Windows, where the creation time
// is not used), a copy of the file at the same path on another drive with
// the same numbers looks the same: only the file's change time as the
// journal recorded it (the file untouched since), or as the run sealed it
// after its last write, proves it, for a copy made elsewhere has its own.
bool Proven(const TRecord& record, const os::FileIdentity& identity, std::int64_t changed)
{
    if (record.birth != 0 && identity.Birth != 0)
        return true;
    return changed != 0 && (changed == record.changed || changed == record.sealed);
}

TOtherJournal::TKind KindOf(TKin kin)
{
    switch (kin) {
    case TKin::OtherDrive:
        return TOtherJournal::TKind::OtherDrive;
    case TKin::Replaced:
        return TOtherJournal::TKind::Replaced;
    default:
        return TOtherJournal::TKind::Moved;
    }
}

std::string SetAsideName(const std::string& name, const std::string& when, int attempt)
{
    std::string newName = name.substr(0, name.find('.')) + "." + when;
    if (attempt > 1)
        newName.append("-").append(std::to_string(attempt));
    return newName + kSetAsideSuffix;
}

} // namespace journal

std::string JournalName(const os::FileIdentity& identity)
{
    return journal::NumbersOf(identity) + "-" + journal::PathKey(identity.Path) + journal::kJournalSuffix;
}

std::string JournalPath(const os::FileIdentity& identity)
{
    return os::WithNativeSeparators(StateFolderPath() + "/" + JournalName(identity));
}

} // namespace korvath
