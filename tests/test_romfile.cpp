#include "Exception.h"
#include "Hexc.h"
#include "RomFile.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace korvath;
using namespace korvath::test;

namespace {

TEST(PointerText, Table)
{
    const std::vector<std::pair<std::int32_t, std::string>> cases = {
        {0x101238, "38121008"}, {0xFF, "FF000008"},      {0xFFFFFF, "FFFFFF08"},  {0, "00000008"},
        {0x117DD4, "D47D1108"}, {0x1000000, "00000009"}, {0x1234567, "67452309"}, {0x1FFFFFF, "FFFFFF09"},
    };
    for (const auto& [target, text] : cases)
        EXPECT_EQ(BuildPointerText(target), text) << std::hex << target;
}

TEST(PointerText, TargetsNoCartridgeAddressReachesAreRefused)
{
    for (const std::int32_t target : {0x2000000, 0x7FFFFFFF, -1, INT32_MIN}) {
        EXPECT_THROW(BuildPointerText(target), ERomError) << target;
        EXPECT_THROW(EncodePointer(target), ERomError) << target;
    }
}

TEST(PointerText, EncodingAgreesWithDecodingThePointerText)
{
    THexConv conv;
    conv.SetReporter([](const std::string& m) { ADD_FAILURE() << m; });
    for (std::int32_t target = 0; target <= kMaxPointerTarget; target += 0x1FF) {
        const std::string bytes = conv.StringDecode(BuildPointerText(target));
        const auto encoded = EncodePointer(target);
        ASSERT_EQ(bytes, std::string(encoded.begin(), encoded.end())) << target;
    }
}

class RomFileTest : public ::testing::Test {
protected:
    TempDir dir;
    std::string path = dir.File("image.gba");
    Bytes image;

    void SetUp() override
    {
        image.resize(200000);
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
        char expected[3];
        std::snprintf(expected, sizeof expected, "%02X", image[static_cast<std::size_t>(offset)]);
        EXPECT_EQ(rom.ReadByteHex(offset), expected) << offset;
    }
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
    EXPECT_THROW(rom.WritePointer(199997, 0x10, conv), ERomError);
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
    ::chmod(readOnly.c_str(), 0444);

    struct Case {
        std::string name;
        std::string reason;
    };
    const Case cases[] = {
        {"", "nessun file scelto"},
        {missing, "il file non esiste"},
        {directory, "cartella"},
        {readOnly, "sola lettura"},
    };
    for (const Case& c : cases) {
        TRomFile rom;
        try {
            rom.Open(c.name);
            ADD_FAILURE() << "opened " << c.name;
        } catch (const ERomError& error) {
            EXPECT_NE(std::string(error.what()).find(c.reason), std::string::npos) << error.what();
        }
        EXPECT_FALSE(rom.IsOpen());
    }
    EXPECT_FALSE(std::filesystem::exists(missing));
    EXPECT_EQ(ReadFile(readOnly), (Bytes{1, 2, 3}));

    // Reading only is fine for a read-only file.
    TRomFile reader;
    EXPECT_NO_THROW(reader.Open(readOnly, TRomFile::Access::ReadOnly));
    EXPECT_THROW(reader.WriteBytes(0, "x", 1), ERomError);
}

TEST_F(RomFileTest, AFileHeldByAnotherOpenerIsRefused)
{
    const int other = ::open(path.c_str(), O_RDWR);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    TRomFile rom;
    try {
        rom.Open(path);
        ADD_FAILURE() << "opened a locked file";
    } catch (const ERomError& error) {
        EXPECT_NE(std::string(error.what()).find("aperto da un altro programma"), std::string::npos) << error.what();
    }
    EXPECT_THROW(rom.Open(path, TRomFile::Access::ReadOnly), ERomError);
    ::close(other);
    EXPECT_NO_THROW(rom.Open(path));

    // And while we hold it, nobody else gets it.
    const int third = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(third, 0);
    EXPECT_NE(::flock(third, LOCK_SH | LOCK_NB), 0);
    rom.Close();
    EXPECT_EQ(::flock(third, LOCK_SH | LOCK_NB), 0);
    ::close(third);
}

TEST_F(RomFileTest, EmptyFileHasNoBytes)
{
    const std::string empty = dir.File("empty.gba");
    WriteFile(empty, {});
    TRomFile rom;
    rom.Open(empty);
    EXPECT_EQ(rom.Size(), 0);
    EXPECT_THROW(rom.ReadByteHex(0), ERomError);
}

TEST_F(RomFileTest, UseAfterCloseIsAnError)
{
    TRomFile rom;
    rom.Open(path);
    rom.Close();
    EXPECT_THROW(rom.ReadByteHex(0), ERomError);
    EXPECT_THROW(rom.Close(), ERomError);
}

} // namespace
