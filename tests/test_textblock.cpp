/*
 * Checks that text dumped from a GBA image into a script can be edited and put back, byte for byte
 * where nothing was changed. A test writes an image into its own temporary folder, describes a
 * block in it, turns the block into a script with Dump or DumpBlock, edits the entries in memory
 * and hands them to Insert, which plans and writes in one run. The steps share no object but the
 * file on disk, so a later Dump or Insert sees what the one before it wrote. Expected bytes and
 * pointer words are worked out here by hand or by simple loops, then compared with the whole file.
 * Refusals are checked by their Italian messages and by the file keeping its bytes.
 */
#include "GameImage.h"
#include "PointerSlots.h"
#include "Run.h"
// By its path: tests/TextBlock.h, the images' text blocks, has the same name.
#include "../domain/TextBlock.h"
#include "TextScript.h"

#include <gtest/gtest.h>

#include <random>

using namespace korvath;
using namespace korvath::test;

namespace {

// Describes the image's run of strings with every copy of its pointer table. Kind is left at its
// default, which the first test expects to come out as Range. Last is inclusive and stops before
// the last string's own 00: that 00 is at Last + 1, outside the block's bounds though it belongs
// to the text.
TTextBlock RangeBlock(const TextImage& at)
{
    TTextBlock block;
    block.First = static_cast<std::int32_t>(at.First());
    block.Last = static_cast<std::int32_t>(at.Last());
    for (const std::int64_t table : at.Tables())
        block.Tables.push_back(static_cast<std::int32_t>(table));
    return block;
}

// Four records of 8 bytes each: Last is inclusive, so 32 bytes end at Fixed() + 31. No tables are
// set, as records are found by their size alone.
TTextBlock FixedBlock(const TextImage& at)
{
    TTextBlock block;
    block.Kind = TScriptKind::Fixed;
    block.First = static_cast<std::int32_t>(at.Fixed());
    block.Last = static_cast<std::int32_t>(at.Fixed() + 31);
    block.Fixed = 8;
    return block;
}

// Reads the block as a script that has never been a file. NumberLines then gives the entries their
// script lines, which the refusals below quote, as in "riga 9".
TScript Dump(const std::string& path, const TCharTable& table, const TTextBlock& block)
{
    TRomFile rom;
    rom.Open(path, TRomFile::Access::ReadOnly);
    TScript script = DumpBlock(rom, table, block, "prova.tbl");
    NumberLines(script);
    return script;
}

// Runs a whole insertion in Write mode: RunOnRom opens the path and the lambda only makes the plan
// from the opened file. The lambda holds references, which is enough because it is used within
// this call. A test that passes no summary looks at the verdict alone.
TVerdict Insert(const std::string& path, const TCharTable& table, const TScript& script,
                const TInsertOptions& options = {}, TInsertSummary* summary = nullptr)
{
    TRunObserver observer;
    return RunOnRom(
        path, TRunMode::Write, [&](TRomFile& rom) { return PlanInsert(rom, table, script, options, summary); },
        observer);
}

// Joins the reason and the problems, one on each line, so that a failed expectation shows why the
// run ended as it did.
std::string Problems(const TVerdict& verdict)
{
    std::string text = verdict.Reason;
    for (const std::string& problem : verdict.Problems)
        text += "\n" + problem;
    return text;
}

// Takes the characters as they are, one byte each, without the table. It suits only text whose
// codes in SmallTable equal ASCII; accented letters and the line break are given as bytes beside
// it, such as 0x8B for è and 0xFE for \n.
Bytes Ascii(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

// The left operand is taken by value, so the bytes are appended to a copy and both arguments stay
// as they were.
Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Every entry's text encoded, one after another.
Bytes Encoded(const TCharTable& table, const TScript& script)
{
    Bytes bytes;
    for (const TScriptEntry& entry : script.Entries) {
        // An uncovered character would leave a hole in the bytes, so it is reported here with its
        // entry, before the longer comparison of the whole block fails without saying where.
        const TEncoded encoded = table.Encode(entry.Text);
        EXPECT_TRUE(encoded.Uncovered.empty()) << entry.Text;
        bytes.insert(bytes.end(), encoded.Bytes.begin(), encoded.Bytes.end());
    }
    return bytes;
}

} // namespace

TEST(TextBlock, ARangeIsDumpedEntryByEntryWithItsOwnEnd)
{
    TempDir dir;
    const TextImage at;
    WriteFile(dir.File("rom.gba"), at.Image());
    const TScript script = Dump(dir.File("rom.gba"), SmallTable(), RangeBlock(at));
    EXPECT_EQ(script.Kind, TScriptKind::Range);
    EXPECT_EQ(script.Tables, at.Tables());
    EXPECT_EQ(script.TableName, "prova.tbl");
    // What the bytes become: 15 02 41 99 C1 00 reads as " that A<$99><$C1><END>", since 15 02 is
    // one code for " that " and bytes without a character are written in hex. Two adjacent ends
    // give an entry that is only "<END>".
    const std::vector<std::string> texts = {"<END>",       "Ciao<END>", " that A<$99><$C1><END>",
                                            "à B\nC<END>", "<END>",     "Last<END>"};
    ASSERT_EQ(script.Entries.size(), texts.size());
    for (std::size_t k = 0; k < texts.size(); ++k) {
        // Numbers start at -1: the string at First has no word in the table, so @0 is the second
        // entry, the one the table's first word leads to.
        EXPECT_EQ(script.Entries[k].Number, static_cast<int>(k) - 1);
        EXPECT_EQ(script.Entries[k].Offset, at.First() + TextImage::Starts()[k]);
        EXPECT_EQ(script.Entries[k].Text, texts[k]);
        EXPECT_FALSE(script.Entries[k].Original);
    }
    // Without the 00 after FINE the last string has no end of its own.
    Bytes image = at.Image();
    // The byte after Last decides whether the last entry gets its "<END>": with 0xFF there, the
    // text is just "Last".
    image[static_cast<std::size_t>(at.Last() + 1)] = 0xFF;
    WriteFile(dir.File("rom.gba"), image);
    EXPECT_EQ(Dump(dir.File("rom.gba"), SmallTable(), RangeBlock(at)).Entries.back().Text, "Last");

    TRomFile rom;
    rom.Open(dir.File("rom.gba"), TRomFile::Access::ReadOnly);
    // The last argument asks for each entry's text to be kept in Original as well; without it, as
    // checked above, Original stays empty.
    const TScript original = DumpBlock(rom, SmallTable(), RangeBlock(at), "prova.tbl", true);
    EXPECT_EQ(original.Entries[1].Original, "Ciao<END>");
}

// Whatever the bytes and the table, the entries' texts give the block back.
TEST(TextBlock, EveryByteOfADumpComesBackThroughItsText)
{
    // A table made to be ambiguous. The bytes 52 79 75 read as "Ryu", which is also the text of
    // the single code F001, and the characters < and $ are those of the <$99> notation. A dump
    // that wrote such bytes as plain characters could be encoded back into different ones.
    const TCharTable hostile = TCharTable::Parse("F001=Ryu\n52=R\n79=y\n75=u\n3C=<\n24=$\n"
                                                 "/00=<END>\n/0700=<W0>\n*09\n1502= that \n");
    // A fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 random(3);
    TempDir dir;
    for (const TScriptKind kind : {TScriptKind::Range, TScriptKind::Dialogue}) {
        Bytes image = GameImage::WithTerminators(2602, 9).bytes;
        if (kind == TScriptKind::Range) {
            // Only bytes that take part in the first table's codes, so ambiguous sequences and
            // cut-off two-byte codes come up often in 64 KiB.
            const std::uint8_t alphabet[] = {0x00, 0x07, 0x09, 0xF0, 0x01, 0x52, 0x79, 0x75, 0x3C, 0x24, 0x15, 0x02};
            for (std::size_t i = 0x1000; i < 0x11000; ++i)
                image[i] = alphabet[random() % sizeof alphabet];
        }
        WriteFile(dir.File("rom.gba"), image);
        TTextBlock block = DialogueBlock();
        // The fields in order are the kind, the first and last byte, the tables and the record
        // size. The table is put at 0x11000, just past the random bytes.
        if (kind == TScriptKind::Range)
            block = {TScriptKind::Range, 0x1000, 0x10FFF, {0x11000}, 0};
        for (const TCharTable& table : {hostile, SmallTable()}) {
            const TScript script = Dump(dir.File("rom.gba"), table, block);
            // The end of the expected bytes, one past the last. For a range, a 00 right after Last
            // is the last string's end and is part of its entry, so the comparison adds 1; the
            // dialogue stops at Last + 1.
            const std::size_t end =
                static_cast<std::size_t>(block.Last) + 1 +
                (kind == TScriptKind::Range && image[static_cast<std::size_t>(block.Last) + 1] == 0);
            // The entries must encode to the block's exact bytes, so a byte lost, doubled or given
            // another code shows here.
            EXPECT_EQ(Encoded(table, script), Bytes(image.begin() + block.First, image.begin() + end));
        }
    }
}

// A block larger than the windows it is read in: entries across the
// windows' edges, a 07 as the last byte of a window (the byte after it in
// the next), an entry longer than a window. Every entry starts where the
// string end before it leads, and the texts give every byte back.
TEST(TextBlock, ABlockReadInWindowsSplitsAsAWholeOne)
{
    constexpr std::int32_t kFirst = 0x140000;
    constexpr std::int32_t kSize = 0xB0000; // 704 KiB
    constexpr std::size_t kWindow = 256 * 1024;
    std::mt19937 random(11);
    // The string ends 00, 07 and 09 are three of ten values, so entries are short and many, and 07
    // often has another end as the byte after it.
    const std::uint8_t alphabet[] = {0x00, 0x07, 0x09, 0x41, 0x62, 0x15, 0x02, 0x20, 0x8A, 0x99};
    Bytes image(0x200000, 0xFF);
    for (std::size_t i = kFirst; i < kFirst + std::size_t{kSize}; ++i)
        image[i] = alphabet[random() % sizeof alphabet];
    // An entry longer than a window, then a 07 at each window's last byte,
    // followed by a 00 once (the empty entry between them).
    for (std::size_t i = kFirst + 0x8000; i < kFirst + 0x8000 + kWindow + 0x1000; ++i)
        image[i] = 0x41;
    // The edges fall at 0x40000 and 0x80000 from the block's start, so the 07s are at 0x3FFFF and
    // 0x7FFFF. This comes after the run of 0x41, which would otherwise overwrite the first of
    // them.
    for (std::size_t edge = kWindow; edge < std::size_t{kSize}; edge += kWindow)
        image[kFirst + edge - 1] = 0x07;
    image[kFirst + kWindow] = 0x00;
    image[kFirst + std::size_t{kSize}] = 0x00; // the last string's own end, for a range
    TempDir dir;
    WriteFile(dir.File("rom.gba"), image);

    // Where each entry starts, from the bytes: after each end, where it leads.
    const auto starts = [&](TScriptKind kind) {
        // A second, plain way to find the entries, over the whole image in memory, so that the
        // reading in windows is checked against something that has no windows.
        std::vector<std::int64_t> at{kFirst};
        for (std::size_t i = 0; i < std::size_t{kSize}; ++i) {
            // Each byte is looked at, even one that a 07 has already taken as its second. With 07
            // at 0x3FFFF and 00 at 0x40000 both lead to 0x40001, so that start is listed twice and
            // the entry between them is empty. Skipping the second byte would lose that entry.
            const std::uint8_t b = image[kFirst + i];
            // An end in the block's last byte leads one past the block, and a 07 there would lead
            // two past it. The minimum holds both at kSize, where a last, empty entry starts.
            if (b == 0x00 || (kind == TScriptKind::Dialogue && b == 0x09))
                at.push_back(kFirst + static_cast<std::int64_t>(std::min(i + 1, std::size_t{kSize})));
            else if (kind == TScriptKind::Dialogue && b == 0x07)
                at.push_back(kFirst + static_cast<std::int64_t>(std::min(i + 2, std::size_t{kSize})));
        }
        return at;
    };
    // The same bytes are read as each of the three kinds. A range gives one byte more than its
    // size, the 00 set at kFirst + kSize; the dialogue and the records stop at Last.
    const struct {
        TTextBlock block;
        std::size_t ends; // the bytes the entries hold
    } cases[] = {
        {{TScriptKind::Range, kFirst, kFirst + kSize - 1, {0x100}, 0}, std::size_t{kSize} + 1},
        {{TScriptKind::Dialogue, kFirst, kFirst + kSize - 1, {}, 0}, std::size_t{kSize}},
        {{TScriptKind::Fixed, kFirst, kFirst + kSize - 1, {}, 704}, std::size_t{kSize}},
    };
    const TCharTable table = SmallTable();
    for (const auto& c : cases) {
        // Adds the kind to a failure's message, as the assertions in the loop are the same for
        // more than one case.
        SCOPED_TRACE(static_cast<int>(c.block.Kind));
        TRomFile rom;
        rom.Open(dir.File("rom.gba"), TRomFile::Access::ReadOnly);
        const TScript script = DumpBlock(rom, table, c.block, "prova.tbl");
        if (c.block.Kind == TScriptKind::Fixed) {
            // 0xB0000 bytes in records of 704 make exactly 1024 entries. Since 704 does not divide
            // 0x40000, records do not line up with the 256 KiB edges.
            ASSERT_EQ(script.Entries.size(), std::size_t{kSize} / 704);
            for (std::size_t k = 0; k < script.Entries.size(); ++k)
                ASSERT_EQ(script.Entries[k].Offset, kFirst + static_cast<std::int64_t>(704 * k));
            // Records across a window's edge, whole.
            EXPECT_EQ(script.Entries[0x8000 / 704 + 1].Text, std::string(704, 'A'));
            // Both records lie wholly in the run of 0x41, which covers offsets 0x8000 to 0x48FFF.
            // Record 46 + 1 = 47 starts at 33088, just after 0x8000 (32768); record 418 covers
            // 294272 to 294975. The two bytes set at the first edge, 262143 and 262144, are
            // between them.
            EXPECT_EQ(script.Entries[(0x8000 + kWindow) / 704].Text, std::string(704, 'A'));
        } else {
            // The number of entries is asserted first, so the loop never indexes past the shorter
            // list.
            const std::vector<std::int64_t> expected = starts(c.block.Kind);
            ASSERT_EQ(script.Entries.size(), expected.size());
            for (std::size_t k = 0; k < expected.size(); ++k)
                ASSERT_EQ(script.Entries[k].Offset, expected[k]) << "voce " << k;
            EXPECT_EQ(Encoded(table, script), Bytes(image.begin() + kFirst, image.begin() + kFirst + c.ends));
        }
        // The script written while reading must be the same text as the one made from entries held
        // in memory.
        EXPECT_EQ(DumpScript(rom, table, c.block, "prova.tbl"), WriteScript(script));
    }
}

// A block that cannot be read whole must end in ERomError with a message naming the cause, not in
// a partial script. The three cases are a Last one byte past the file, 31 bytes for records of 8,
// and the dialogue's block in an image too short to hold it.
TEST(TextBlock, ADumpRefusesABlockItCannotRead)
{
    TempDir dir;
    const TextImage at;
    WriteFile(dir.File("rom.gba"), at.Image());
    TTextBlock outside = RangeBlock(at);
    outside.Last = static_cast<std::int32_t>(at.Size());
    TTextBlock notRecords = FixedBlock(at);
    notRecords.Last -= 1;
    const struct {
        TTextBlock block;
        const char* says;
    } cases[] = {
        {outside, "oltre la fine del file"},
        {notRecords, "è lungo 31 byte, che non sono un numero intero di voci da 8 byte"},
        {DialogueBlock(), "l'immagine è troppo corta"},
    };
    for (const auto& c : cases) {
        try {
            Dump(dir.File("rom.gba"), SmallTable(), c.block);
            // Reached only if Dump returned, so a block accepted by mistake fails the test instead
            // of passing unnoticed.
            ADD_FAILURE() << c.says;
        } catch (const ERomError& error) {
            EXPECT_NE(std::string(error.what()).find(c.says), std::string::npos) << error.what();
        }
    }
}

namespace {

// The dialogue's image with its pointers rebuilt, as a game's are.
Bytes RebuiltDialogue(unsigned seed, std::size_t size = kGameImageSize)
{
    TempDir dir;
    Bytes image = GameImage::WithTerminators(2602, seed).bytes;
    image.resize(size, 0xFF);
    WriteFile(dir.File("rom.gba"), image);
    TRomFile rom;
    rom.Open(dir.File("rom.gba"));
    // The pointers are planned from the strings and written, so they lead where an insertion would
    // put them. Otherwise an unedited script would still have words to change, and NothingToDo
    // could not be expected.
    CommitPlan(rom, PlanDialogue(rom, false, {}, TDetail::Summary));
    // Closed before the file is read back through its path, so that what is returned is the
    // finished file.
    rom.Close();
    return ReadFile(dir.File("rom.gba"));
}

// The dialogue's image enlarged with free space (from its end to 0x13FFFF),
// written to rom.
Bytes EnlargedDialogue(const std::string& rom, unsigned seed)
{
    Bytes image = GameImage::WithTerminators(2602, seed).bytes;
    // Growing with 0xFF makes the added bytes count as free space, which the tests then name as
    // the place to write to.
    image.resize(0x140000, 0xFF);
    WriteFile(rom, image);
    return image;
}

} // namespace

// An unedited script put back with its table changes no byte: the dialogue,
// a range with copies of its table, a fixed block.
TEST(TextBlock, AnUneditedScriptChangesNoByte)
{
    TempDir dir;
    const TextImage at;
    // Images and blocks go in pairs by index, so the two lists must keep the same order.
    const Bytes images[] = {RebuiltDialogue(4), at.Image(), at.Image()};
    const TTextBlock blocks[] = {DialogueBlock(), RangeBlock(at), FixedBlock(at)};
    for (std::size_t i = 0; i < 3; ++i) {
        WriteFile(dir.File("rom.gba"), images[i]);
        const TScript script = Dump(dir.File("rom.gba"), SmallTable(), blocks[i]);
        TInsertSummary summary;
        const TVerdict verdict = Insert(dir.File("rom.gba"), SmallTable(), script, {}, &summary);
        // NothingToDo asks for more than an equal file: the plan itself must find no text byte and
        // no pointer word to change, and NewLast must be the Last the block had.
        EXPECT_EQ(verdict.Kind, TVerdictKind::NothingToDo) << i << ": " << Problems(verdict);
        EXPECT_EQ(ReadFile(dir.File("rom.gba")), images[i]);
        EXPECT_EQ(summary.ChangedTextBytes, 0);
        EXPECT_EQ(summary.ChangedWords, 0);
        EXPECT_EQ(summary.NewLast, blocks[i].Last);
    }
}

// A longer Italian text goes into free space; the words of every copy of the
// table lead to its strings, whose starts are counted here from their bytes.
TEST(TextBlock, ALongerTextGoesIntoFreeSpaceWithEveryPointerRight)
{
    TempDir dir;
    const TextImage at;
    const Bytes image = at.Image();
    const std::string rom = dir.File("rom.gba");
    WriteFile(rom, image);
    TScript script = Dump(rom, SmallTable(), RangeBlock(at));
    const struct {
        const char* text;
        Bytes bytes;
    } entries[] = {
        {"<END>", {0x00}},
        {"Ciao, è là!<END>", Ascii("Ciao, ") + Bytes{0x8B, 0x20, 0x6C, 0x8A, 0x21, 0x00}},
        {" that va<$99><END>", {0x15, 0x02, 0x76, 0x61, 0x99, 0x00}},
        {"Più giù\nancora<END>", Ascii("Pi") + Bytes{0x8C, 0x20, 0x67, 0x69, 0x8C, 0xFE} + Ascii("ancora") + Bytes{0}},
        {"<END>", {0x00}},
        {"Fine della storia.<END>", Ascii("Fine della storia.") + Bytes{0}},
    };
    // Builds the file expected when the text starts at place, then inserts and compares every
    // byte, so a stray write anywhere shows. The image's old text is left in expected as it was,
    // since a move does not erase it.
    const auto put = [&](const TInsertOptions& options, std::int64_t place) {
        Bytes expected = image;
        std::int64_t start = place;
        for (std::size_t k = 0; k < std::size(entries); ++k) {
            // The first entry has no word, so entry k is led to by word k - 1 in each copy of the
            // table. The value is the file offset plus 0x08000000, the address where the GBA maps
            // the cartridge.
            if (k > 0)
                for (const std::int64_t table : at.Tables())
                    PutWord(expected, static_cast<std::size_t>(table) + 4 * (k - 1),
                            0x08000000u + static_cast<std::uint32_t>(start));
            std::copy(entries[k].bytes.begin(), entries[k].bytes.end(), expected.begin() + start);
            start += static_cast<std::int64_t>(entries[k].bytes.size());
        }
        TInsertSummary summary;
        const TVerdict verdict = Insert(rom, SmallTable(), script, options, &summary);
        EXPECT_EQ(verdict.Kind, TVerdictKind::Done) << Problems(verdict);
        EXPECT_EQ(ReadFile(rom), expected);
        // Six texts are written but five are counted: the one at the start, @-1, is left out
        // because no pointer leads to it.
        EXPECT_EQ(summary.Entries, 5);
        EXPECT_EQ(summary.TextFirst, place);
        // After the loop start is one past the last 00. NewLast stops before that 00, as Last
        // does, hence the 2.
        EXPECT_EQ(summary.NewLast, start - 2);
        return verdict;
    };
    for (std::size_t k = 0; k < std::size(entries); ++k)
        script.Entries[k].Text = entries[k].text;
    TInsertOptions options;
    // A range of 0x100 bytes with both ends included, a little inside the free space, so that a
    // text written at its very beginning instead would be caught.
    options.Where = TTextRange{static_cast<std::int32_t>(at.FreeFirst() + 0x100),
                               static_cast<std::int32_t>(at.FreeFirst() + 0x1FF)};
    const TVerdict verdict = put(options, at.FreeFirst() + 0x100);
    // The text and the words of the three copies: two regions, one run.
    EXPECT_EQ(verdict.Change.Plans.size(), 2u);

    // Put again where it now is: nothing to do; and edited again, rewritten there.
    EXPECT_EQ(Insert(rom, SmallTable(), script, options).Kind, TVerdictKind::NothingToDo);
    // The place named is no longer free, but it is accepted because the block's own text is what
    // lies there. The shorter last string must also clear what the longer one left behind.
    script.Entries[5].Text = "Fine.<END>";
    const TVerdict again = Insert(rom, SmallTable(), script, options);
    ASSERT_EQ(again.Kind, TVerdictKind::Done) << Problems(again);
    const Bytes now = ReadFile(rom);
    // The five strings before it take 1 + 12 + 6 + 15 + 1 = 35 bytes, which is 0x23.
    const std::size_t last = static_cast<std::size_t>(at.FreeFirst() + 0x100 + 0x23);
    // Eight bytes: the five letters, the end and two of padding, where "Fine della storia." had
    // its next characters.
    const Bytes tail = Ascii("Fine.") + Bytes{0x00, 0xFF, 0xFF};
    EXPECT_EQ(Bytes(now.begin() + static_cast<long>(last), now.begin() + static_cast<long>(last) + 8), tail);
    // The last string is @4, so its word is the fifth, 16 bytes into the table.
    EXPECT_EQ(GetWord(now, static_cast<std::size_t>(at.Table()) + 16), 0x08000000u + last);
}

// A shorter text stays in the block's own place, the rest padded; the words
// of the stale table lead to the new starts.
TEST(TextBlock, AShorterTextStaysInItsPlacePadded)
{
    TempDir dir;
    const TextImage at;
    const std::string rom = dir.File("rom.gba");
    Bytes expected = at.Image();
    WriteFile(rom, expected);
    TScript script = Dump(rom, SmallTable(), RangeBlock(at));
    // Both edits save two bytes, one before other strings, which makes them move, and one in the
    // last string, which moves nothing after it.
    script.Entries[1].Text = "Ci<END>";
    script.Entries[5].Text = "La<END>";
    TInsertSummary summary;
    const TVerdict verdict = Insert(rom, SmallTable(), script, {}, &summary);
    ASSERT_EQ(verdict.Kind, TVerdictKind::Done) << Problems(verdict);
    // 20 bytes of text and 4 of 0xFF, filling the 24 that the old text took with its last 00.
    const Bytes block = {0x00, 0x43, 0x69, 0x00, 0x15, 0x02, 0x41, 0x99, 0xC1, 0x00, 0x8A, 0x20,
                         0x42, 0xFE, 0x43, 0x00, 0x00, 0x4C, 0x61, 0x00, 0xFF, 0xFF, 0xFF, 0xFF};
    std::copy(block.begin(), block.end(), expected.begin() + at.First());
    // Offsets from First of @0 to @4. "Ci" and its end take 3 bytes, so @1 moves from 6 to 4, and
    // the later ones also come two bytes earlier.
    const std::uint32_t starts[] = {1, 4, 10, 16, 17};
    for (const std::int64_t table : at.Tables())
        for (std::size_t k = 0; k < 5; ++k)
            PutWord(expected, static_cast<std::size_t>(table) + 4 * k,
                    0x08000000u + static_cast<std::uint32_t>(at.First()) + starts[k]);
    EXPECT_EQ(ReadFile(rom), expected);
    // The last 00 is at offset 19, so the last byte before it is at 18. Room and TextBytes below
    // do count that 00: 24 and 20.
    EXPECT_EQ(summary.NewLast, at.First() + 18);
    EXPECT_EQ(summary.Room, 24);
    EXPECT_EQ(summary.TextBytes, 20);

    // Dumped again with the block's old FINE: the 00 before the padding is
    // the last string's own end, the padding no entry's.
    TScript again = Dump(rom, SmallTable(), RangeBlock(at));
    ASSERT_EQ(again.Entries.size(), script.Entries.size());
    for (std::size_t k = 0; k < script.Entries.size(); ++k)
        EXPECT_EQ(again.Entries[k].Text, script.Entries[k].Text) << "voce " << k;
    EXPECT_EQ(Insert(rom, SmallTable(), again).Kind, TVerdictKind::NothingToDo);
    // And the first script, the text as long as it was, goes back into the
    // place it had: every byte as at first.
    WriteFile(dir.File("first.gba"), at.Image());
    const TVerdict back = Insert(rom, SmallTable(), Dump(dir.File("first.gba"), SmallTable(), RangeBlock(at)));
    ASSERT_EQ(back.Kind, TVerdictKind::Done) << Problems(back);
    EXPECT_EQ(ReadFile(rom), at.Image());
}

// The dialogue moved into free space past the game's end: each slot's words
// lead to the start of its entry.
TEST(TextBlock, TheDialogueMovesIntoFreeSpaceWithEverySlotRight)
{
    TempDir dir;
    const std::string rom = dir.File("rom.gba");
    const Bytes image = EnlargedDialogue(rom, 6);
    TScript script = Dump(rom, SmallTable(), DialogueBlock());
    // 2602 ends split the dialogue into 2603 entries, one more than the slots, because the first
    // entry has none.
    ASSERT_EQ(script.Entries.size(), 2603u);
    // The new words go before the old text, so the entry keeps the end it already had.
    script.Entries[10].Text = "Più lungo di prima, è là" + script.Entries[10].Text;
    TInsertOptions options;
    options.Where = TTextRange{0x120000, 0x13FFFF};
    TInsertSummary summary;
    const TVerdict verdict = Insert(rom, SmallTable(), script, options, &summary);
    ASSERT_EQ(verdict.Kind, TVerdictKind::Done) << Problems(verdict);
    const Bytes now = ReadFile(rom);
    std::int64_t start = 0x120000;
    // Slot k belongs to entry k + 1. That is why the length of entry k is added before the words
    // are compared, and why the loop stops before the last entry.
    for (std::size_t k = 0; k + 1 < script.Entries.size(); ++k) {
        start += static_cast<std::int64_t>(SmallTable().Encode(script.Entries[k].Text).Bytes.size());
        const TPointerSlot slot = PointerSlots[static_cast<int>(k)];
        // A slot may hold several words in a row, and all of them must lead to the same start.
        for (std::int32_t w = 0; w < slot.Count; ++w)
            ASSERT_EQ(GetWord(now, static_cast<std::size_t>(slot.Location + 4 * w)),
                      0x08000000u + static_cast<std::uint32_t>(start))
                << "slot " << k;
    }
    // The old place keeps its bytes.
    EXPECT_TRUE(
        std::equal(image.begin() + kDialogueFirst, image.begin() + kDialogueLast + 1, now.begin() + kDialogueFirst));
    // Dumped where it now is and put back there: nothing changes.
    TTextBlock moved = DialogueBlock();
    // The block is described again at its new place, with the Last that the insertion reported;
    // the slots themselves have not moved.
    moved.First = 0x120000;
    moved.Last = summary.NewLast;
    EXPECT_EQ(Insert(rom, SmallTable(), Dump(rom, SmallTable(), moved)).Kind, TVerdictKind::NothingToDo);
    EXPECT_EQ(ReadFile(rom), now);
}

TEST(TextBlock, AFixedRecordIsPaddedOrRefusedWhenTooLong)
{
    TempDir dir;
    const TextImage at;
    const std::string rom = dir.File("rom.gba");
    const Bytes image = at.Image();
    WriteFile(rom, image);
    TScript script = Dump(rom, SmallTable(), FixedBlock(at));
    ASSERT_EQ(script.Entries.size(), 4u);
    EXPECT_EQ(script.Entries[1].Text, "Arco");
    EXPECT_EQ(script.Entries[3].Text, "Chiave!!");

    // One record that fits and two that do not. The one that fits must not be written either while
    // the others are refused. Fixed entries are numbered from 0, so Entries[2] is @2, unlike a
    // range, where it is @1.
    script.Entries[1].Text = "Arc";
    script.Entries[2].Text = "Pozione di vita";
    script.Entries[3].Text = "Chiave!!!";
    TVerdict verdict = Insert(rom, SmallTable(), script);
    EXPECT_EQ(verdict.Kind, TVerdictKind::Refused);
    EXPECT_EQ(verdict.Problems, (std::vector<std::string>{"riga 9: la voce @2 è lunga 15 byte, ma ne ha 8",
                                                          "riga 11: la voce @3 è lunga 9 byte, ma ne ha 8"}));
    EXPECT_EQ(ReadFile(rom), image);

    // "Pozione" is what the record holds already, so the expected image below changes only records
    // 1 and 3.
    script.Entries[2].Text = "Pozione";
    script.Entries[3].Text = "Chiave";
    verdict = Insert(rom, SmallTable(), script);
    ASSERT_EQ(verdict.Kind, TVerdictKind::Done) << Problems(verdict);
    Bytes expected = image;
    const auto record = static_cast<std::size_t>(at.Fixed());
    // Record 1 starts 8 bytes in and record 3 starts 24 bytes in. "Arc" replaces "Arco", so the
    // fourth letter becomes 0xFF; the rest of the record is expected as it was.
    std::copy_n("Arc\xFF", 4, expected.begin() + static_cast<long>(record) + 8);
    std::copy_n("Chiave\xFF\xFF", 8, expected.begin() + static_cast<long>(record) + 24);
    EXPECT_EQ(ReadFile(rom), expected);
}

// Every problem of a script, each with where it is, and the file as it was.
TEST(TextBlock, AScriptThatCannotGoBackIsRefusedWithEveryProblem)
{
    TempDir dir;
    // Starting the image here puts the block at 0x11A000-0x11A017 and its table at 0x11C000, clear
    // of the dialogue's text and pointers, so a case meets only the problem it is meant for.
    const TextImage at{0x11A000}; // after the dialogue's pointers
    const std::string rom = dir.File("rom.gba");
    const Bytes image = at.Image();
    WriteFile(rom, image);
    const TScript dumped = Dump(rom, SmallTable(), RangeBlock(at));
    const auto where = [](std::int64_t first, std::int64_t last) {
        TInsertOptions options;
        options.Where = TTextRange{static_cast<std::int32_t>(first), static_cast<std::int32_t>(last)};
        return options;
    };
    const struct {
        const char* name;
        std::function<void(TScript&)> edit;
        TInsertOptions options;
        std::vector<std::string> says;
    } cases[] = {
        {"characters not in the table",
         [](TScript& s) { s.Entries[3].Text = "à ß\nCß<END>"; },
         {},
         {"riga 12, colonna 3: 'ß' non è nella tabella", "riga 13, colonna 2: 'ß' non è nella tabella"}},
        {"no end",
         [](TScript& s) { s.Entries[1].Text = "Ciao"; },
         {},
         {"riga 8, colonna 5: la voce @0 non finisce con un fine stringa"}},
        {"an end in the middle",
         [](TScript& s) { s.Entries[3].Text = "à<END>\nC<END>"; },
         {},
         {"riga 12, colonna 2: la voce @2 ha un fine stringa a metà: il testo dopo diventerebbe un'altra stringa"}},
        {"too long",
         [](TScript& s) { s.Entries[5].Text = "Last" + std::string(200, 'x') + "<END>"; },
         {},
         {"il testo non entra in 0x11A000-0x11A017: servono 0xE0 byte, 0xC8 più dei 0x18 a disposizione; spazio "
          "libero che lo conterrebbe: 0x120000-0x12FFFF (65536 byte), "}},
        {"an entry left out",
         [](TScript& s) { s.Entries.erase(s.Entries.begin() + 4); },
         {},
         {"lo script ha 4 voci, ma la tabella del blocco ha 5 puntatori; la prima fuori posto è @4 (riga 16), al "
          "posto della @3"}},
        {"not free space",
         [](TScript&) {},
         where(0x11F000, 0x11F0FF),
         {"--dove 0x11F000-0x11F0FF: non è spazio libero (a 0x11F000 c'è 0x41) e il testo del blocco non è lì"}},
        {"over the table",
         [](TScript&) {},
         where(0x11BFF0, 0x11C0FF),
         {"--dove 0x11BFF0-0x11C0FF: invade la tabella del blocco (0x11C000-0x11C013)"}},
        {"over the dialogue",
         [](TScript&) {},
         where(0x117000, 0x117FFF),
         {"--dove 0x117000-0x117FFF: invade il testo dei dialoghi (0x101237-0x117DD3)",
          "--dove 0x117000-0x117FFF: invade i puntatori dei dialoghi (0x117DD4-0x1199D3)"}},
        {"over another script's text",
         [](TScript&) {},
         [&] {
             // This range is within the free space from 0x120000 to 0x12FFFF, so the only
             // objection left is the part already taken. The label given with that part is
             // repeated in the message.
             TInsertOptions options = where(0x128000, 0x128FFF);
             options.Taken.push_back({0x128800, 0x1288FF, "il testo dello script \"menu.txt\""});
             return options;
         }(),
         {"--dove 0x128000-0x128FFF: invade il testo dello script \"menu.txt\" (0x128800-0x1288FF)"}},
    };
    for (const auto& c : cases) {
        // Each case edits a fresh copy, so that no edit carries over into the next.
        TScript script = dumped;
        c.edit(script);
        const TVerdict verdict = Insert(rom, SmallTable(), script, c.options);
        EXPECT_EQ(verdict.Kind, TVerdictKind::Refused) << c.name << ": " << Problems(verdict);
        // The number of problems must match exactly, and it is asserted before the loop indexes
        // them. The texts are compared only as far as the expected one goes, as the message for a
        // text too long continues.
        ASSERT_EQ(verdict.Problems.size(), c.says.size()) << c.name << ": " << Problems(verdict);
        for (std::size_t i = 0; i < c.says.size(); ++i)
            EXPECT_EQ(verdict.Problems[i].substr(0, c.says[i].size()), c.says[i]) << c.name;
        // None of these can be passed with --force.
        EXPECT_FALSE(verdict.Forcible) << c.name;
        EXPECT_EQ(ReadFile(rom), image) << c.name;
    }
}

// Words that are not the block's table are the table guard's to refuse,
// before anything is written; --force writes them.
TEST(TextBlock, ATableThatIsNotTheBlocksIsRefusedByTheGuard)
{
    TempDir dir;
    const TextImage at;
    const std::string rom = dir.File("rom.gba");
    Bytes image = at.Image();
    // 20 bytes are the table's five words. The first becomes 0x13121110, which is not an address
    // in the cartridge at 0x08000000.
    for (std::size_t i = 0; i < 20; ++i) // the first copy holds code, not pointers
        image[static_cast<std::size_t>(at.Table()) + i] = static_cast<std::uint8_t>(0x10 + i);
    WriteFile(rom, image);
    TScript script = Dump(rom, SmallTable(), RangeBlock(at));
    script.Entries[1].Text = "Ci<END>";
    const TVerdict verdict = Insert(rom, SmallTable(), script);
    EXPECT_EQ(verdict.Kind, TVerdictKind::Refused);
    ASSERT_TRUE(verdict.Guard.has_value());
    // The guard names the first copy, the one overwritten above.
    EXPECT_EQ(verdict.Guard->At, at.Table());
    EXPECT_EQ(ReadFile(rom), image);
    TInsertOptions force;
    force.Guard = TGuard::Force;
    EXPECT_EQ(Insert(rom, SmallTable(), script, force).Kind, TVerdictKind::Done);
    // The second word leads to @1, which starts after one byte for the empty string and three for
    // "Ci" and its end.
    EXPECT_EQ(GetWord(ReadFile(rom), static_cast<std::size_t>(at.Table()) + 4), 0x08000000u + at.First() + 4);
}

// The dialogue's count: more entries than slots is refused; fewer, moved,
// only without --force.
TEST(TextBlock, TheDialoguesEntriesAreCountedAgainstItsSlots)
{
    TempDir dir;
    const std::string rom = dir.File("rom.gba");
    const Bytes image = EnlargedDialogue(rom, 8);
    TScript script = Dump(rom, SmallTable(), DialogueBlock());
    // One entry too many, with the numbers made consecutive again, so that the count is the only
    // thing wrong. 2604 entries are reported as 2603, the first one not being counted.
    TScript more = script;
    TScriptEntry extra = more.Entries[1];
    extra.Text = "Ciao<END>";
    more.Entries.insert(more.Entries.begin() + 1, extra);
    for (std::size_t k = 1; k < more.Entries.size(); ++k)
        more.Entries[k].Number = static_cast<int>(k) - 1;
    TVerdict verdict = Insert(rom, SmallTable(), more);
    ASSERT_EQ(verdict.Kind, TVerdictKind::Refused);
    EXPECT_EQ(verdict.Problems.at(0), "lo script ha 2603 voci, ma i posti dei dialoghi sono 2602");
    EXPECT_FALSE(verdict.Forcible);

    // Index 100 holds @99. The numbers are left as they are here, so @100 now stands in its place
    // and the message can name it as the first out of order.
    script.Entries.erase(script.Entries.begin() + 100);
    TInsertOptions options;
    options.Where = TTextRange{0x120000, 0x13FFFF};
    verdict = Insert(rom, SmallTable(), script, options);
    ASSERT_EQ(verdict.Kind, TVerdictKind::Refused);
    // Finding the text at position 0 means that the message begins with it. The script line that
    // follows depends on the random dialogue and is not compared.
    EXPECT_EQ(verdict.Problems.at(0).rfind(
                  "lo script ha 2601 voci, ma i posti dei dialoghi sono 2602; la prima fuori posto è @100 (riga ", 0),
              0u)
        << verdict.Problems.at(0);
    // Too few entries can be forced, unlike too many; the same script is then accepted below.
    EXPECT_TRUE(verdict.Forcible);
    EXPECT_EQ(ReadFile(rom), image);
    options.Guard = TGuard::Force;
    EXPECT_EQ(Insert(rom, SmallTable(), script, options).Kind, TVerdictKind::Done);
}

// A block whose FINE is itself a 00 has a word for the empty string after
// it: put back shorter, dumped again and put back again, that word stays
// the block's, and the first script gives every byte back.
TEST(TextBlock, AFineThatIsAStringEndKeepsItsWord)
{
    TempDir dir;
    const TextImage at;
    Bytes original = at.Image();
    // Gives each copy a sixth word, for the string that starts right after the final 00 at Last +
    // 1.
    for (const std::int64_t table : at.Tables())
        PutWord(original, static_cast<std::size_t>(table) + 4 * 5,
                0x08000000u + static_cast<std::uint32_t>(at.Last() + 2));
    WriteFile(dir.File("first.gba"), original);
    const std::string rom = dir.File("rom.gba");
    WriteFile(rom, original);
    TTextBlock block = RangeBlock(at);
    block.Last = static_cast<std::int32_t>(at.Last() + 1);
    const TScript first = Dump(rom, SmallTable(), block);
    // The usual six entries and an empty one at the end, which has no "<END>" because the block
    // stops at the 00 before it.
    ASSERT_EQ(first.Entries.size(), 7u);
    EXPECT_EQ(first.Entries.back().Text, "");
    EXPECT_EQ(Insert(rom, SmallTable(), first).Kind, TVerdictKind::NothingToDo);

    TScript shorter = first;
    shorter.Entries[1].Text = "Ci<END>";
    const TVerdict verdict = Insert(rom, SmallTable(), shorter);
    ASSERT_EQ(verdict.Kind, TVerdictKind::Done) << Problems(verdict);
    const Bytes now = ReadFile(rom);
    // Even the word for the empty string has to follow the text: "Ci" is two letters shorter than
    // "Ciao", so Last + 2 becomes Last.
    for (const std::int64_t table : at.Tables())
        EXPECT_EQ(GetWord(now, static_cast<std::size_t>(table) + 4 * 5),
                  0x08000000u + static_cast<std::uint32_t>(at.Last())); // two bytes earlier
    // Dumped with the old bounds, which now take in the padding as well. There must still be seven
    // entries, the last of them empty, or the sixth word would be lost at the next insertion.
    const TScript again = Dump(rom, SmallTable(), block);
    ASSERT_EQ(again.Entries.size(), 7u);
    for (std::size_t k = 0; k < again.Entries.size(); ++k)
        EXPECT_EQ(again.Entries[k].Text, shorter.Entries[k].Text) << "voce " << k;
    EXPECT_EQ(Insert(rom, SmallTable(), again).Kind, TVerdictKind::NothingToDo);
    // The first script still fits, because the padding left by the shorter text is part of the
    // block's place.
    const TVerdict back = Insert(rom, SmallTable(), first);
    ASSERT_EQ(back.Kind, TVerdictKind::Done) << Problems(back);
    EXPECT_EQ(ReadFile(rom), original);
}

// The script made as the block is read is the script of the entries kept.
TEST(TextBlock, AScriptMadeAsTheBlockIsReadIsTheSame)
{
    TempDir dir;
    const TextImage at;
    const std::string rom = dir.File("rom.gba");
    WriteFile(rom, at.Image());
    TTextBlock ends = RangeBlock(at);
    ends.Last += 1; // a FINE that is a 00: an empty last entry
    // Each block is tried with and without the old text kept beside the new, since that changes
    // what is written for an entry.
    for (const TTextBlock& block : {RangeBlock(at), ends, FixedBlock(at)})
        for (const bool original : {false, true}) {
            TRomFile file;
            file.Open(rom, TRomFile::Access::ReadOnly);
            EXPECT_EQ(DumpScript(file, SmallTable(), block, "bof.tbl", original),
                      WriteScript(DumpBlock(file, SmallTable(), block, "bof.tbl", original)));
        }
}
