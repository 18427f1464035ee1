#include "Exception.h"
#include "Hexc.h"
#include "OsTest.h"
#include "RomFile.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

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
    MakeReadOnly(readOnly);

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
        {"/dev/null", "non è un file normale"},
        {dir.File(std::string(300, 'n') + ".gba"), "il nome del file è troppo lungo"},
        {dir.File("no-such-folder/x.gba"), "il file non esiste"},
#endif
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
    EXPECT_FALSE(HeldFile(path).Held());
    rom.Close();
}

// A full path longer than the classic 260-character limit of Windows opens:
// no part of it is too long, only the whole.
TEST_F(RomFileTest, PathsLongerThanTheOldLimitOpen)
{
    std::filesystem::path folder = NativePath(dir.File(""));
    while (Utf8(folder).size() < 300)
        folder /= std::string(60, 'd');
    std::filesystem::create_directories(folder);
    const std::string file = Utf8(folder / "rom.gba");
    WriteFile(file, image);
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
