// BPS patches applied in pieces through a small window: images larger than
// the window, so that pieces and copies cross its edges, against the tests'
// own reader; and bad patches refused before anything is opened.
#include "Bps.h"
#include "BpsReference.h"
#include "BpsSink.h"
#include "NewFile.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>

using namespace korvath;
using namespace korvath::test;
namespace ref = korvath::test::bps;

namespace {

// Everything written kept, opened at most once, read back when allowed.
class TargetSink : public korvath::bps::TTargetSink {
public:
    explicit TargetSink(bool readsBack) : readsBack_(readsBack) {}
    void Open() override { ++opened; }
    void Write(const std::uint8_t* data, std::size_t size) override
    {
        EXPECT_EQ(opened, 1);
        bytes.insert(bytes.end(), data, data + size);
    }
    bool ReadsBack() const override { return readsBack_; }
    void ReadBack(std::uint64_t offset, std::uint8_t* data, std::size_t size) override
    {
        ASSERT_TRUE(readsBack_);
        ASSERT_LE(offset + size, bytes.size()) << "read back before it was written";
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), size, data);
        ++readBack;
    }
    int opened = 0, readBack = 0;
    Bytes bytes;

private:
    bool readsBack_;
};

constexpr std::size_t kWindow = 0x1000;

struct Case {
    const char* name;
    std::function<void(Bytes& source, Bytes& target)> make;
};

// 64 KiB images, sixteen windows of 4 KiB.
const Case kCases[] = {
    {"random bytes changed here and there",
     [](Bytes&, Bytes& t) {
         const Bytes noise = ref::RandomImage(t.size(), 7);
         for (std::size_t i = 0; i < t.size(); i += 97)
             t[i] = noise[i];
     }},
    {"a run of FF across several windows",
     [](Bytes&, Bytes& t) { std::fill(t.begin() + 0x0F80, t.begin() + 0x6010, 0xFF); }},
    {"a block moved far back in the source",
     [](Bytes& s, Bytes& t) { std::copy(s.begin() + 0x100, s.begin() + 0x2100, t.begin() + 0xC7F3); }},
    {"new text repeated far on in the target",
     [](Bytes&, Bytes& t) {
         const Bytes text = ref::RandomImage(0x1800, 5);
         std::copy(text.begin(), text.end(), t.begin() + 0x0FF1);
         std::copy(text.begin(), text.end(), t.begin() + 0xE000);
     }},
    {"enlarged, text moved into the new space",
     [](Bytes& s, Bytes& t) {
         t.resize(0x30000, 0xFF);
         std::copy(s.begin() + 0x4000, s.begin() + 0x7000, t.begin() + 0x21003);
         const Bytes text = ref::RandomImage(0x2000, 9);
         std::copy(text.begin(), text.end(), t.begin() + 0x28000);
     }},
    {"shrunk", [](Bytes&, Bytes& t) { t.resize(0x9001); }},
};

Bytes MakePatch(const Bytes& source, const Bytes& target, bool linear)
{
    VectorSink sink;
    (linear ? korvath::bps::MakeLinearPatch : korvath::bps::MakeCompactPatch)(source, target, "", sink);
    return sink.bytes;
}

// Compact and linear patches applied in pieces, by a target that reads back
// what it wrote and one that does not (the window then keeps what the
// copies need), and only checked: the tests' reader's target, or its CRC.
TEST(BpsPieces, ImagesLargerThanTheWindow)
{
    for (const Case& c : kCases) {
        Bytes source = ref::RandomImage(0x10000, 3), target = source;
        c.make(source, target);
        for (const bool linear : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (linear ? ", linear" : ", compact"));
            const Bytes patch = MakePatch(source, target, linear);
            const auto expected = ref::Read(patch, source);
            ASSERT_TRUE(expected.has_value());
            ASSERT_EQ(expected->Target, target);
            for (const bool readsBack : {true, false}) {
                korvath::bps::TMemoryInput sourceInput(source), patchInput(patch);
                TargetSink sink(readsBack);
                const auto info = korvath::bps::ApplyPatchInPieces(sourceInput, patchInput, &sink, kWindow);
                EXPECT_EQ(sink.opened, 1);
                EXPECT_EQ(sink.bytes, target);
                EXPECT_EQ(info.TargetSize, target.size());
                EXPECT_EQ(info.TargetCrc, ref::BitwiseCrc(target));
            }
            korvath::bps::TMemoryInput sourceInput(source), patchInput(patch);
            EXPECT_EQ(korvath::bps::ApplyPatchInPieces(sourceInput, patchInput, nullptr, kWindow).TargetCrc,
                      ref::BitwiseCrc(target));
        }
    }
}

// Copies from the target at distances around the window's size, some
// overlapping what they write: from the ring up to the window's size, read
// back beyond it when the target can, from a ring grown to the distance
// when it cannot; never from bytes not yet written out.
TEST(BpsPieces, CopiesFromTheTargetAtEveryDistance)
{
    const Bytes source = ref::RandomImage(0x8000, 4);
    for (const std::size_t distance : {std::size_t{1}, std::size_t{0x20}, std::size_t{0x7FF}, kWindow - 1, kWindow,
                                       kWindow + 1, kWindow + 0x7FF, std::size_t{0x4FF0}}) {
        SCOPED_TRACE(distance);
        Bytes target = ref::RandomImage(0x8000, 6);
        for (std::size_t i = 0x5000; i < target.size(); ++i)
            target[i] = target[i - distance];
        ref::Writer patch;
        patch.Header(source.size(), target.size())
            .Action(1, 0x5000)
            .Raw(Bytes(target.begin(), target.begin() + 0x5000))
            .Action(3, 0x3000)
            .Offset(static_cast<std::int64_t>(0x5000 - distance));
        const Bytes bytes = patch.Finish(source, target);
        ASSERT_TRUE(ref::Read(bytes, source).has_value());
        for (const bool readsBack : {true, false}) {
            korvath::bps::TMemoryInput sourceInput(source), patchInput(bytes);
            TargetSink sink(readsBack);
            korvath::bps::ApplyPatchInPieces(sourceInput, patchInput, &sink, kWindow);
            EXPECT_EQ(sink.bytes, target);
            EXPECT_EQ(sink.readBack > 0, readsBack && distance > kWindow);
        }
    }
}

// The target a new file on disk, copies from far back read from it: the
// file that gets the name holds the target, and no other is left.
TEST(BpsPieces, FarCopiesReadBackFromTheNewFile)
{
    class FileSink : public korvath::bps::TTargetSink {
    public:
        explicit FileSink(const std::string& name) : name_(name) {}
        void Open() override { file.emplace(name_); }
        void Write(const std::uint8_t* data, std::size_t size) override { file->Write(data, size); }
        bool ReadsBack() const override { return true; }
        void ReadBack(std::uint64_t offset, std::uint8_t* data, std::size_t size) override
        {
            file->ReadBack(static_cast<std::int64_t>(offset), data, size);
        }
        std::optional<TNewFile> file;

    private:
        std::string name_;
    };
    TempDir dir;
    const std::string output = dir.File("nuova.gba");
    Bytes source = ref::RandomImage(0x10000, 3), target = source;
    kCases[3].make(source, target);
    const Bytes patch = MakePatch(source, target, false);
    korvath::bps::TMemoryInput sourceInput(source), patchInput(patch);
    FileSink sink(output);
    korvath::bps::ApplyPatchInPieces(sourceInput, patchInput, &sink, kWindow);
    std::uint8_t byte = 0;
    EXPECT_THROW(sink.file->ReadBack(static_cast<std::int64_t>(target.size()), &byte, 1), ERomError);
    sink.file->Commit();
    EXPECT_EQ(ReadFile(output), target);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);
}

// Bad patches and the wrong image are refused before the target is opened;
// a patch whose target is not the one its CRC says is refused at the end,
// after writing (the caller drops what was written).
TEST(BpsPieces, RefusalsBeforeAnythingIsWritten)
{
    const Bytes source = ref::RandomImage(0x6000, 3);
    Bytes target = source;
    std::fill(target.begin() + 0x1800, target.begin() + 0x4000, 0xFF);
    const Bytes good = MakePatch(source, target, false);
    const auto handMade = [&](std::function<void(ref::Writer&)> body, const Bytes& made) {
        ref::Writer w;
        w.Header(source.size(), target.size());
        body(w);
        return w.Finish(source, made);
    };
    struct Refusal {
        const char* name;
        Bytes patch;
        Bytes image;
        const char* words;
        bool opened;
    };
    Bytes cut = good;
    cut.resize(cut.size() - 7);
    Bytes other = source;
    other[0x5FFF] ^= 1;
    const Refusal cases[] = {
        {"cut short", cut, source, "troncata", false},
        {"a source copy past the end", handMade([](ref::Writer& w) { w.Action(2, 0x6000).Offset(1); }, target), source,
         "legge fuori dall'immagine di partenza", false},
        {"a target copy of bytes not written",
         handMade([](ref::Writer& w) { w.Action(0, 0x2000).Action(3, 0x4000).Offset(0x2000); }, target), source,
         "non ancora scritti", false},
        {"a source read past a shorter source",
         handMade([](ref::Writer& w) { w.Action(1, 0x10).Raw(Bytes(0x10, 1)).Action(0, 0x5FF0); }, target),
         Bytes(source.begin(), source.begin() + 0x3000), "non è quella", false},
        {"actions that end early", handMade([](ref::Writer& w) { w.Action(0, 0x5000); }, target), source,
         "finiscono prima", false},
        {"the wrong image", good, other, "non è quella", false},
        {"the image already patched", good, target, "già patchata", false},
        {"a target that is not the one its CRC says", handMade([](ref::Writer& w) { w.Action(0, 0x6000); }, target),
         source, "il risultato non è quello della patch", true},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.name);
        korvath::bps::TMemoryInput sourceInput(c.image), patchInput(c.patch);
        TargetSink sink(true);
        try {
            korvath::bps::ApplyPatchInPieces(sourceInput, patchInput, &sink, kWindow);
            ADD_FAILURE() << "accepted";
        } catch (const ERomError& error) {
            EXPECT_NE(std::string(error.what()).find(c.words), std::string::npos) << error.what();
        }
        EXPECT_EQ(sink.opened, c.opened ? 1 : 0);
    }
}

} // namespace
