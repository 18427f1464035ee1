// A small text block for the text commands' tests: a character table with
// multi-byte entries, two bytes of one text, named string ends and a line
// break, read from a file with a byte-order mark and CRLF ends; and an image
// with a range block of five strings (bytes no entry covers among them), its
// table and two copies, a fixed-length block, and free space.
#pragma once

#include "CharTable.h"
#include "Script.h"
#include "TestFiles.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace korvath::test {

inline TCharTable SmallTable()
{
    std::string text = "\xEF\xBB\xBF# tabella di prova\r\n";
    for (int c = 'A'; c <= 'Z'; ++c) {
        char line[16];
        std::snprintf(line, sizeof line, "%02X=%c\r\n", c, c);
        text += line;
        std::snprintf(line, sizeof line, "%02X=%c\r\n", c + 0x20, c + 0x20);
        text += line;
    }
    text += "20= \r\n8A=à\r\n8B=è\r\n8C=ù\r\n2C=,\r\n2E=.\r\n21=!\r\n"
            "1502= that \r\n"
            "C1=A\r\n" // a second byte for A: encoding takes the first
            "\r\n/00=<END>\r\n/09=<P>\r\n/07=<W>\r\n*FE\r\n";
    return TCharTable::Parse(text);
}

// The range block at base (its first byte the 00 before its first string),
// and where the rest lies.
struct TextImage {
    std::int64_t base = 0;
    std::int64_t First() const { return base; }
    std::int64_t Last() const { return base + 0x16; } // the last letter: its 00 follows
    std::int64_t Table() const { return base + 0x2000; }
    std::vector<std::int64_t> Tables() const { return {base + 0x2000, base + 0x2100, base + 0x2200}; }
    std::int64_t Fixed() const { return base + 0x4000; } // 4 records of 8 bytes
    std::int64_t FreeFirst() const { return base + 0x6000; }
    std::int64_t FreeLast() const { return base + 0x15FFF; }
    std::int64_t Size() const { return base + 0x16000; }

    // The strings' bytes, each after a 00: "Ciao", 15 02 41 99 C1, "à B" FE "C", "", "Last".
    static Bytes BlockBytes()
    {
        return {0x00, 0x43, 0x69, 0x61, 0x6F, 0x00, 0x15, 0x02, 0x41, 0x99, 0xC1, 0x00,
                0x8A, 0x20, 0x42, 0xFE, 0x43, 0x00, 0x00, 0x4C, 0x61, 0x73, 0x74, 0x00};
    }
    // The entries' start offsets in the block (the lead's first).
    static std::vector<std::int64_t> Starts() { return {0x00, 0x01, 0x06, 0x0C, 0x12, 0x13}; }

    Bytes Image() const
    {
        Bytes bytes(static_cast<std::size_t>(Size()), 0x41);
        std::fill(bytes.begin() + base, bytes.end(), 0xFF);
        const Bytes block = BlockBytes();
        std::copy(block.begin(), block.end(), bytes.begin() + base);
        for (const std::int64_t table : Tables())
            for (std::size_t k = 1; k < Starts().size(); ++k)
                PutWord(bytes, static_cast<std::size_t>(table) + 4 * (k - 1),
                        0x08000000u + static_cast<std::uint32_t>(base + Starts()[k]));
        const char* records[] = {"Spada", "Arco", "Pozione", "Chiave!!"};
        for (std::size_t r = 0; r < 4; ++r)
            std::copy_n(records[r], std::strlen(records[r]), bytes.begin() + Fixed() + 8 * static_cast<long>(r));
        // Not free: what lies before the free space.
        std::fill(bytes.begin() + base + 0x5000, bytes.begin() + base + 0x6000, 0x41);
        return bytes;
    }
};

// Gives the entries the lines a script file has them on: four header lines,
// then each entry's head and its text's lines.
inline void NumberLines(TScript& script)
{
    int line = 5;
    for (TScriptEntry& entry : script.Entries) {
        entry.HeadLine = line;
        entry.TextLine = line + 1;
        line += 2 + static_cast<int>(std::count(entry.Text.begin(), entry.Text.end(), '\n'));
    }
}

} // namespace korvath::test
