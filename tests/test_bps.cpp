// BPS patches: the CRC-32, patches made and read back by the tests' own
// reader, and the patches the core must refuse.
#include "Bps.h"
#include "BpsReference.h"
#include "BpsSink.h"
#include "Crc32.h"
#include "FileSystem.h"
#include "NewFile.h"
#include "OsTest.h"
#include "StepWatch.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>

using namespace korvath;
using namespace korvath::test;
namespace ref = korvath::test::bps;

namespace {

Bytes MakePatch(const Bytes& source, const Bytes& target, const std::string& metadata = "")
{
    VectorSink sink;
    korvath::bps::MakeLinearPatch(source, target, metadata, sink);
    return sink.bytes;
}

// The patch applied from a separate source and in the source's own buffer
// (with room for the target): the same target, or the same refusal.
Bytes Apply(const Bytes& source, const Bytes& patch)
{
    korvath::bps::TMemoryInput input(patch);
    std::optional<Bytes> separate;
    std::string refusal;
    try {
        const korvath::bps::TBuffer target = korvath::bps::ApplyPatch(source, input);
        separate = Bytes(target.Data(), target.Data() + target.Size());
    } catch (const ERomError& error) {
        refusal = error.what();
    }
    korvath::bps::TBuffer own(source.size(), source.size() + 0x1000);
    std::copy(source.begin(), source.end(), own.Data());
    try {
        const korvath::bps::TBuffer target = korvath::bps::ApplyPatch(std::move(own), input);
        EXPECT_EQ(separate, Bytes(target.Data(), target.Data() + target.Size()));
        return *separate;
    } catch (const ERomError& error) {
        EXPECT_EQ(refusal, error.what());
        throw;
    }
}

Bytes Text(const char* text)
{
    return Bytes(text, text + std::char_traits<char>::length(text));
}

TEST(Crc32, KnownValues)
{
    EXPECT_EQ(Crc32(0, "123456789", 9), 0xCBF43926u);
    EXPECT_EQ(Crc32(0, "", 0), 0u);
    const Bytes zeros(4096, 0);
    EXPECT_EQ(Crc32(0, zeros.data(), zeros.size()), ref::BitwiseCrc(zeros));
}

// Every length and alignment around the folding kernel's steps (16, 128
// bytes) against the bitwise reference, and in pieces as in one go.
TEST(Crc32, FastPathsAgreeWithTheBitwiseReference)
{
    const Bytes bytes = test::bps::RandomImage(1200, 1);
    for (std::size_t offset = 0; offset < 16; offset += 5)
        for (std::size_t size = 0; size + offset <= bytes.size(); size += size < 300 ? 1 : 97) {
            const Bytes piece(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                              bytes.begin() + static_cast<std::ptrdiff_t>(offset + size));
            const std::uint32_t expected = ref::BitwiseCrc(piece);
            ASSERT_EQ(Crc32(0, piece.data(), piece.size()), expected) << offset << '+' << size;
            ASSERT_EQ(Crc32Portable(0, piece.data(), piece.size()), expected) << offset << '+' << size;
            const std::size_t half = size / 3;
            ASSERT_EQ(Crc32(Crc32(0, piece.data(), half), piece.data() + half, size - half), expected) << size;
        }
}

struct RoundTrip {
    const char* name;
    std::function<void(Bytes& source, Bytes& target)> make;
    std::size_t largestPatch; // beyond the frame
};

// The magic, the sizes (three bytes each for 64 KiB), the metadata size, the
// metadata, the checksums.
constexpr std::size_t kFrame = 4 + 3 + 3 + 1 + 18 + 12;

// Patches of generated images, read back by the tests' reader and applied by
// the core: the target, through SourceRead and TargetRead only, and small
// where the images mostly agree.
TEST(Bps, RoundTripsOfGeneratedImages)
{
    const std::size_t kSize = 0x10000;
    const RoundTrip cases[] = {
        {"equal images", [](Bytes&, Bytes&) {}, 3},
        {"one byte changed", [](Bytes&, Bytes& t) { t[0x1234] ^= 0xFF; }, 8},
        {"first and last bytes changed",
         [](Bytes&, Bytes& t) {
             t.front() ^= 1;
             t.back() ^= 1;
         },
         10},
        {"a run that agrees for fewer bytes than an action costs",
         [](Bytes&, Bytes& t) {
             for (std::size_t i = 0x100; i < 0x120; i += 3)
                 t[i] ^= 0x55;
         },
         0x20 + 8},
        {"text moved inside the image",
         [](Bytes& s, Bytes& t) {
             const Bytes text = Text("Benvenuto nel villaggio! Hai bisogno di aiuto?");
             std::copy(text.begin(), text.end(), s.begin() + 0x2000);
             std::copy(text.begin(), text.end(), t.begin() + 0x8000);
         },
         2 * 46 + 16},
        {"a longer target", [](Bytes&, Bytes& t) { t.resize(t.size() + 0x100, 0xEE); }, 0x100 + 8},
        {"a shorter target", [](Bytes&, Bytes& t) { t.resize(t.size() - 0x100); }, 3},
        {"an empty target", [](Bytes&, Bytes& t) { t.clear(); }, 0},
        {"an empty source", [](Bytes& s, Bytes&) { s.clear(); }, kSize + 3},
        {"every byte different",
         [](Bytes&, Bytes& t) {
             for (std::uint8_t& b : t)
                 b ^= 0x80;
         },
         kSize + 3},
    };
    for (const RoundTrip& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes source = test::bps::RandomImage(kSize, 7), target = source;
        c.make(source, target);
        const Bytes patch = MakePatch(source, target, "<nome>prova</nome>");
        const auto read = ref::Read(patch, source);
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(read->Target, target);
        EXPECT_EQ(read->Metadata, "<nome>prova</nome>");
        for (const int kind : read->Kinds)
            EXPECT_LE(kind, 1);
        EXPECT_LE(patch.size(), kFrame + c.largestPatch) << patch.size();
        EXPECT_EQ(Apply(source, patch), target);
    }
}

Bytes MakeCompact(const Bytes& source, const Bytes& target)
{
    VectorSink sink;
    korvath::bps::MakeCompactPatch(source, target, "", sink);
    return sink.bytes;
}

struct CompactCase {
    const char* name;
    std::function<void(Bytes& source, Bytes& target)> make;
    std::size_t largestPatch;   // beyond the frame
    std::vector<int> kindsUsed; // actions the patch must hold
};

// The route of a longer translation on a small scale: an image of 64 KiB
// that ends in free space, enlarged to 256 KiB of FF, its dialogue (2 KiB at
// 0x4000) translated and written at 0x20000, a table of 1 KiB moved into
// the enlargement, and the old places given other bytes.
void EnlargedWithMovedText(Bytes& source, Bytes& target)
{
    std::fill(source.begin() + 0xC000, source.end(), 0xFF);
    target = source;
    target.resize(0x40000, 0xFF);
    const Bytes translated = test::bps::RandomImage(0x800, 11);
    std::copy(translated.begin(), translated.end(), target.begin() + 0x20000);
    std::fill(target.begin() + 0x4000, target.begin() + 0x4800, 0x00);
    std::copy(source.begin() + 0x6000, source.begin() + 0x6400, target.begin() + 0x30000);
    std::fill(target.begin() + 0x6000, target.begin() + 0x6400, 0xFF);
}

// Compact patches and linear ones of the same images make the same target
// through the core and through the tests' reader; the compact one is no
// larger, holds the copies the images call for, and stays near the bytes
// that are truly new.
TEST(Bps, CompactPatchesMakeWhatLinearOnesMake)
{
    const std::size_t kSize = 0x10000;
    const CompactCase cases[] = {
        {"equal images", [](Bytes&, Bytes&) {}, 3, {0}},
        {"a run of FF where the source had data",
         [](Bytes&, Bytes& t) { std::fill(t.begin() + 0x1000, t.begin() + 0x5000, 0xFF); },
         16,
         {0, 1, 3}},
        {"a run at the very start",
         [](Bytes&, Bytes& t) { std::fill(t.begin(), t.begin() + 0x100, 0x00); },
         16,
         {0, 1, 3}},
        {"runs shorter than a copy is worth",
         [](Bytes&, Bytes& t) {
             for (std::size_t i = 0x100; i < 0x400; i += 7)
                 std::fill(t.begin() + static_cast<std::ptrdiff_t>(i), t.begin() + static_cast<std::ptrdiff_t>(i + 5),
                           static_cast<std::uint8_t>(i));
         },
         0x300 + 8,
         {0, 1}},
        {"a table moved back, its old place cleared",
         [](Bytes& s, Bytes& t) {
             std::copy(s.begin() + 0x8000, s.begin() + 0x8800, t.begin() + 0x2000);
             std::fill(t.begin() + 0x8000, t.begin() + 0x8800, 0x00);
         },
         32,
         {0, 2, 3}},
        {"text moved forward with its original still in place, at an odd offset",
         [](Bytes& s, Bytes& t) { std::copy(s.begin() + 0x1003, s.begin() + 0x1403, t.begin() + 0x9001); },
         24,
         {0, 2}},
        {"a block written twice, the second time from the first",
         [](Bytes&, Bytes& t) {
             const Bytes fresh = test::bps::RandomImage(0x400, 12);
             std::copy(fresh.begin(), fresh.end(), t.begin() + 0x2000);
             std::copy(fresh.begin(), fresh.end(), t.begin() + 0xA000);
         },
         0x400 + 24,
         {0, 1, 3}},
        {"an enlargement with text and a table moved into it", EnlargedWithMovedText, 0x800 + 64, {0, 1, 2, 3}},
        {"a longer target that repeats its last byte",
         [](Bytes&, Bytes& t) { t.resize(t.size() + 0x1000, t.back()); },
         8,
         {0, 3}},
        {"a shorter target", [](Bytes&, Bytes& t) { t.resize(t.size() - 0x100); }, 3, {0}},
        {"an empty target", [](Bytes&, Bytes& t) { t.clear(); }, 0, {}},
        {"an empty source", [](Bytes& s, Bytes&) { s.clear(); }, kSize + 3, {1}},
        {"random changes of every length",
         [](Bytes&, Bytes& t) {
             std::mt19937 random(13);
             for (int i = 0; i < 300; ++i) {
                 const std::size_t at = random() % (t.size() - 64), length = 1 + random() % 40;
                 for (std::size_t j = 0; j < length; ++j)
                     t[at + j] = static_cast<std::uint8_t>(random());
             }
         },
         300 * 44,
         {0, 1}},
    };
    for (const CompactCase& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes source = test::bps::RandomImage(kSize, 7), target = source;
        c.make(source, target);
        const Bytes compact = MakeCompact(source, target), linear = MakePatch(source, target);
        const auto read = ref::Read(compact, source);
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(read->Target, target);
        EXPECT_EQ(Apply(source, compact), target);
        EXPECT_EQ(Apply(source, linear), target);
        for (const int kind : c.kindsUsed)
            EXPECT_NE(std::ranges::find(read->Kinds, kind), read->Kinds.end()) << "action " << kind;
        EXPECT_LE(compact.size(), linear.size());
        EXPECT_LE(compact.size(), kFrame - 18 + c.largestPatch) << compact.size();
    }
}

// Images whose changes are drawn at random, moved stretches among them,
// over many seeds: whatever the compact writer picks, the target comes out.
TEST(Bps, CompactPatchesOfRandomChanges)
{
    for (unsigned seed = 0; seed < 60; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        Bytes source = test::bps::RandomImage(0x2000 + random() % 0x2000, seed);
        // Runs and repeats in the source too, as images have.
        std::fill(source.begin() + 0x100, source.begin() + 0x100 + random() % 0x400, 0xFF);
        Bytes target = source;
        target.resize(source.size() + random() % 0x3000 - 0x1000, 0xFF);
        for (int i = 0, changes = 1 + static_cast<int>(random() % 12); i < changes; ++i) {
            const std::size_t length = 1 + random() % 0x300, at = random() % (target.size() - length);
            switch (random() % 4) {
            case 0: // new bytes
                for (std::size_t j = 0; j < length; ++j)
                    target[at + j] = static_cast<std::uint8_t>(random());
                break;
            case 1: // a run
                std::fill_n(target.begin() + static_cast<std::ptrdiff_t>(at), length,
                            static_cast<std::uint8_t>(random()));
                break;
            case 2: { // from the source, elsewhere
                const std::size_t from = random() % (source.size() - length);
                std::copy_n(source.begin() + static_cast<std::ptrdiff_t>(from), length,
                            target.begin() + static_cast<std::ptrdiff_t>(at));
                break;
            }
            default: { // from the target itself, overlapping maybe
                const std::size_t from = random() % (target.size() - length);
                const Bytes piece(target.begin() + static_cast<std::ptrdiff_t>(from),
                                  target.begin() + static_cast<std::ptrdiff_t>(from + length));
                std::copy(piece.begin(), piece.end(), target.begin() + static_cast<std::ptrdiff_t>(at));
            }
            }
        }
        const Bytes compact = MakeCompact(source, target);
        const auto read = ref::Read(compact, source);
        ASSERT_TRUE(read.has_value());
        ASSERT_EQ(read->Target, target);
        ASSERT_EQ(Apply(source, compact), target);
        EXPECT_LE(compact.size(), MakePatch(source, target).size());
    }
}

TEST(Bps, TheProjectsNameSurvivesTheMetadata)
{
    for (const std::string name : {"Breath of Fire ITA", "A & B <beta>", "Città", ""}) {
        const std::string metadata = korvath::bps::ProjectMetadata(name);
        EXPECT_EQ(korvath::bps::ProjectName(metadata), name) << metadata;
        const Bytes image = test::bps::RandomImage(64, 2);
        const auto read = ref::Read(MakePatch(image, image, metadata), image);
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(read->Metadata, metadata);
    }
    EXPECT_EQ(korvath::bps::ProjectName("testo libero"), "");
}

// Patches written by hand that use every kind of action, overlapping target
// copies included: the core reads them as the tests' reader does.
TEST(Bps, ReadsEveryKindOfAction)
{
    const Bytes source = Text("abcdefghij");
    // "ab" (source), "XY" (patch), "hij" (source copy from 7), "cd" (source
    // copy back to 2), "cdcdcd" (target copy from 7, overlapping what it writes).
    const Bytes target = Text("abXYhijcdcdcdcd");
    ref::Writer w;
    w.Header(source.size(), target.size())
        .Action(0, 2)
        .Action(1, 2)
        .Raw(Text("XY"))
        .Action(2, 3)
        .Offset(7)
        .Action(2, 2)
        .Offset(-8)
        .Action(3, 6)
        .Offset(7);
    const Bytes patch = w.Finish(source, target);
    const auto read = ref::Read(patch, source);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->Target, target);
    EXPECT_EQ(Apply(source, patch), target);
}

struct Refusal {
    const char* name;
    std::function<Bytes(const Bytes& source, const Bytes& target)> patch;
    const char* words;
    bool wrongImage = false;
};

// Every patch here is refused with its reason; none makes a target, and
// the tests' reader refuses it too.
TEST(Bps, RefusesBadPatches)
{
    const Bytes source = test::bps::RandomImage(0x400, 3);
    Bytes target = source;
    target[0x10] ^= 1;
    const auto valid = [](const Bytes& s, const Bytes& t) { return MakePatch(s, t); };
    // A patch from a header and actions, with right checksums.
    const auto handMade = [](std::function<void(ref::Writer&)> body) {
        return [body](const Bytes& s, const Bytes& t) {
            ref::Writer w;
            body(w);
            return w.Finish(s, t);
        };
    };
    const std::uint64_t kHuge = 1ull << 40;
    const Refusal cases[] = {
        {"not a patch", [](const Bytes&, const Bytes&) { return Text("PK\x03\x04 zip"); }, "non è una patch BPS"},
        {"only the magic", [](const Bytes&, const Bytes&) { return Text("BPS1"); }, "troncata"},
        {"a damaged byte",
         [&](const Bytes& s, const Bytes& t) {
             Bytes p = valid(s, t);
             p[p.size() / 2] ^= 0x04;
             return p;
         },
         "danneggiata"},
        {"cut short",
         [&](const Bytes& s, const Bytes& t) {
             Bytes p = valid(s, t);
             p.resize(p.size() - 5);
             return p;
         },
         "danneggiata o troncata"},
        {"a target larger than 64 MiB", handMade([&](ref::Writer& w) { w.Header(0x400, (64u << 20) + 1); }),
         "più del massimo di 64 MiB"},
        {"a source of a terabyte", handMade([&](ref::Writer& w) { w.Header(kHuge, 0x400); }),
         "più del massimo di 64 MiB"},
        {"metadata past the end",
         handMade([&](ref::Writer& w) { w.Raw(Text("BPS1")).Number(0x400).Number(0x400).Number(kHuge); }), "metadati"},
        {"a number over 64 bits", handMade([&](ref::Writer& w) {
             w.Raw(Text("BPS1")).Raw(Bytes(10, 0x00)).Raw({0x80, 0x80, 0x80});
         }),
         "64 bit"},
        {"a number cut short by the footer", handMade([&](ref::Writer& w) {
             w.Header(0x400, 0x400).Raw({0x00, 0x00});
         }),
         "oltre la fine delle azioni"},
        {"a read past the source's end", handMade([&](ref::Writer& w) { w.Header(0x400, 0x800).Action(0, 0x800); }),
         "legge oltre la fine dell'immagine di partenza"},
        {"a write past the target's end", handMade([&](ref::Writer& w) { w.Header(0x400, 0x400).Action(0, 0x401); }),
         "scrive oltre la fine dell'immagine di arrivo"},
        {"target bytes past the patch's end",
         handMade([&](ref::Writer& w) { w.Header(0x400, 0x400).Action(1, 0x400).Raw(Bytes(10, 1)); }),
         "oltre la fine delle azioni"},
        {"a source copy before the start",
         handMade([&](ref::Writer& w) { w.Header(0x400, 0x400).Action(2, 0x10).Offset(-1); }),
         "fuori dall'immagine di partenza"},
        {"a source copy past the end",
         handMade([&](ref::Writer& w) { w.Header(0x400, 0x400).Action(2, 0x10).Offset(0x3F8); }),
         "fuori dall'immagine di partenza"},
        {"a source copy with the largest offset",
         handMade([&](ref::Writer& w) { w.Header(0x400, 0x400).Action(2, 1).Number(~std::uint64_t{0}); }),
         "fuori dall'immagine di partenza"},
        {"a target copy of bytes not yet written",
         handMade([&](ref::Writer& w) { w.Header(0x400, 0x400).Action(0, 4).Action(3, 4).Offset(4); }),
         "non ancora scritti"},
        {"actions that stop early", handMade([&](ref::Writer& w) { w.Header(0x400, 0x400).Action(0, 0x3FF); }),
         "finiscono prima"},
        {"bytes after the last action",
         handMade([&](ref::Writer& w) { w.Header(0x400, 0x400).Action(0, 0x400).Raw({0x80}); }), "byte in più"},
        {"a result that is not the target",
         [&](const Bytes& s, const Bytes&) {
             ref::Writer w;
             w.Header(0x400, 0x400).Action(0, 0x400);
             return w.Finish(s, Bytes(0x400, 0));
         },
         "il risultato non è quello della patch"},
        {"another image", [&](const Bytes&, const Bytes& t) { return valid(test::bps::RandomImage(0x400, 99), t); },
         "non è quella da cui è stata fatta la patch", true},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes patch = c.patch(source, target);
        EXPECT_FALSE(ref::Read(patch, source).has_value());
        try {
            Apply(source, patch);
            ADD_FAILURE() << "applied";
        } catch (const korvath::bps::ENotThePatchSource& error) {
            EXPECT_TRUE(c.wrongImage);
            EXPECT_FALSE(error.AlreadyPatched);
            EXPECT_NE(std::string(error.what()).find(c.words), std::string::npos) << error.what();
        } catch (const korvath::bps::EBadPatch& error) {
            EXPECT_FALSE(c.wrongImage);
            EXPECT_NE(std::string(error.what()).find(c.words), std::string::npos) << error.what();
        }
    }
}

// A patch of many small actions is read a few times over, not once per
// action: what applying reads of it, counted.
TEST(Bps, ReadsAPatchOfManyActionsAFewTimesOver)
{
    class Counting : public korvath::bps::TInput {
    public:
        explicit Counting(const Bytes& bytes) : memory_(bytes), size_(bytes.size()) {}
        std::uint64_t Size() const override { return size_; }
        void Read(std::uint64_t offset, std::uint8_t* data, std::size_t size) override
        {
            read += size;
            memory_.Read(offset, data, size);
        }
        std::uint64_t read = 0;

    private:
        korvath::bps::TMemoryInput memory_;
        std::uint64_t size_;
    };
    const Bytes source = test::bps::RandomImage(0x100000, 8);
    Bytes target = source;
    for (std::size_t i = 0; i < target.size(); i += 16)
        target[i] ^= 0x5A;
    const Bytes patch = MakePatch(source, target);
    for (const bool inPlace : {false, true}) {
        Counting input(patch);
        korvath::bps::TBuffer own(source.size());
        std::copy(source.begin(), source.end(), own.Data());
        const korvath::bps::TBuffer made =
            inPlace ? korvath::bps::ApplyPatch(std::move(own), input) : korvath::bps::ApplyPatch(source, input);
        EXPECT_EQ(Bytes(made.Data(), made.Data() + made.Size()), target);
        EXPECT_LE(input.read, 4 * patch.size()) << inPlace;
    }
}

// The patched image given again: said as such, not as just another image.
TEST(Bps, TellsAnImageAlreadyPatched)
{
    const Bytes source = test::bps::RandomImage(0x400, 3);
    Bytes target(0x500, 0x41);
    std::copy(source.begin(), source.end(), target.begin());
    try {
        Apply(target, MakePatch(source, target));
        ADD_FAILURE() << "applied";
    } catch (const korvath::bps::ENotThePatchSource& error) {
        EXPECT_TRUE(error.AlreadyPatched);
        EXPECT_NE(std::string(error.what()).find("già patchata"), std::string::npos) << error.what();
    }
}

TEST(Bps, RefusesImagesOver64MiB)
{
    const Bytes big((64u << 20) + 1, 0);
    VectorSink sink;
    EXPECT_THROW(korvath::bps::MakeLinearPatch(big, Bytes(4, 0), "", sink), ERomError);
    EXPECT_THROW(korvath::bps::MakeLinearPatch(Bytes(4, 0), big, "", sink), ERomError);
    EXPECT_TRUE(sink.bytes.empty());
}

// The patch beside output (output.pulita, output.bps) applied into it, as
// the command does it.
void ApplyInto(const std::string& output)
{
    const Bytes source = ReadFile(output + ".pulita"), patch = ReadFile(output + ".bps");
    korvath::bps::TMemoryInput input(patch);
    const korvath::bps::TBuffer target = korvath::bps::ApplyPatch(source, input);
    TNewFile file(output);
    file.Write(target.Data(), target.Size());
    file.Commit();
}

class NewFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        target = source;
        target[5] ^= 1;
        target.resize(target.size() + 1000, 7);
        WriteFile(output + ".pulita", source);
        WriteFile(output + ".bps", MakePatch(source, target));
        WriteFile(output, old);
    }
    // The names in the folder other than the three files of the test.
    std::vector<std::string> Others() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
            const std::string name = Utf8(entry.path().filename());
            if (name != "nuova.gba" && name != "nuova.gba.pulita" && name != "nuova.gba.bps")
                names.push_back(name);
        }
        return names;
    }

    TempDir dir;
    const std::string output = dir.File("nuova.gba");
    // Four pieces of writing.
    const Bytes source = test::bps::RandomImage(3 * TNewFile::kPiece + 100, 4);
    const Bytes old = Text("il file che aveva il nome prima");
    Bytes target;
};

// A failed step leaves the name's old file and no temporary one.
TEST_F(NewFileTest, AFailedStepLeavesTheOldFileAndNothingElse)
{
    struct Case {
        TStep step;
        int which;
        const char* words;
    };
    const Case cases[] = {
        {TStep::NewFileWrite, 1, "errore di scrittura di"},
        {TStep::NewFileWrite, 3, "errore di scrittura di"},
        {TStep::NewFileFlush, 1, "sul disco"},
        {TStep::NewFileRename, 1, "impossibile dare al file il nome"},
    };
    for (const Case& c : cases) {
        const StepWatch failing({c.step}, c.which, c.which, kDiskFull);
        try {
            ApplyInto(output);
            ADD_FAILURE() << "written";
        } catch (const ERomError& error) {
            EXPECT_NE(std::string(error.what()).find(c.words), std::string::npos) << error.what();
        }
        EXPECT_EQ(ReadFile(output), old);
        EXPECT_EQ(Others(), std::vector<std::string>{});
    }
    ApplyInto(output);
    EXPECT_EQ(ReadFile(output), target);
    EXPECT_EQ(Others(), std::vector<std::string>{});
}

// Another program's file may have the random temporary name: another name
// is tried, that file is left as it is, and after a hundred names taken the
// run stops, saying so, with the old file under the name.
TEST_F(NewFileTest, ATakenTemporaryNameIsLeftAndAnotherTried)
{
    // Puts a file of its own at each name tried, up to `taken` names.
    class Squatter : public os::TFileSystemLayer {
    public:
        explicit Squatter(int taken) : taken_(taken) {}
        std::vector<std::string> squatted;

        os::Handle CreateNewFile(const std::string& fileName) override
        {
            if (static_cast<int>(squatted.size()) < taken_) {
                WriteFile(fileName, Text("di un altro programma"));
                squatted.push_back(Utf8(std::filesystem::path(NativePath(fileName)).filename()));
            }
            return Below().CreateNewFile(fileName);
        }

    private:
        int taken_;
    };
    {
        Squatter squatter(3);
        ApplyInto(output);
        EXPECT_EQ(ReadFile(output), target);
        EXPECT_EQ(squatter.squatted.size(), 3u);
        std::vector<std::string> others = Others();
        std::sort(others.begin(), others.end());
        std::sort(squatter.squatted.begin(), squatter.squatted.end());
        EXPECT_EQ(others, squatter.squatted);
        for (const std::string& name : others)
            EXPECT_EQ(ReadFile(dir.File(name)), Text("di un altro programma")) << name;
        for (const std::string& name : others)
            std::filesystem::remove(NativePath(dir.File(name)));
    }
    WriteFile(output, old);
    Squatter always(1 << 30);
    try {
        ApplyInto(output);
        ADD_FAILURE() << "written";
    } catch (const ERomError& error) {
        const std::string message = error.what();
        EXPECT_EQ(message.rfind("impossibile creare un file accanto a \"" + output + "\": ", 0), 0u) << message;
    }
    EXPECT_EQ(always.squatted.size(), 100u);
    EXPECT_EQ(ReadFile(output), old);
    EXPECT_EQ(Others().size(), 100u);
}

#ifndef _WIN32
const StoppedScenario kApplyInto{"patch applied into a new file", ApplyInto};

// Killed before any of its steps, a run leaves the old file under the name
// (and its temporary file, which nothing is left to remove); the new file
// gets the name only whole.
TEST_F(NewFileTest, AStoppedRunLeavesTheOldFileOrTheWholeNewOne)
{
    const int steps = RunStoppedAt(0, kApplyInto, output);
    ASSERT_EQ(steps, 4 + 1 + 1); // four pieces, the flush, the rename
    EXPECT_EQ(ReadFile(output), target);
    EXPECT_EQ(Others(), std::vector<std::string>{});
    for (int k = 1; k <= steps; ++k) {
        WriteFile(output, old);
        ASSERT_EQ(RunStoppedAt(k, kApplyInto, output), 0) << k;
        EXPECT_EQ(ReadFile(output), old) << k;
        const std::vector<std::string> left = Others();
        ASSERT_EQ(left.size(), 1u) << k;
        EXPECT_TRUE(left[0].starts_with("nuova.gba.") && left[0].ends_with(".tmp")) << left[0];
        std::filesystem::remove(dir.Path() / left[0]);
    }
}
#endif

} // namespace
