// Power cuts, not kills. A killed run keeps what the system has in its cache;
// a power cut keeps only what was put on disk, and of the rest any part, in
// any order. This layer records what a run asks of the disk, file by file and
// folder by folder: every write and size change until its file is flushed,
// every entry made, renamed or removed until its folder is flushed. Before
// each of those calls, and at the end of the run, it keeps the disk as a cut
// there could leave it; the explorer then makes the states such a cut can
// leave (each change lost or kept, writes torn at 512-byte sectors, kept ones
// in any order, and sectors of garbage), puts each on disk and runs the next
// command on it.
//
// A case is an image, a command and, if wanted, something done before the
// run; the explorer does the rest. A command that writes several regions, or
// changes the file's length, needs nothing more: size changes are recorded
// like writes.
#pragma once

#include "FileSystem.h"
#include "Journal.h"
#include "JournalFs.h"
#include "RomFile.h"
#include "TestFiles.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace korvath::test::powercut {

// What a disk writes whole, or not at all.
inline constexpr std::int64_t kSector = 512;

// A change to a file not yet on disk for sure.
struct Change {
    bool resize = false;
    std::int64_t offset = 0; // where the bytes go; the new size for a resize
    Bytes bytes;
};

struct File {
    std::string name; // for messages
    Bytes durable;    // what any cut leaves
    std::vector<Change> pending;
};

// An entry of a folder: a file (its number) or a folder (its path).
struct Entry {
    int file = -1;
    std::string folder;
    bool operator==(const Entry&) const = default;
};

struct EntryChange {
    enum Kind { Create, Rename, Remove } kind = Create;
    std::string name;
    std::string newName;
    Entry entry;
};

struct Folder {
    std::map<std::string, Entry> durable; // what any cut leaves
    std::map<std::string, Entry> current; // what the run sees
    std::vector<EntryChange> pending;
};

// Every file and folder the explorer looks after.
struct World {
    std::vector<File> files;
    std::map<std::string, Folder> folders; // by path
};

inline std::string Normal(const std::string& path)
{
    std::string normal = std::filesystem::path(path).lexically_normal().string();
    while (normal.size() > 1 && normal.back() == '/')
        normal.pop_back();
    return normal;
}

inline std::pair<std::string, std::string> Split(const std::string& path)
{
    const std::filesystem::path p(Normal(path));
    return {p.parent_path().string(), p.filename().string()};
}

// Takes the folder and everything below it into the world, all on disk.
inline void Scan(World& world, const std::string& path)
{
    Folder& folder = world.folders[path];
    for (const auto& item : std::filesystem::directory_iterator(path)) {
        const std::string name = item.path().filename().string();
        Entry entry;
        if (item.is_directory()) {
            entry.folder = Normal(item.path().string());
            Scan(world, entry.folder);
        } else {
            entry.file = static_cast<int>(world.files.size());
            world.files.push_back({name, ReadFile(item.path().string()), {}});
        }
        folder.durable[name] = folder.current[name] = entry;
    }
}

// A moment of the run at which the power may go: the disk as it stands.
struct CrashPoint {
    std::string before; // what the run was about to do
    World world;
};

// The layer that records. While it lives, every call on a file or folder of
// the world is recorded; the ROM's writes are checked against the rule that
// a journal on disk, file and folder entry, holds what is written and what
// is overwritten.
class Recorder : public os::TFileSystemLayer {
public:
    Recorder(World world, std::string rom, std::string stateFolder)
        : world_(std::move(world)), rom_(Normal(rom)), stateFolder_(Normal(stateFolder))
    {
    }

    World& Now() { return world_; }
    std::vector<CrashPoint>& Points() { return points_; }
    const std::vector<std::string>& Faults() const { return faults_; }

    os::Handle OpenExisting(const std::string& fileName, os::Access access, os::FileIdentity& identity) override
    {
        const os::Handle handle = Below().OpenExisting(fileName, access, identity);
        const auto [folder, name] = Split(fileName);
        if (const int file = FileNamed(folder, name); file >= 0) {
            handles_[handle] = file;
            if (Normal(fileName) == rom_) {
                romHandle_ = handle;
                romOpenSize_ = identity.Size;
            }
        } else if (world_.folders.count(folder) != 0) {
            faults_.push_back("opened a file the explorer does not know: " + fileName);
        }
        return handle;
    }
    void CloseHandle(os::Handle handle) override
    {
        handles_.erase(handle);
        if (handle == romHandle_)
            romHandle_ = os::kNoHandle; // its number may come back for another file
        Below().CloseHandle(handle);
    }
    std::size_t WriteAt(os::Handle handle, std::int64_t offset, const void* buffer, std::size_t count) override
    {
        const auto it = handles_.find(handle);
        if (it == handles_.end())
            return Below().WriteAt(handle, offset, buffer, count);
        const auto* bytes = static_cast<const std::uint8_t*>(buffer);
        Point("writing " + std::to_string(count) + " bytes at " + std::to_string(offset) + " of " + Name(it->second));
        if (handle == romHandle_) {
            // Bytes past the file's old end are undone by cutting it back.
            if (offset >= romOpenSize_)
                CheckJournalled("the ROM was written past its old end, at " + std::to_string(offset));
            else
                CheckCovered(handle, offset, Bytes(bytes, bytes + count));
        }
        const std::size_t done = Below().WriteAt(handle, offset, buffer, count);
        world_.files[static_cast<std::size_t>(it->second)].pending.push_back(
            {false, offset, Bytes(bytes, bytes + done)});
        return done;
    }
    void WriteParts(os::Handle handle, std::span<const std::span<const std::uint8_t>> parts) override
    {
        const auto it = handles_.find(handle);
        if (it == handles_.end())
            return Below().WriteParts(handle, parts);
        Bytes all;
        for (const auto& part : parts)
            all.insert(all.end(), part.begin(), part.end());
        Point("writing " + Name(it->second));
        Below().WriteParts(handle, parts);
        world_.files[static_cast<std::size_t>(it->second)].pending.push_back({false, 0, std::move(all)});
    }
    void SetSize(os::Handle handle, std::int64_t size) override
    {
        const auto it = handles_.find(handle);
        if (it == handles_.end())
            return Below().SetSize(handle, size);
        Point("changing the size of " + Name(it->second));
        if (handle == romHandle_)
            CheckJournalled("the ROM's length was changed to " + std::to_string(size));
        Below().SetSize(handle, size);
        world_.files[static_cast<std::size_t>(it->second)].pending.push_back({true, size, {}});
    }
    void Sync(os::Handle handle) override
    {
        const auto it = handles_.find(handle);
        if (it == handles_.end())
            return Below().Sync(handle);
        Point("flushing " + Name(it->second));
        Below().Sync(handle);
        File& file = world_.files[static_cast<std::size_t>(it->second)];
        file.durable = Applied(file);
        file.pending.clear();
    }
    bool MakeFolder(os::Handle parent, const std::string& parentPath, const std::string& name) override
    {
        const auto it = world_.folders.find(Normal(parentPath));
        if (it == world_.folders.end())
            return Below().MakeFolder(parent, parentPath, name);
        Point("making the folder " + name);
        if (!Below().MakeFolder(parent, parentPath, name))
            return false;
        const std::string path = Normal(parentPath + "/" + name);
        world_.folders[path];
        Entered(it->first, {EntryChange::Create, name, {}, {-1, path}});
        return true;
    }
    void SyncFolder(os::Handle folder, const std::string& path) override
    {
        const auto it = world_.folders.find(Normal(path));
        if (it == world_.folders.end())
            return Below().SyncFolder(folder, path);
        Point("flushing the folder " + path);
        Below().SyncFolder(folder, path);
        it->second.durable = it->second.current;
        it->second.pending.clear();
    }
    os::Handle CreateInFolder(os::Handle folder, const std::string& path, const std::string& name) override
    {
        Point("creating " + name);
        const os::Handle handle = Below().CreateInFolder(folder, path, name);
        const int file = static_cast<int>(world_.files.size());
        world_.files.push_back({name, {}, {}});
        handles_[handle] = file;
        Entered(Normal(path), {EntryChange::Create, name, {}, {file, {}}});
        return handle;
    }
    os::TFolderEntry OpenInFolder(os::Handle folder, const std::string& path, const std::string& name) override
    {
        const os::TFolderEntry entry = Below().OpenInFolder(folder, path, name);
        if (entry.File != os::kNoHandle) {
            if (const int file = FileNamed(Normal(path), name); file >= 0)
                handles_[entry.File] = file;
            else
                faults_.push_back("opened a journal the explorer does not know: " + name);
        }
        return entry;
    }
    void RemoveInFolder(os::Handle folder, const std::string& path, const std::string& name, os::Handle file) override
    {
        Point("removing " + name);
        Below().RemoveInFolder(folder, path, name, file);
        Entered(Normal(path), {EntryChange::Remove, name, {}, {}});
    }
    bool RenameInFolder(os::Handle folder, const std::string& path, const std::string& name, const std::string& newName,
                        os::Handle file) override
    {
        Point("renaming " + name);
        if (!Below().RenameInFolder(folder, path, name, newName, file))
            return false;
        Entered(Normal(path), {EntryChange::Rename, name, newName, {}});
        return true;
    }
    os::Handle CreateNewFile(const std::string& fileName) override
    {
        Unmodelled("a new file " + fileName);
        return Below().CreateNewFile(fileName);
    }
    void MoveOver(const std::string& tempName, const std::string& fileName) override
    {
        Unmodelled("a file moved over " + fileName);
        Below().MoveOver(tempName, fileName);
    }

    // The file's bytes with every change made.
    static Bytes Applied(const File& file)
    {
        Bytes bytes = file.durable;
        for (const Change& change : file.pending)
            Put(bytes, change, 0, change.resize ? 0 : static_cast<std::int64_t>(change.bytes.size()), nullptr);
        return bytes;
    }

    // Makes bytes [from, to) of the change (relative to the change) in the
    // file; with garbage, other bytes than those that were there and those
    // that were to come.
    static void Put(Bytes& bytes, const Change& change, std::int64_t from, std::int64_t to, std::mt19937_64* garbage)
    {
        if (change.resize) {
            bytes.resize(static_cast<std::size_t>(change.offset));
            return;
        }
        const auto end = static_cast<std::size_t>(change.offset + to);
        if (bytes.size() < end)
            bytes.resize(end);
        for (std::int64_t i = from; i < to; ++i) {
            std::uint8_t& at = bytes[static_cast<std::size_t>(change.offset + i)];
            const std::uint8_t wanted = change.bytes[static_cast<std::size_t>(i)];
            if (garbage == nullptr) {
                at = wanted;
                continue;
            }
            auto value = static_cast<std::uint8_t>((*garbage)());
            while (value == at || value == wanted)
                ++value;
            at = value;
        }
    }

private:
    int FileNamed(const std::string& folder, const std::string& name) const
    {
        const auto f = world_.folders.find(folder);
        if (f == world_.folders.end())
            return -1;
        const auto e = f->second.current.find(name);
        return e == f->second.current.end() ? -1 : e->second.file;
    }
    std::string Name(int file) const { return world_.files[static_cast<std::size_t>(file)].name; }
    void Point(const std::string& before) { points_.push_back({before, world_}); }
    void Unmodelled(const std::string& what) { faults_.push_back("the explorer does not model " + what); }

    void Entered(const std::string& path, EntryChange change)
    {
        Folder& folder = world_.folders[path];
        auto& names = folder.current;
        switch (change.kind) {
        case EntryChange::Create:
            names[change.name] = change.entry;
            break;
        case EntryChange::Rename:
            if (names.count(change.name) != 0) {
                names[change.newName] = names[change.name];
                names.erase(change.name);
            }
            break;
        case EntryChange::Remove:
            names.erase(change.name);
            break;
        }
        folder.pending.push_back(std::move(change));
    }

    // A journal that a cut cannot lose (its entry on disk and still there,
    // its bytes on disk) must hold the bytes written and, where they differ,
    // the bytes the file holds now, at one place.
    void CheckCovered(os::Handle handle, std::int64_t offset, const Bytes& written)
    {
        Bytes held(written.size());
        std::size_t done = 0;
        while (done < held.size()) {
            const std::size_t n = Below().ReadAt(handle, offset + static_cast<std::int64_t>(done), held.data() + done,
                                                 held.size() - done);
            if (n == 0)
                break;
            done += n;
        }
        held.resize(done);
        for (const File* journal : JournalsOnDisk())
            if (Holds(journal->durable, written, held))
                return;
        faults_.push_back("the ROM was written at " + std::to_string(offset) + " (" + std::to_string(written.size()) +
                          " bytes) without a journal on disk that holds those bytes");
    }

    // A change of the ROM's length (or bytes past its old end), which the
    // journal undoes by the lengths it records: a journal must be on disk,
    // file and folder entry.
    void CheckJournalled(const std::string& what)
    {
        for (const File* journal : JournalsOnDisk())
            if (!journal->durable.empty())
                return;
        faults_.push_back(what + " without a journal on disk");
    }

    // The state folder's files whose bytes and folder entry are on disk as
    // they stand now.
    std::vector<const File*> JournalsOnDisk() const
    {
        std::vector<const File*> journals;
        const auto folder = world_.folders.find(stateFolder_);
        if (folder == world_.folders.end())
            return journals;
        for (const auto& [name, entry] : folder->second.durable) {
            const auto now = folder->second.current.find(name);
            if (entry.file < 0 || now == folder->second.current.end() || !(now->second == entry))
                continue;
            const File& journal = world_.files[static_cast<std::size_t>(entry.file)];
            if (journal.pending.empty())
                journals.push_back(&journal);
        }
        return journals;
    }

    static bool Holds(const Bytes& journal, const Bytes& written, const Bytes& held)
    {
        const auto found = std::search(journal.begin(), journal.end(), written.begin(), written.end());
        if (found == journal.end())
            return false;
        if (held == written)
            return true;
        const auto at = static_cast<std::size_t>(found - journal.begin());
        for (std::size_t q = 0; q + held.size() <= journal.size(); ++q) {
            if (q == at)
                continue;
            bool fits = true;
            for (std::size_t i = 0; i < held.size() && fits; ++i)
                fits = held[i] == written[i] || journal[q + i] == held[i];
            if (fits)
                return true;
        }
        return false;
    }

    World world_;
    std::vector<CrashPoint> points_;
    std::vector<std::string> faults_;
    std::map<os::Handle, int> handles_;
    os::Handle romHandle_ = os::kNoHandle;
    std::int64_t romOpenSize_ = 0;
    std::string rom_;
    std::string stateFolder_;
};

// A disk as a cut left it: every file by path, every folder.
struct Disk {
    std::map<std::string, Bytes> files;
    std::vector<std::string> folders; // parents first
};

// One change that a cut keeps or loses on its own: a sector of a write, a
// size change, an entry change, or the length that writes past a file's end
// gave it (a file system may keep the length and lose the bytes: zeros).
struct Unit {
    int file = -1;
    std::size_t change = 0;
    std::int64_t from = 0; // within the change's bytes; the length's end
    std::int64_t to = 0;
    std::string folder;
    bool length = false;
};

inline std::vector<Unit> UnitsOf(const World& world)
{
    std::vector<Unit> units;
    for (std::size_t f = 0; f < world.files.size(); ++f) {
        const File& file = world.files[f];
        for (std::size_t c = 0; c < file.pending.size(); ++c) {
            const Change& change = file.pending[c];
            if (change.resize) {
                units.push_back({static_cast<int>(f), c, 0, 0, {}});
                continue;
            }
            const auto size = static_cast<std::int64_t>(change.bytes.size());
            for (std::int64_t from = 0; from < size;) {
                const std::int64_t sectorEnd = (change.offset + from) / kSector * kSector + kSector;
                const std::int64_t to = std::min(size, sectorEnd - change.offset);
                units.push_back({static_cast<int>(f), c, from, to, {}});
                from = to;
            }
        }
        const auto length = static_cast<std::int64_t>(Recorder::Applied(file).size());
        if (length > static_cast<std::int64_t>(file.durable.size()))
            units.push_back({static_cast<int>(f), 0, 0, length, {}, true});
    }
    for (const auto& [path, folder] : world.folders)
        for (std::size_t c = 0; c < folder.pending.size(); ++c)
            units.push_back({-1, c, 0, 0, path});
    return units;
}

enum class Fate { Lost, Kept, Garbage };

// The disk that a cut leaves when each unit meets its fate; the kept changes
// of a file reach it in program order, or in a shuffled one.
inline Disk Cut(const World& world, const std::vector<Unit>& units, const std::vector<Fate>& fates,
                const std::vector<std::string>& roots, std::mt19937_64* shuffle, std::mt19937_64& garbage)
{
    std::vector<Bytes> contents;
    for (std::size_t f = 0; f < world.files.size(); ++f) {
        std::vector<std::size_t> kept;
        for (std::size_t u = 0; u < units.size(); ++u)
            if (units[u].file == static_cast<int>(f) && fates[u] != Fate::Lost)
                kept.push_back(u);
        if (shuffle != nullptr)
            std::shuffle(kept.begin(), kept.end(), *shuffle);
        Bytes bytes = world.files[f].durable;
        std::size_t length = 0;
        for (const std::size_t u : kept) {
            if (units[u].length)
                length = static_cast<std::size_t>(units[u].to);
            else
                Recorder::Put(bytes, world.files[f].pending[units[u].change], units[u].from, units[u].to,
                              fates[u] == Fate::Garbage ? &garbage : nullptr);
        }
        if (bytes.size() < length)
            bytes.resize(length);
        contents.push_back(std::move(bytes));
    }
    std::map<std::string, std::map<std::string, Entry>> entries;
    for (const auto& [path, folder] : world.folders) {
        auto& names = entries[path] = folder.durable;
        for (std::size_t u = 0; u < units.size(); ++u) {
            if (units[u].folder != path || fates[u] == Fate::Lost)
                continue;
            const EntryChange& change = folder.pending[units[u].change];
            if (change.kind == EntryChange::Create && names.count(change.name) == 0)
                names[change.name] = change.entry;
            if (change.kind == EntryChange::Rename && names.count(change.name) != 0 &&
                names.count(change.newName) == 0) {
                names[change.newName] = names[change.name];
                names.erase(change.name);
            }
            if (change.kind == EntryChange::Remove)
                names.erase(change.name);
        }
    }
    Disk disk;
    std::function<void(const std::string&)> walk = [&](const std::string& path) {
        for (const auto& [name, entry] : entries[path]) {
            if (entry.file >= 0) {
                disk.files[path + "/" + name] = contents[static_cast<std::size_t>(entry.file)];
            } else {
                disk.folders.push_back(entry.folder);
                walk(entry.folder);
            }
        }
    };
    for (const std::string& root : roots)
        walk(root);
    return disk;
}

// Replaces what is under each root with what the disk holds there. Files
// that stay are rewritten in place, so that they keep their identity.
inline void Materialise(const Disk& disk, const std::vector<std::string>& roots)
{
    namespace fs = std::filesystem;
    for (const std::string& root : roots) {
        for (const auto& item : fs::directory_iterator(root)) {
            const std::string path = Normal(item.path().string());
            if (item.is_directory() || disk.files.count(path) == 0)
                fs::remove_all(item.path());
        }
    }
    for (const std::string& folder : disk.folders) {
        fs::create_directory(folder);
        fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
    }
    for (const auto& [path, bytes] : disk.files) {
        WriteFile(path, bytes);
        fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
    }
}

inline std::size_t Digest(const Disk& disk)
{
    std::string all;
    for (const auto& [path, bytes] : disk.files) {
        all += path;
        all += '\0';
        all += std::to_string(bytes.size());
        all.append(bytes.begin(), bytes.end());
    }
    for (const std::string& folder : disk.folders)
        all += folder + '\0';
    return std::hash<std::string>{}(all);
}

// What the explorer runs: an image (the old one), the command the user runs
// on it once the file is open and any cut run dealt with (it plans and
// commits), and, when wanted, what is done to the file and the state folder
// before the recorded run (a cut run's journal left behind, say).
struct Case {
    std::string name;
    Bytes image;
    std::function<void(TRomFile&)> command;
    std::function<void(const std::string& rom)> prepare;
};

struct Options {
    std::size_t allUpTo = 10; // every subset of this many changes or fewer
    int randomStates = 64;    // else so many seeded subsets, kept changes shuffled
    int garbageStates = 10;   // states with a sector of garbage, at each point with writes pending
    std::uint64_t seed = 1;
    // A layer put over the recorder for the recorded run: a fault of the
    // program made on purpose, to show that the explorer sees it.
    std::function<std::unique_ptr<os::TFileSystemLayer>()> over;
};

struct Report {
    int points = 0;
    int states = 0;                    // different disks, each put on disk and recovered
    int garbage = 0;                   // of those, with a sector of garbage
    int torn = 0;                      // of those, without garbage but with a ROM neither old nor new
    int failed = 0;                    // failures, of the states and of the rule
    int broken = 0;                    // ROM writes that broke the rule (also in failed)
    std::vector<std::string> failures; // the first few
};

// The program's state folder in a home of the explorer's own, for its lifetime.
class HomeAt {
public:
    explicit HomeAt(const std::string& home)
    {
        for (const char* name : {"HOME", "XDG_STATE_HOME"}) {
            const char* value = std::getenv(name);
            saved_.emplace_back(name, value != nullptr ? std::optional<std::string>(value) : std::nullopt);
        }
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("XDG_STATE_HOME", (home + "/state").c_str(), 1);
    }
    ~HomeAt()
    {
        for (const auto& [name, value] : saved_) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }
    HomeAt(const HomeAt&) = delete;
    HomeAt& operator=(const HomeAt&) = delete;

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Opens the file, deals with a cut run, runs the command, closes.
inline TRecovery RunCommand(const Case& c, const std::string& rom)
{
    TRomFile file;
    file.Open(rom);
    const TRecovery recovery = RecoverInterruptedRun(file);
    if (c.command)
        c.command(file);
    file.Close();
    return recovery;
}

inline const char* LeftoverName(TLeftover what)
{
    switch (what) {
    case TLeftover::None:
        return "None";
    case TLeftover::Discarded:
        return "Discarded";
    case TLeftover::Untouched:
        return "Untouched";
    case TLeftover::Finished:
        return "Finished";
    case TLeftover::Restored:
        return "Restored";
    case TLeftover::SetAside:
        return "SetAside";
    case TLeftover::LengthChanged:
        return "LengthChanged";
    case TLeftover::Garbled:
        return "Garbled";
    case TLeftover::Damaged:
        return "Damaged";
    case TLeftover::OtherVersion:
        return "OtherVersion";
    }
    return "?";
}

// Flushes nothing: the commands run on a crash state are checked for what
// they make of it, and no cut comes while they run, so waiting for the disk
// would only slow them down.
class NoWaitForTheDisk : public os::TFileSystemLayer {
public:
    void Sync(os::Handle) override {}
    void SyncFolder(os::Handle, const std::string&) override {}
};

// Records the case's run, then puts every crash state of it on disk and runs
// the next command there: a recovery, then the command again. Each state
// must end as the old image or the new one, byte for byte, with a recovery
// that says what it did; a state with garbage in the ROM must have its
// journal set aside and the file left alone, one with garbage in a journal
// must have the journal discarded.
inline Report Explore(const Case& c, const Options& options = {})
{
    namespace fs = std::filesystem;
    Report report;
    const auto fail = [&](const std::string& message) {
        if (++report.failed <= 12)
            report.failures.push_back(c.name + ": " + message);
    };
    const TempDir dir;
    const std::string root = Normal(fs::canonical(dir.Path()).string());
    const std::string romFolder = root + "/rom";
    const std::string home = root + "/home";
    const std::string rom = romFolder + "/rom.gba";
    const std::string stateFolder = home + "/state/korvath";
    const std::vector<std::string> roots = {romFolder, home};
    fs::create_directory(romFolder);
    fs::create_directory(home);
    const HomeAt homeAt(home);
    const auto emptyHome = [&] {
        for (const auto& item : fs::directory_iterator(home))
            fs::remove_all(item.path());
    };
    const auto leftInStateFolder = [&] {
        std::vector<std::string> names;
        if (fs::is_directory(stateFolder))
            for (const auto& item : fs::directory_iterator(stateFolder))
                names.push_back(item.path().filename().string());
        return names;
    };

    // The new image: the command run whole, with no cut.
    WriteFile(rom, c.image);
    RunCommand(c, rom);
    const Bytes rebuilt = ReadFile(rom);
    if (rebuilt == c.image)
        fail("the command changes nothing");
    emptyHome();
    WriteFile(rom, c.image);
    if (c.prepare)
        c.prepare(rom);

    World world;
    Scan(world, romFolder);
    Scan(world, home);
    std::vector<CrashPoint> points;
    int romFile = -1;
    {
        Recorder recorder(std::move(world), rom, stateFolder);
        try {
            const std::unique_ptr<os::TFileSystemLayer> over = options.over ? options.over() : nullptr;
            RunCommand(c, rom);
        } catch (const std::exception& error) {
            fail(std::string("the recorded run failed: ") + error.what());
        }
        recorder.Points().push_back({"the end of the run", recorder.Now()});
        for (const std::string& fault : recorder.Faults()) {
            ++report.broken;
            fail(fault);
        }
        points = std::move(recorder.Points());
        const Folder& folder = recorder.Now().folders.at(romFolder);
        romFile = folder.current.at("rom.gba").file;
    }
    if (ReadFile(rom) != rebuilt)
        fail("the recorded run made another image than the run without the recorder");

    std::set<std::size_t> seen;
    std::mt19937_64 random(options.seed);
    const NoWaitForTheDisk noWait;
    for (const CrashPoint& point : points) {
        ++report.points;
        const std::vector<Unit> units = UnitsOf(point.world);
        struct Choice {
            std::vector<Fate> fates;
            bool shuffled = false;
            int garbageFile = -1;
            std::int64_t garbageAt = -1; // where in that file
        };
        std::vector<Choice> choices;
        if (units.size() <= options.allUpTo) {
            for (std::uint64_t mask = 0; mask < (std::uint64_t{1} << units.size()); ++mask) {
                Choice choice;
                for (std::size_t u = 0; u < units.size(); ++u)
                    choice.fates.push_back((mask >> u & 1) != 0 ? Fate::Kept : Fate::Lost);
                choices.push_back(std::move(choice));
            }
        } else {
            choices.push_back({std::vector<Fate>(units.size(), Fate::Lost), false, -1});
            choices.push_back({std::vector<Fate>(units.size(), Fate::Kept), false, -1});
            for (int n = 0; n < options.randomStates; ++n) {
                Choice choice{{}, true, -1};
                for (std::size_t u = 0; u < units.size(); ++u)
                    choice.fates.push_back(random() % 2 != 0 ? Fate::Kept : Fate::Lost);
                choices.push_back(std::move(choice));
            }
        }
        std::vector<std::size_t> writes;
        for (std::size_t u = 0; u < units.size(); ++u)
            if (units[u].file >= 0 && !units[u].length &&
                !point.world.files[static_cast<std::size_t>(units[u].file)].pending[units[u].change].resize)
                writes.push_back(u);
        for (int n = 0; !writes.empty() && n < options.garbageStates; ++n) {
            Choice choice{{}, true, -1};
            for (std::size_t u = 0; u < units.size(); ++u)
                choice.fates.push_back(random() % 2 != 0 ? Fate::Kept : Fate::Lost);
            const std::size_t u = writes[random() % writes.size()];
            choice.fates[u] = Fate::Garbage;
            choice.garbageFile = units[u].file;
            choice.garbageAt =
                point.world.files[static_cast<std::size_t>(units[u].file)].pending[units[u].change].offset +
                units[u].from;
            choices.push_back(std::move(choice));
        }

        for (const Choice& choice : choices) {
            std::mt19937_64 order(random());
            std::mt19937_64 garbage(random());
            const Disk disk = Cut(point.world, units, choice.fates, roots, choice.shuffled ? &order : nullptr, garbage);
            if (!seen.insert(Digest(disk)).second)
                continue;
            ++report.states;
            const bool garbled = choice.garbageFile >= 0;
            report.garbage += garbled ? 1 : 0;
            const std::string where = "cut before " + point.before + " (state " + std::to_string(report.states) +
                                      (garbled ? ", garbage" : "") + "): ";
            const auto cutRom = disk.files.find(rom);
            if (cutRom == disk.files.end()) {
                fail(where + "the ROM is gone");
                continue;
            }
            const Bytes cut = cutRom->second;
            Materialise(disk, roots);
            TRecovery recovery;
            try {
                TRomFile file;
                file.Open(rom);
                recovery = RecoverInterruptedRun(file);
                file.Close();
            } catch (const std::exception& error) {
                fail(where + "the recovery failed: " + error.what());
                continue;
            }
            const Bytes after = ReadFile(rom);
            const std::string said = std::string("the recovery says ") + LeftoverName(recovery.What);
            if (recovery.What != TLeftover::Restored && after != cut)
                fail(where + "the file changed, but " + said);
            if (garbled) {
                const bool inRom = choice.garbageFile == romFile;
                // Past the image's old end: an enlargement cut short, which
                // the recovery cuts back, garbage and all.
                if (inRom && choice.garbageAt >= static_cast<std::int64_t>(c.image.size())) {
                    if (recovery.What != TLeftover::Restored || after != c.image)
                        fail(where + "garbage past the old end, and " + said);
                    continue;
                }
                if (inRom && recovery.What != TLeftover::SetAside && recovery.What != TLeftover::Garbled)
                    fail(where + "garbage in the ROM, and " + said);
                if (!inRom && recovery.What != TLeftover::None && recovery.What != TLeftover::Discarded &&
                    recovery.What != TLeftover::Damaged)
                    fail(where + "garbage in a journal, and " + said);
                if (after != cut)
                    fail(where + "the file with garbage was written");
                continue;
            }
            // A journal cut short loses nothing when it goes; one that is
            // whole but fails its fingerprint is kept, set aside.
            const bool keptDamaged = recovery.What == TLeftover::Damaged;
            const bool wasOld = cut == c.image;
            const bool wasNew = cut == rebuilt;
            report.torn += !wasOld && !wasNew ? 1 : 0;
            if (after != c.image && after != rebuilt)
                fail(where + "neither the old nor the new image after the recovery; " + said);
            else if (wasOld && recovery.What != TLeftover::None && recovery.What != TLeftover::Discarded &&
                     recovery.What != TLeftover::Untouched && recovery.What != TLeftover::Damaged)
                fail(where + "the old image, but " + said);
            else if (wasNew && recovery.What != TLeftover::None && recovery.What != TLeftover::Finished)
                fail(where + "the new image, but " + said);
            else if (!wasOld && !wasNew && (recovery.What != TLeftover::Restored || after != c.image))
                fail(where + "a part-written file, and " + said);
            try {
                RunCommand(c, rom);
            } catch (const std::exception& error) {
                fail(where + "the next run failed: " + error.what());
                continue;
            }
            if (ReadFile(rom) != rebuilt)
                fail(where + "the next run did not make the new image");
            if (const auto left = leftInStateFolder(); left.size() != (keptDamaged ? 1u : 0u))
                fail(where + "the next run left " + (left.empty() ? "nothing" : left.front()) + " in the state folder");
        }
    }
    return report;
}

} // namespace korvath::test::powercut
