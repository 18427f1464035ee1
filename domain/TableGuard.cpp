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

std::uint32_t WordOf(const std::uint8_t* w)
{
    return w[0] | w[1] << 8 | w[2] << 16 | std::uint32_t{w[3]} << 24;
}

// Words looked at before a table that does not start where it was said to,
// for where it does start.
constexpr std::int64_t kLookBackWords = 256;

// The first of the words before at that go on, in order, into the table
// whose first word leads to target; -1 when they go back further than is
// looked at.
template <typename TTarget>
std::int64_t StartBefore(TRomFile& rom, std::int64_t at, std::int64_t target, const TTarget& targetOf)
{
    const std::int64_t count = std::min(kLookBackWords, at / 4);
    std::vector<std::uint8_t> bytes = rom.ReadBytes(at - 4 * count, static_cast<std::size_t>(4 * count));
    for (std::int64_t i = count - 1; i >= 0; --i) {
        const std::int64_t t = targetOf(WordOf(bytes.data() + 4 * i));
        if (t < 0 || t >= target)
            return at - 4 * (count - 1 - i);
        target = t;
    }
    return count == at / 4 ? 0 : -1;
}

// Of pointers that each lead to a string start of the block, in order: the
// first that leaves out a string before it (its index; the string it leads
// to in number), or -1 when one leads elsewhere than to a string start, or
// none leaves one out. Reads the block up to the last word's string.
template <typename TWordsOf>
std::int64_t SkippingWord(TRomFile& rom, TWordsOf& words, std::int64_t count, std::int32_t first, std::int32_t last,
                          std::int64_t& number)
{
    std::int64_t zeros = 0; // 00 bytes before pos
    std::int64_t pos = first;
    std::int64_t skipping = -1;
    std::vector<std::uint8_t> piece;
    for (std::int64_t i = 0; i < count; ++i) {
        const std::int64_t target = std::int64_t{words[i]} - kRomBase;
        // The byte before a string start is a 00 of the block.
        if (target - 1 < first || target - 1 > last || target - 1 >= rom.Size())
            return -1;
        while (pos < target - 1) {
            const auto size = static_cast<std::size_t>(std::min<std::int64_t>(kPieceWords, target - 1 - pos));
            piece.resize(size);
            rom.ReadBytes(pos, piece.data(), size);
            zeros += std::count(piece.begin(), piece.end(), std::uint8_t{0});
            pos += static_cast<std::int64_t>(size);
        }
        std::uint8_t byte = 1;
        rom.ReadBytes(target - 1, &byte, 1);
        if (byte != 0)
            return -1;
        if (skipping < 0 && zeros != i) {
            skipping = i;
            number = zeros;
        }
    }
    return skipping;
}

} // namespace

std::int64_t NeighbourhoodEnd(std::int32_t first, std::int32_t last)
{
    const std::int64_t length = std::int64_t{last} - first + 1;
    return std::min<std::int64_t>(std::int64_t{last} + 1 + std::max<std::int64_t>(length, 0), kMaxPointerTarget);
}

namespace {

TTableVerdict JudgeAt(TRomFile& rom, std::int64_t at, std::int32_t first, std::int32_t last, std::int64_t terminators,
                      bool fingerprint)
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
    // The word before the first, when it leads into the block short of the
    // first: the same table goes on before at, and the rebuild would write
    // it shifted, its last word over whatever follows.
    if (k > 0 && at >= 4) {
        std::uint8_t before[4];
        rom.ReadBytes(at - 4, before, 4);
        const std::int64_t t = target(WordOf(before));
        const std::int64_t firstTarget = target(words[0]);
        if (t >= 0 && t < firstTarget) {
            v.Kind = TTableKind::NotStart;
            v.BadWord = at - 4;
            v.BadValue = WordOf(before);
            v.TableStart = StartBefore(rom, at, firstTarget, target);
            return v;
        }
    }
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
            } else if (t > previous) {
                // It goes on leading further: the table has more words than
                // the block has string ends, and the rebuild would leave
                // those stale. END stops early.
                bad(k);
                v.Kind = TTableKind::LongerThanBlock;
                for (std::int64_t i = k, p = previous; i < words.Count() && target(words[i]) > p; ++i) {
                    p = target(words[i]);
                    ++v.Extra;
                }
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
            // Between pointers, null entries; before the first, padding
            // before a table that starts later.
            bad(k);
            v.Kind = k > 0 ? TTableKind::NullEntries : TTableKind::BeforeTable;
            v.ResumeAt = at + 4 * j;
        } else if (j < written) {
            bad(j);
            shortOrNone(TTableKind::NotPointers);
        } else if (written < terminators) {
            v.FileEnds = true;
            shortOrNone(TTableKind::NotPointers);
        } else if (k == 0) {
            v.Kind = TTableKind::FreeSpace;
        } else {
            // A table shorter than the block, then padding: not the block's
            // table, or not all of it. Pointers to some of its strings only
            // are said as such.
            bad(k);
            v.Kind = TTableKind::TooShort;
            if (const std::int64_t skipping = SkippingWord(rom, words, k, first, last, v.StringNumber); skipping >= 0) {
                bad(skipping);
                v.Kind = TTableKind::SkipsStrings;
            }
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

} // namespace

void CheckPlaceBefore(const TTextRange& before)
{
    if (before.First > before.Last)
        throw ERomError("il posto di prima del blocco (--prima, prima) non va bene: l'inizio, " +
                        HexOffset(before.First) + ", viene dopo la fine, " + HexOffset(before.Last));
    if (before.First < 0 || before.Last >= kMaxPointerTarget)
        throw ERomError("il posto di prima del blocco (--prima, prima) non va bene: " + HexOffset(before.First) + "-" +
                        HexOffset(before.Last) + " va oltre " + HexOffset(kMaxPointerTarget) +
                        ", dove nessun puntatore della cartuccia arriva");
}

TTableVerdict JudgeTable(TRomFile& rom, std::int64_t at, std::int32_t first, std::int32_t last,
                         std::int64_t terminators, bool fingerprint, const std::optional<TTextRange>& before)
{
    TTableVerdict verdict = JudgeAt(rom, at, first, last, terminators, fingerprint);
    if (verdict.Rebuildable() || !before)
        return verdict;
    TTableVerdict old = JudgeAt(rom, at, before->First, before->Last, terminators, fingerprint);
    old.Moved = true;
    if (old.Kind == TTableKind::Table || old.Pointers > verdict.Pointers)
        return old;
    return verdict;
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
    case TTableKind::NotStart:
        return "not_start";
    case TTableKind::BeforeTable:
        return "before_table";
    case TTableKind::SkipsStrings:
        return "skips_strings";
    case TTableKind::LongerThanBlock:
        return "longer_than_block";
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
    case TTableKind::NotStart:
        return "non è l'inizio della tabella";
    case TTableKind::BeforeTable:
        return "prima della tabella";
    case TTableKind::SkipsStrings:
        return "salta delle stringhe";
    case TTableKind::LongerThanBlock:
        return "più lunga del blocco";
    case TTableKind::TooShort:
        break;
    }
    return "troppo corta";
}

std::string TTableVerdict::Reason() const
{
    if (Moved && !Rebuildable())
        return WhyNot() + " (giudicata sul posto di prima del blocco, " + HexOffset(First) + "-" + HexOffset(Last) +
               ")";
    return WhyNot();
}

std::string TTableVerdict::WhyNot() const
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
    case TTableKind::NotStart:
        return "a " + HexOffset(At) + " non comincia la tabella del blocco: " + badWord +
               ", subito prima, porta anch'essa al blocco, a una stringa precedente, e la tabella comincia " +
               (TableStart >= 0 ? "a " + HexOffset(TableStart) : std::string("ancora prima")) +
               "; il ripuntamento la scriverebbe spostata, con l'ultima parola sopra quello che la segue";
    case TTableKind::BeforeTable:
        return "a " + HexOffset(At) + " c'è spazio libero (" + badWord + "), ma a " + HexOffset(ResumeAt) +
               " comincia una tabella dei puntatori del blocco: il ripuntamento la scriverebbe spostata e la "
               "lascerebbe com'era (Dove Puntare va forse messo a " +
               HexOffset(ResumeAt) + ")";
    case TTableKind::SkipsStrings:
        return table + " salta delle stringhe del blocco: " + badWord + " è la sua parola numero " +
               std::to_string((BadWord - At) / 4 + 1) + ", ma porta alla stringa numero " +
               std::to_string(StringNumber + 1) +
               ", e il ripuntamento, che scrive un puntatore per ogni stringa, la "
               "farebbe portare a un'altra";
    case TTableKind::LongerThanBlock:
        return table + " è più lunga del blocco: dopo le " + std::to_string(Terminators) +
               " parole che il ripuntamento scrive, una per terminatore, " + badWord +
               " porta ancora più avanti nel blocco o appena dopo, e il ripuntamento la lascerebbe com'era: Fine "
               "Testo si ferma forse troppo presto";
    case TTableKind::TooShort:
        break;
    }
    const std::string what = FileEnds            ? "poi il file finisce"
                             : Padding(BadValue) ? "poi spazio libero (" + badWord + ")"
                                                 : "poi altri dati (" + badWord + ")";
    return "a " + HexOffset(At) + " ci sono solo " + std::to_string(Pointers) + " puntatori al blocco, " + what +
           ", ma il blocco ha " + std::to_string(Terminators) +
           " terminatori: il ripuntamento scriverebbe le parole che mancano " +
           (FileEnds            ? std::string("oltre la fine del file")
            : Padding(BadValue) ? "in quello spazio, e la tabella non è tutta quella del blocco (Fine Testo va forse "
                                  "oltre la sua ultima stringa)"
                                : "sopra quei dati");
}

} // namespace korvath
