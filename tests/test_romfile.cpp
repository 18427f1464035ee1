/*
 * Checks how an offset in a cartridge image becomes a four-byte pointer, and how TRomFile opens,
 * reads, patches, shares and closes an image on disk. The fixture writes a fresh image of known
 * bytes before a test, the test works on it through TRomFile, and the outcome is compared with a
 * copy kept in memory. Tests that patch the image close it before they compare the file.
 * LongFolder and RecordLockHolder set up a deep path or a lock in another process and undo it when
 * they leave scope. Refusals are matched by their Italian text, so a changed message must be
 * changed here too.
 */
#include "Exception.h"
#include "Hexc.h"
#include "OsTest.h"
#include "RomFile.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include "WideText.h"

#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

using namespace korvath;
using namespace korvath::test;

namespace {

TEST(PointerText, Table)
{
    // A pointer is the target plus 0x08000000, as eight hex digits with the lowest byte first:
    // 0x101238 gives 0x08101238 and so "38121008". From 0x1000000 on, the sum carries into the top
    // byte, which becomes 09.
    const std::vector<std::pair<std::int32_t, std::string>> cases = {
        {0x101238, "38121008"}, {0xFF, "FF000008"},      {0xFFFFFF, "FFFFFF08"},  {0, "00000008"},
        {0x117DD4, "D47D1108"}, {0x1000000, "00000009"}, {0x1234567, "67452309"}, {0x1FFFFFF, "FFFFFF09"},
    };
    for (const auto& [target, text] : cases)
        EXPECT_EQ(BuildPointerText(target), text) << std::hex << target;
}

TEST(PointerText, TargetsNoCartridgeAddressReachesAreRefused)
{
    // 0x2000000 is the first value past the 0x1FFFFFF accepted above. Negative targets need
    // refusing too: unchecked, -1 would come out as the address 0x07FFFFFF.
    for (const std::int32_t target : {0x2000000, 0x7FFFFFFF, -1, INT32_MIN}) {
        EXPECT_THROW(BuildPointerText(target), ERomError) << target;
        EXPECT_THROW(EncodePointer(target), ERomError) << target;
    }
}

TEST(PointerText, EncodingAgreesWithDecodingThePointerText)
{
    THexConv conv;
    conv.SetReporter([](const std::string& m) { ADD_FAILURE() << m; });
    // The step is odd, so the low byte changes on each pass (00, FF, FE and so on) while the
    // higher bytes climb through the range.
    for (std::int32_t target = 0; target <= kMaxPointerTarget; target += 0x1FF) {
        const std::string bytes = conv.StringDecode(BuildPointerText(target));
        const auto encoded = EncodePointer(target);
        ASSERT_EQ(bytes, std::string(encoded.begin(), encoded.end())) << target;
    }
}

class RomFileTest : public ::testing::Test {
protected:
    // Must stay declared before path, whose initializer calls dir.File: members are initialised in
    // the order of declaration.
    TempDir dir;
    std::string path = dir.File("image.gba");
    Bytes image;

    void SetUp() override
    {
        image.resize(200000);
        // Neighbouring bytes differ, so a read that is off by one shows. The pattern repeats every
        // 256 bytes; offset 100 holds 700 mod 256, which is 0xBC.
        for (std::size_t i = 0; i < image.size(); ++i)
            image[i] = static_cast<std::uint8_t>(i * 7);
        image[0] = 0x00;
        image[1] = 0x07;
        image[2] = 0x09;
        image[3] = 0xFF;
        image[4] = 0xE8;
        WriteFile(path, image);
    }
};

#ifndef _WIN32
// The descriptor's status flags cannot be read or set: the open is refused
// with the reason, the file is let go, and no flag is set from a failed
// look (-1 has every bit set, O_APPEND among them).
TEST_F(RomFileTest, FailedStatusFlagCallsRefuseTheOpen)
{
    // The flags set; setting them fails when failSet is.
    static std::vector<int> flagsSet;
    static bool failSet;
    const struct {
        const char* name;
        bool failGet, failSet;
    } cases[] = {
        {"reading the flags fails", true, false},
        {"setting them fails", false, true},
    };
    for (const auto& c : cases) {
        flagsSet.clear();
        failSet = c.failSet;
        {
            // The changed calls have to end with this inner block. The open further down needs the
            // real ones, or the second case would refuse it again.
            const PosixCallsChanged changed([&c](os::TPosixCalls& calls) {
                if (c.failGet)
                    calls.GetStatusFlags = [](int) {
                        errno = EIO;
                        return -1;
                    };
                // Replaced in both cases, so that flags set after a failed look are recorded and
                // not applied. In the first case it reports success, leaving the recorded flags as
                // the evidence.
                calls.SetStatusFlags = [](int, int flags) {
                    flagsSet.push_back(flags);
                    errno = EIO;
                    return failSet ? -1 : 0;
                };
            });
            try {
                TRomFile rom;
                rom.Open(path);
                ADD_FAILURE() << c.name << ": opened";
            } catch (const ERomError& error) {
                EXPECT_EQ(std::string(error.what()),
                          "impossibile aprire \"" + path + "\": errore di lettura o scrittura sul disco")
                    << c.name;
            }
        }
        for (const int flags : flagsSet)
            EXPECT_EQ(flags & O_APPEND, 0) << c.name;
        // Let go: opened and written at once, where the bytes were asked for.
        TRomFile rom;
        rom.Open(path);
        const std::uint8_t byte = 0x5A;
        // With O_APPEND left on, Linux would put this byte at the end of the file whatever offset
        // was asked for, and the comparison would find a longer file with byte 10 unchanged.
        rom.WriteBytes(10, &byte, 1);
        rom.Close();
        Bytes expected = image;
        expected[10] = byte;
        EXPECT_EQ(ReadFile(path), expected) << c.name;
        // SetUp runs once per test and not once per pass, so the next case needs the image put
        // back.
        WriteFile(path, image);
    }
}
#endif

TEST_F(RomFileTest, ReadByteHexGivesTwoUpperCaseDigits)
{
    TRomFile rom;
    rom.Open(path);
    EXPECT_EQ(rom.ReadByteHex(0), "00");
    EXPECT_EQ(rom.ReadByteHex(1), "07");
    EXPECT_EQ(rom.ReadByteHex(2), "09");
    EXPECT_EQ(rom.ReadByteHex(3), "FF");
    EXPECT_EQ(rom.ReadByteHex(4), "E8");
    // Across block boundaries and backwards.
    for (const std::int32_t offset : {65535, 65536, 199999, 70000, 5}) {
        // Room for two digits and the closing zero. The byte at 65535 is F9 and the one at 65536
        // is 00, so a mix-up at that boundary shows.
        char expected[3];
        std::snprintf(expected, sizeof expected, "%02X", image[static_cast<std::size_t>(offset)]);
        EXPECT_EQ(rom.ReadByteHex(offset), expected) << offset;
    }
}

// Reads see the overlay's bytes where it lies, whatever part of a read it
// covers, and the file's again once it goes; writes go to the file.
TEST_F(RomFileTest, AnOverlayIsSeenByEveryReadUntilItGoes)
{
    TRomFile rom;
    rom.Open(path);
    EXPECT_EQ(rom.ReadByteHex(70001), ByteToHex(image[70001])); // cached before the overlay
    const Bytes over(100, 0xAB);
    rom.SetOverlay(70000, over);
    // The read covers 69990 to 70109: ten bytes of the file, the hundred of the overlay at indexes
    // 10 to 109, then ten of the file again.
    Bytes expected(image.begin() + 69990, image.begin() + 70110);
    std::fill(expected.begin() + 10, expected.begin() + 110, 0xAB);
    EXPECT_EQ(rom.ReadBytes(69990, 120), expected);
    EXPECT_EQ(rom.ReadBytes(70050, 4), Bytes(4, 0xAB));
    EXPECT_EQ(rom.ReadBytes(69000, 8), Bytes(image.begin() + 69000, image.begin() + 69008));
    // This byte was 17 when it was cached. A read answered from the cache without regard to the
    // overlay would still give 17.
    EXPECT_EQ(rom.ReadByteHex(70001), "AB");
    // 199990 plus 100 is 200090, past the end at 200000. An overlay stands in for bytes the file
    // has and cannot lengthen it.
    EXPECT_THROW(rom.SetOverlay(199990, over), ERomError);
    rom.ClearOverlay();
    EXPECT_EQ(rom.ReadBytes(70000, 4), Bytes(image.begin() + 70000, image.begin() + 70004));
    EXPECT_EQ(rom.ReadByteHex(70001), ByteToHex(image[70001]));
}

TEST_F(RomFileTest, ProbesOutsideTheFileAreErrors)
{
    TRomFile rom;
    rom.Open(path);
    EXPECT_THROW(rom.ReadByteHex(-1), ERomError);
    EXPECT_THROW(rom.ReadByteHex(200000), ERomError);
    EXPECT_THROW(rom.ReadByteHex(INT32_MAX), ERomError);
}

TEST_F(RomFileTest, WritePointerChangesExactlyFourBytesAndProbesSeeThem)
{
    THexConv conv;
    TRomFile rom;
    rom.Open(path);
    EXPECT_EQ(rom.ReadByteHex(100), "BC"); // loads the block holding 100
    rom.WritePointer(100, 0x101238, conv);
    // The block is already in memory with BC at this offset, so the write must not leave that
    // cached copy in use.
    EXPECT_EQ(rom.ReadByteHex(100), "38");
    EXPECT_EQ(rom.ReadByteHex(103), "08");
    rom.Close();

    Bytes expected = image;
    PutWord(expected, 100, 0x08101238);
    EXPECT_EQ(ReadFile(path), expected);
}

TEST_F(RomFileTest, WritesThatWouldLeaveTheFileAreRefused)
{
    THexConv conv;
    TRomFile rom;
    rom.Open(path);
    EXPECT_THROW(rom.WritePointer(-1, 0x10, conv), ERomError);
    // A pointer takes four bytes, so 199996 is the last offset that fits. At 199997 the fourth
    // byte would land on 200000 and the file would grow.
    EXPECT_THROW(rom.WritePointer(199997, 0x10, conv), ERomError);
    // INT32_MAX + 4 does not fit in 32 bits, so the range check must not wrap to a negative end
    // that looks inside.
    EXPECT_THROW(rom.WritePointer(INT32_MAX, 0x10, conv), ERomError);
    EXPECT_NO_THROW(rom.WritePointer(199996, 0x10, conv));
    rom.Close();
    EXPECT_EQ(ReadFile(path).size(), 200000u);
}

TEST_F(RomFileTest, OpenRefusals)
{
    const std::string missing = dir.File("missing.gba");
    const std::string directory = dir.File("folder.gba");
    std::filesystem::create_directory(directory);
    const std::string readOnly = dir.File("readonly.gba");
    WriteFile(readOnly, {1, 2, 3});
    MakeReadOnly(readOnly);

#ifndef _WIN32
    const std::string fifo = dir.File("pipe.gba");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string loop = dir.File("loop.gba");
    std::filesystem::create_symlink(loop, loop);
    const std::string underAFile = readOnly + "/x.gba";
    const std::string tooLong = dir.File(std::string(300, 'x') + ".gba");
#endif

    struct Case {
        std::string name;
        std::string reason;
    };
    const Case cases[] = {
        {"", "nessun file scelto"},       {missing, "il file non esiste"},
        {directory, "cartella"},          {readOnly, "sola lettura"},
#ifdef _WIN32
        {"NUL", "non è un file normale"}, {dir.File("no-such-folder/x.gba"), "la cartella indicata non esiste"},
#else
        // Neither blocks: nothing that is not a regular file is opened.
        {fifo, "non è un file normale"},
        {"/dev/null", "non è un file normale"},
        {loop, "collegamenti simbolici"},
        {underAFile, "non è una cartella"},
        {tooLong, "troppo lungo"},
        {dir.File("no-such-folder/x.gba"), "il file non esiste"},
#endif
    };
#ifndef _WIN32
    ::alarm(30); // a test that blocks fails instead of hanging
#endif
    for (const Case& c : cases) {
        TRomFile rom;
        try {
            rom.Open(c.name);
            ADD_FAILURE() << "opened " << c.name;
        } catch (const ERomError& error) {
            EXPECT_NE(std::string(error.what()).find(c.reason), std::string::npos) << error.what();
            // The general system error text would mean that the case has no wording of its own.
            EXPECT_EQ(std::string(error.what()).find("errore di sistema"), std::string::npos) << error.what();
        }
        EXPECT_FALSE(rom.IsOpen());
        TRomFile checker;
        // The same names must be refused for reading too. The read-only file is left out because
        // it may be read, as the end of the test checks.
        if (!c.name.empty() && c.name != readOnly) {
            EXPECT_THROW(checker.Open(c.name, TRomFile::Access::ReadOnly), ERomError) << c.name;
        }
    }
#ifndef _WIN32
    ::alarm(0);
#endif
    // Opening a name that does not exist must not create the file.
    EXPECT_FALSE(std::filesystem::exists(missing));
    EXPECT_EQ(ReadFile(readOnly), (Bytes{1, 2, 3}));

    // Reading only is fine for a read-only file.
    TRomFile reader;
    EXPECT_NO_THROW(reader.Open(readOnly, TRomFile::Access::ReadOnly));
    EXPECT_THROW(reader.WriteBytes(0, "x", 1), ERomError);
}

TEST_F(RomFileTest, AFileHeldByAnotherOpenerIsRefused)
{
    {
        const HeldFile other(path);
        ASSERT_TRUE(other.Held());
        for (const auto access : {TRomFile::Access::ReadWrite, TRomFile::Access::ReadOnly}) {
            TRomFile rom;
            try {
                rom.Open(path, access);
                ADD_FAILURE() << "opened a held file";
            } catch (const ERomError& error) {
                EXPECT_NE(std::string(error.what()).find("aperto da un altro programma"), std::string::npos)
                    << error.what();
            }
        }
    }
    TRomFile rom;
    EXPECT_NO_THROW(rom.Open(path));

    // And while a run holds it, nobody else gets it, not even to read.
    EXPECT_FALSE(OthersCanRead(path));
    EXPECT_FALSE(HeldFile(path).Held());
    rom.Close();
    EXPECT_TRUE(OthersCanRead(path));

    // A check shares the file with readers only.
    rom.Open(path, TRomFile::Access::ReadOnly);
    EXPECT_TRUE(OthersCanRead(path));
    // Readers may share the file, but an opener that wants it for itself is still turned away.
    EXPECT_FALSE(HeldFile(path).Held());
    rom.Close();
}

// A full path longer than the classic 260-character limit of Windows opens:
// no part of it is too long, only the whole. The test makes and removes the
// deep folders itself: on Windows through the "\\?\" form, which is the only
// form of such a path that every Windows accepts for creating folders.
class LongFolder {
public:
    // Each pass adds 61 characters, a separator and 60 letters, until the path has at least 300. A
    // base of 40 characters gets five folders and ends at 345. The base must be shorter than 300,
    // since Write needs at least one folder to put a file in.
    explicit LongFolder(const std::string& base)
    {
        std::string folder = base;
        try {
            while (folder.size() < 300) {
                folder += kSeparator + std::string(60, 'd');
                MakeFolder(folder);
                folders_.push_back(folder);
            }
        } catch (...) {
            // An object whose constructor throws gets no destructor call, so the folders made so
            // far are removed here.
            RemoveAll();
            throw;
        }
    }
    ~LongFolder() { RemoveAll(); }
    LongFolder(const LongFolder&) = delete;
    LongFolder& operator=(const LongFolder&) = delete;

    std::string Write(const std::string& name, const Bytes& bytes)
    {
        const std::string file = folders_.back() + kSeparator + name;
        // Listed before it is created, so a file left half written by a failure is still removed.
        files_.push_back(file);
#ifdef _WIN32
        const HANDLE handle = CreateFileW(Long(file).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
        if (handle == INVALID_HANDLE_VALUE)
            throw std::runtime_error("cannot create " + file);
        DWORD done = 0;
        const bool ok =
            ::WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr) && done == bytes.size();
        ::CloseHandle(handle);
        if (!ok)
            throw std::runtime_error("cannot write " + file);
#else
        WriteFile(file, bytes);
#endif
        return file;
    }

private:
    // The C runtime's own folder listing is not safe on paths this long, so
    // nothing of this tree may be left for the temporary folder's cleanup.
    void RemoveAll()
    {
        // Files go first and then the folders from the deepest up, because a folder must be empty
        // to be removed.
        for (const std::string& file : files_)
            RemoveFile(file);
        for (auto it = folders_.rbegin(); it != folders_.rend(); ++it)
            RemoveFolder(*it);
        files_.clear();
        folders_.clear();
    }

#ifdef _WIN32
    static constexpr char kSeparator = '\\';
    static std::wstring Long(const std::string& path)
    {
        // With this prefix Windows takes the path as it stands, resolving no "..", forward slash
        // or relative start, so callers must pass an absolute path with backslashes.
        return L"\\\\?\\" + os::Utf8ToWide(path);
    }
    static void MakeFolder(const std::string& path)
    {
        if (!CreateDirectoryW(Long(path).c_str(), nullptr))
            throw std::runtime_error("cannot create " + path);
    }
    static void RemoveFile(const std::string& path)
    {
        DeleteFileW(Long(path).c_str());
    }
    static void RemoveFolder(const std::string& path)
    {
        RemoveDirectoryW(Long(path).c_str());
    }
#else
    static constexpr char kSeparator = '/';
    static void MakeFolder(const std::string& path)
    {
        std::filesystem::create_directory(path);
    }
    static void RemoveFile(const std::string& path)
    {
        std::filesystem::remove(path);
    }
    static void RemoveFolder(const std::string& path)
    {
        std::filesystem::remove(path);
    }
#endif

    std::vector<std::string> folders_;
    std::vector<std::string> files_;
};

TEST_F(RomFileTest, PathsLongerThanTheOldLimitOpen)
{
    // Made absolute because the prefixed Windows form takes no relative path. It is declared
    // before rom, so rom is destroyed first and the file is closed before the folders go, even if
    // an ASSERT returns early.
    LongFolder folder(Utf8(std::filesystem::absolute(dir.Path())));
    const std::string file = folder.Write("rom.gba", image);
    ASSERT_GT(file.size(), 300u);
    TRomFile rom;
    ASSERT_NO_THROW(rom.Open(file));
    EXPECT_EQ(rom.ReadByteHex(4), "E8");
    rom.Close();
}

// Names outside any one legacy code page: accented Latin, Cyrillic, an emoji.
TEST_F(RomFileTest, NamesInAnyScript)
{
    for (const std::string name : {"città è già.gba", "Привет.gba", "ゲーム😀.gba"}) {
        const std::string file = dir.File(name);
        WriteFile(file, image);
        THexConv conv;
        TRomFile rom;
        ASSERT_NO_THROW(rom.Open(file)) << name;
        EXPECT_EQ(rom.FileName(), file);
        rom.WritePointer(8, 0x101238, conv);
        rom.Close();
        Bytes expected = image;
        PutWord(expected, 8, 0x08101238);
        EXPECT_EQ(ReadFile(file), expected) << name;
    }
}

#ifndef _WIN32
// A process that holds a POSIX record lock on the file until told to go.
class RecordLockHolder {
public:
    // The lock is taken in a child because record locks belong to a process: one taken here would
    // not conflict with a record lock that this same process asks for. The constructor waits for
    // the child's answer, so the lock is in place, or known to have failed, when the test goes on.
    // type is F_WRLCK or F_RDLCK.
    RecordLockHolder(const std::string& path, short type)
    {
        if (::pipe(ready_) != 0 || ::pipe(release_) != 0)
            throw std::runtime_error("pipe");
        child_ = ::fork();
        if (child_ == 0) {
            const int fd = ::open(path.c_str(), type == F_WRLCK ? O_RDWR : O_RDONLY);
            // Zeroed, so start and length are 0. A length of 0 reaches to the end of the file,
            // which locks the whole of it.
            struct flock lock {};
            lock.l_type = type;
            lock.l_whence = SEEK_SET;
            const char ok = fd >= 0 && ::fcntl(fd, F_SETLK, &lock) == 0 ? 'y' : 'n';
            (void)!::write(ready_[1], &ok, 1);
            // The child sleeps in this read, holding the lock, until the destructor writes. It
            // leaves by _exit so as not to run the parent's exit handlers or flush its copied
            // output buffers.
            char go = 0;
            (void)!::read(release_[0], &go, 1);
            ::_exit(0);
        }
        char ok = 0;
        (void)!::read(ready_[0], &ok, 1);
        locked_ = ok == 'y';
    }
    ~RecordLockHolder()
    {
        // Wakes the child and then waits for it to end, so the lock is gone before the next open
        // is tried.
        const char go = 'g';
        (void)!::write(release_[1], &go, 1);
        ::waitpid(child_, nullptr, 0);
        for (const int fd : {ready_[0], ready_[1], release_[0], release_[1]})
            ::close(fd);
    }
    RecordLockHolder(const RecordLockHolder&) = delete;
    RecordLockHolder& operator=(const RecordLockHolder&) = delete;
    bool Locked() const { return locked_; }

private:
    // ready_ brings the child's answer to the parent and release_ the word to go to the child.
    // Index 0 is the reading end, index 1 the writing end.
    int ready_[2] = {-1, -1};
    int release_[2] = {-1, -1};
    pid_t child_ = -1;
    bool locked_ = false;
};

TEST_F(RomFileTest, AHolderOfARecordLockIsRespected)
{
    {
        const RecordLockHolder writer(path, F_WRLCK);
        ASSERT_TRUE(writer.Locked());
        for (const auto access : {TRomFile::Access::ReadWrite, TRomFile::Access::ReadOnly}) {
            TRomFile rom;
            try {
                rom.Open(path, access);
                ADD_FAILURE() << "opened a file with a write lock on it";
            } catch (const ERomError& error) {
                EXPECT_NE(std::string(error.what()).find("aperto da un altro programma"), std::string::npos)
                    << error.what();
            }
        }
    }
    {
        // A reader lets --check read, not a run write.
        const RecordLockHolder reader(path, F_RDLCK);
        ASSERT_TRUE(reader.Locked());
        // One object serves both tries, so a refused open must leave it fit for another.
        TRomFile rom;
        EXPECT_THROW(rom.Open(path), ERomError);
        EXPECT_NO_THROW(rom.Open(path, TRomFile::Access::ReadOnly));
    }
    // While we hold the file, record locks are refused to others, in this
    // process too.
    TRomFile rom;
    rom.Open(path);
    const int other = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(other, 0);
    struct flock lock {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    // F_OFD_SETLK ties a lock to the open file description and not to the process, which is why it
    // can conflict within one process. It needs l_pid to be 0, as the empty braces make it.
    EXPECT_NE(::fcntl(other, F_OFD_SETLK, &lock), 0);
    rom.Close();
    EXPECT_EQ(::fcntl(other, F_OFD_SETLK, &lock), 0);
    ::close(other);
}
#endif

TEST_F(RomFileTest, EmptyFileHasNoBytes)
{
    const std::string empty = dir.File("empty.gba");
    WriteFile(empty, {});
    TRomFile rom;
    rom.Open(empty);
    // An empty file opens like any other, but even offset 0 is past its end.
    EXPECT_EQ(rom.Size(), 0);
    EXPECT_THROW(rom.ReadByteHex(0), ERomError);
}

TEST_F(RomFileTest, UseAfterCloseIsAnError)
{
    TRomFile rom;
    rom.Open(path);
    rom.Close();
    EXPECT_THROW(rom.ReadByteHex(0), ERomError);
    // A second Close is an error and not a quiet repeat.
    EXPECT_THROW(rom.Close(), ERomError);
}

} // namespace
