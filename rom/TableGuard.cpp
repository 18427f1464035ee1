#include "TableGuard.h"

#include "Rebuild.h"

#include <algorithm>
#include <vector>

namespace korvath {

namespace {

constexpr std::uint32_t kRomBase = 0x08000000;
// Words looked at past the ones the rebuild writes: enough for three records
// of 12 bytes, and for pointers that follow padding.
constexpr std::int64_t kContextWords = 9;
// Words read at a time, and held: most of what is not a table shows it in
// its first few, and a table of millions of words needs no more memory.
constexpr std::int64_t kPieceWords = 64 * 1024;

// The words from an offset on, read a piece at a time as they are asked for.
class TWords {
public:
    TWords(TRomFile& rom, std::int64_t at, std::int64_t count) : rom_(rom), at_(at), count_(count) {}
    std::int64_t Count() const { return count_; }
    std::uint32_t operator[](std::int64_t i)
    {
        if (i < first_ || i >= first_ + loaded_) {
            first_ = i / kPieceWords * kPieceWords;
            loaded_ = std::min(kPieceWords, count_ - first_);
            bytes_.resize(static_cast<std::size_t>(4 * loaded_));
            rom_.ReadBytes(at_ + 4 * first_, bytes_.data(), bytes_.size());
        }
        const std::uint8_t* w = bytes_.data() + 4 * (i - first_);
        return w[0] | w[1] << 8 | w[2] << 16 | std::uint32_t{w[3]} << 24;
    }
    // The fingerprint of the first n words, read again piece by piece.
    TFingerprint FingerprintOfFirst(std::int64_t n)
    {
        TFingerprinter fingerprint;
        for (std::int64_t i = 0; i < n; i += kPieceWords) {
            (*this)[i];
            fingerprint.Add(bytes_.data(), static_cast<std::size_t>(4 * std::min(loaded_, n - i)));
        }
        return fingerprint.Result();
    }

private:
    TRomFile& rom_;
    std::int64_t at_, count_;
    // The piece of words held: from first_, loaded_ of them.
    std::int64_t first_ = 0, loaded_ = 0;
    std::vector<std::uint8_t> bytes_;
};

bool Padding(std::uint32_t word)
{
    return word == 0 || word == 0xFFFFFFFF;
}

} // namespace

std::int64_t NeighbourhoodEnd(std::int32_t first, std::int32_t last)
{
    const std::int64_t length = std::int64_t{last} - first + 1;
    return std::min<std::int64_t>(std::int64_t{last} + 1 + std::max<std::int64_t>(length, 0), kMaxPointerTarget);
}

TTableVerdict JudgeTable(TRomFile& rom, std::int64_t at, std::int32_t first, std::int32_t last,
                         std::int64_t terminators, bool fingerprint)
{
    TTableVerdict v;
    v.First = first;
    v.Last = last;
    v.At = at;
    v.Terminators = terminators;
    const std::int64_t fileWords =
        at < 0 ? 0 : std::max<std::int64_t>(0, (std::min<std::int64_t>(rom.Size(), kMaxFileOffset + 1) - at) / 4);
    TWords words(rom, at, std::min(fileWords, terminators + kContextWords));
    const std::int64_t written = std::min(terminators, words.Count());
    if (fingerprint)
        v.Words = words.FingerprintOfFirst(written);
    if (terminators == 0)
        return v;
    const std::int64_t high = NeighbourhoodEnd(first, last);
    // The target of a word that leads into the block's neighbourhood, or -1.
    const auto target = [&](std::uint32_t word) -> std::int64_t {
        const std::int64_t t = std::int64_t{word} - kRomBase;
        return t >= first && t <= high ? t : -1;
    };

    // The leading pointers into the block, in string order.
    std::int64_t k = 0;
    std::int64_t previous = -1;
    for (; k < written; ++k) {
        const std::int64_t t = target(words[k]);
        if (t < 0 || (k == 0 && t > std::int64_t{last} + 1) || (k > 0 && t <= previous))
            break;
        previous = t;
    }
    v.Pointers = k;
    const auto bad = [&](std::int64_t i) {
        v.BadWord = at + 4 * i;
        v.BadValue = words[i];
    };
    const auto shortOrNone = [&](TTableKind none) { v.Kind = k > 0 ? TTableKind::TooShort : none; };
    if (k == written) {
        if (written < terminators) {
            v.FileEnds = true;
            shortOrNone(TTableKind::NotPointers);
        } else if (k < words.Count()) {
            // The word after the last one written, when it leads back into
            // the block, is this table's too: a repeated entry, or one out
            // of order, that the rebuild would leave stale.
            const std::int64_t t = target(words[k]);
            if (t >= 0 && (t == previous || (t < previous && t <= std::int64_t{last} + 1))) {
                bad(k);
                v.Kind = t == previous ? TTableKind::Repeated : TTableKind::NotInOrder;
            }
        }
        return v;
    }

    // One pointer, then another field: records of 8 or 12 bytes, each
    // leading further into the block, for as many records as are read.
    if (k == 1 && k < written) {
        for (const int size : {8, 12}) {
            const std::int64_t step = size / 4;
            std::int64_t records = 0;
            std::int64_t lastTarget = -1;
            for (std::int64_t i = 0; i < words.Count(); i += step) {
                const std::int64_t t = target(words[i]);
                bool fieldsAreNot = true;
                for (std::int64_t f = i + 1; f < std::min(i + step, words.Count()); ++f)
                    fieldsAreNot = fieldsAreNot && target(words[f]) < 0;
                if (t < 0 || t <= lastTarget || !fieldsAreNot)
                    break;
                lastTarget = t;
                ++records;
            }
            if (records >= 3 || (records >= 2 && records * step >= words.Count())) {
                bad(1);
                v.Kind = TTableKind::Records;
                v.RecordSize = size;
                return v;
            }
        }
    }
    const std::uint32_t word = words[k];
    if (Padding(word)) {
        // Free space, maybe after a table: fine, unless pointers into the
        // block follow (a table with null entries) or other data does.
        std::int64_t j = k;
        while (j < words.Count() && Padding(words[j]))
            ++j;
        if (j < words.Count() && target(words[j]) >= 0) {
            bad(k);
            v.Kind = TTableKind::NullEntries;
            v.ResumeAt = at + 4 * j;
        } else if (j < written) {
            bad(j);
            shortOrNone(TTableKind::NotPointers);
        } else if (written < terminators) {
            v.FileEnds = true;
            shortOrNone(TTableKind::NotPointers);
        } else {
            v.Kind = TTableKind::FreeSpace;
        }
        return v;
    }
    bad(k);
    if (const std::int64_t t = target(word); t >= 0 && k > 0) {
        v.Kind = t == previous ? TTableKind::Repeated : TTableKind::NotInOrder;
        return v;
    } else if (t >= 0) {
        // The first word leads past the block's end: a table in another
        // order when a later word leads back into the block.
        for (std::int64_t j = 1; j < written && target(words[j]) >= 0; ++j) {
            if (target(words[j]) > std::int64_t{last} + 1)
                continue;
            // Back into the block: the first word that leads back.
            std::int64_t i = 1;
            while (target(words[i]) > target(words[i - 1]))
                ++i;
            bad(i);
            v.Kind = target(words[i]) == target(words[i - 1]) ? TTableKind::Repeated : TTableKind::NotInOrder;
            return v;
        }
    }
    shortOrNone(TTableKind::NotPointers);
    return v;
}

ETableRefused::ETableRefused(const TTableVerdict& verdict)
    : ERomError(verdict.Reason() + "; " + kTableHint), Verdict(verdict)
{
}

const char* TTableVerdict::Name() const
{
    switch (Kind) {
    case TTableKind::Table:
        return "table";
    case TTableKind::FreeSpace:
        return "free_space";
    case TTableKind::NotPointers:
        return "not_pointers";
    case TTableKind::NotInOrder:
        return "not_in_order";
    case TTableKind::Repeated:
        return "repeated_entries";
    case TTableKind::NullEntries:
        return "null_entries";
    case TTableKind::Records:
        return "records";
    case TTableKind::TooShort:
        break;
    }
    return "too_short";
}

std::string TTableVerdict::Label() const
{
    switch (Kind) {
    case TTableKind::Table:
        return "ricostruibile";
    case TTableKind::FreeSpace:
        return "spazio libero, ricostruibile";
    case TTableKind::NotPointers:
        return "non è una tabella del blocco";
    case TTableKind::NotInOrder:
        return "non in ordine";
    case TTableKind::Repeated:
        return "voci ripetute";
    case TTableKind::NullEntries:
        return "voci nulle";
    case TTableKind::Records:
        return "record di " + std::to_string(RecordSize) + " byte";
    case TTableKind::TooShort:
        break;
    }
    return "troppo corta";
}

std::string TTableVerdict::Reason() const
{
    const std::string table = "la tabella a " + HexOffset(At);
    const std::string badWord = "la parola a " + HexOffset(BadWord) + " (" + HexWord(BadValue) + ")";
    switch (Kind) {
    case TTableKind::Table:
    case TTableKind::FreeSpace:
        return {};
    case TTableKind::NotPointers:
        if (FileEnds)
            return "a " + HexOffset(At) + " il file finisce prima delle " + std::to_string(Terminators) +
                   " parole puntatore del blocco";
        return "a " + HexOffset(At) + " non c'è una tabella dei puntatori del blocco " + HexOffset(First) + "-" +
               HexOffset(Last) + ": " + badWord +
               " non porta al blocco (lì ci sono forse codice, grafica o testo, che il ripuntamento sovrascriverebbe)";
    case TTableKind::NotInOrder:
        return table + " non segue l'ordine delle stringhe: " + badWord +
               " porta più indietro di quella prima, e il ripuntamento, che scrive i puntatori nell'ordine del "
               "testo, la rimescolerebbe";
    case TTableKind::Repeated:
        return table + " ha voci ripetute: " + badWord +
               " porta alla stessa stringa di quella prima, e il ripuntamento, che scrive un puntatore diverso per "
               "ogni stringa, le separerebbe";
    case TTableKind::NullEntries:
        return table + " ha voci nulle tra i suoi puntatori (" + badWord +
               "): il ripuntamento le riempirebbe e sposterebbe tutte le voci che seguono";
    case TTableKind::Records:
        return "a " + HexOffset(At) + " c'è una tabella di record di " + std::to_string(RecordSize) +
               " byte (un puntatore ogni " + std::to_string(RecordSize) +
               " byte, con altri dati in mezzo): il ripuntamento, che scrive parole consecutive, scriverebbe sopra "
               "quegli altri dati";
    case TTableKind::TooShort:
        break;
    }
    const std::string what = FileEnds ? "poi il file finisce" : "poi altri dati (" + badWord + ")";
    return "a " + HexOffset(At) + " ci sono solo " + std::to_string(Pointers) + " puntatori al blocco, " + what +
           ", ma il blocco ha " + std::to_string(Terminators) +
           " terminatori: il ripuntamento scriverebbe le parole che mancano " +
           (FileEnds ? std::string("oltre la fine del file") : "sopra quei dati");
}

} // namespace korvath
