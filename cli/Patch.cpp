/*
 * Makes BPS patches, applies them and checks them against an image. Making reads both images
 * whole, builds the patch in memory and applies it back before a file is created. Applying and
 * checking share ApplyInPieces, which reads the clean image through ReadRom and gets an output
 * name only when a file is wanted. Failures travel as exceptions up to TPatchCommand::Execute,
 * where Failed turns them into a line and an exit code. Commit is the last call made on a new
 * file, so an exception on the way skips it.
 */
#include "Patch.h"

#include "Report.h"

#include "Bps.h"
#include "Cli.h"
#include "Crc32.h"
#include "Messages.h"
#include "NewFile.h"
#include "Platform.h"
#include "RomFile.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <optional>
#include <ostream>
#include <utility>
#include <vector>

namespace korvath::cli {

namespace {

// A patch read straight from its file.
class TFileInput : public bps::TInput {
public:
    // Keeps a reference only, so the TRomFile must be open and must outlive this input.
    explicit TFileInput(TRomFile& file) : file_(file) {}
    std::uint64_t Size() const override { return static_cast<std::uint64_t>(file_.Size()); }
    void Read(std::uint64_t offset, std::uint8_t* data, std::size_t size) override
    {
        // The cast to signed keeps the value for any offset within Size(), which itself comes from
        // a signed count.
        file_.ReadBytes(static_cast<std::int64_t>(offset), data, size);
    }

private:
    TRomFile& file_;
};

// The patch goes straight into the new file.
class TFileSink : public bps::TSink {
public:
    explicit TFileSink(TNewFile& file) : file_(file) {}
    void Write(const std::uint8_t* data, std::size_t size) override
    {
        file_.Write(data, size);
        written_ += size;
    }
    std::uint64_t Written() const { return written_; }

private:
    TNewFile& file_;
    std::uint64_t written_ = 0;
};

// An image read whole, and which file it was.
struct TImage {
    bps::TBuffer Bytes;
    os::FileIdentity Identity;
    std::string Name;
};

// The whole image, through the read-only road, in a buffer with room for
// capacity bytes. An image that a cut run part-wrote is refused, as every
// failure here is: by an ERomError, which the command's one catch says.
TImage ReadImage(const std::string& name, std::ostream& err, std::uint64_t capacity = 0)
{
    TImage image;
    image.Name = name;
    TErrObserver observer(err);
    // The lambda fills image by reference. When ReadRom fails, image may be empty or half filled,
    // so both checks of the verdict come before it is returned.
    const TVerdict verdict = ReadRom(
        name,
        [&](TRomFile& file) {
            // Checked before the buffer is allocated, so an oversized file costs no memory. The
            // message spells the limit out as 64 MiB, here and in ApplyInPieces: both texts must
            // follow kMaxImageSize if it changes.
            if (static_cast<std::uint64_t>(file.Size()) > bps::kMaxImageSize)
                throw ERomError("\"" + name + "\" è troppo grande per un'immagine (" + std::to_string(file.Size()) +
                                " byte; il massimo è 64 MiB)");
            // Taken from the open file, so it identifies the very file whose bytes are read, even
            // if the name later leads elsewhere.
            image.Identity = file.Identity();
            image.Bytes = bps::TBuffer(static_cast<std::size_t>(file.Size()), static_cast<std::size_t>(capacity));
            file.ReadBytes(0, image.Bytes.Data(), image.Bytes.Size());
        },
        observer);
    // This kind comes before the general failure because it is told with the file's name and a
    // fixed text, not with verdict.Reason.
    if (verdict.Kind == TVerdictKind::CutRunWaits)
        throw ERomError("\"" + name + "\": " + msg::kInterruptedRunPendingRead);
    if (!verdict.Succeeded())
        throw ERomError(verdict.Reason);
    return image;
}

int Failed(const char* lead, const std::exception& error, std::ostream& err)
{
    const std::string reason = error.what();
    // A reason that is a whole sentence already ends with its full stop.
    err << lead << ' ' << reason << (!reason.empty() && reason.back() == '.' ? "\n" : ".\n");
    // The pointer form of dynamic_cast gives null for other exceptions, which then fall through to
    // the general code. It works only if the exception arrives with its own type, which is why
    // ApplyInPieces rethrows the original.
    if (const auto* mismatch = dynamic_cast<const bps::ENotThePatchSource*>(&error))
        return mismatch->AlreadyPatched ? kAlreadyPatched : kNotThePatchSource;
    return kOperationFailed;
}

} // namespace

std::string CrcText(std::uint32_t value)
{
    // The text needs 11 bytes: "0x", eight digits and the final zero. For example, 0x1A2B becomes
    // "0x00001A2B".
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value));
    return text;
}

void RefuseInput(const std::string& output, std::initializer_list<std::pair<os::FileIdentity, std::string>> inputs)
{
    os::FileIdentity there;
    // An output that does not exist yet cannot be one of the inputs, so there is nothing to
    // compare.
    if (!os::IdentityOf(output, there))
        return;
    for (const auto& [identity, name] : inputs) {
        // Comparing identities rather than names also catches a second path or a hard link to the
        // same file.
        if (identity.SameNumbers(there))
            throw ERomError("\"" + output + "\" è lo stesso file di \"" + name +
                            "\": non lo sovrascrivo, scegli un altro nome");
    }
}

namespace {

// Refuses an output name whose folder does not exist, naming both as given.
void RefuseMissingFolder(const std::string& output)
{
    // For "out/new.bps" the separator is at 3 and the folder is "out". For "/x" it is at 0 and one
    // character is kept, "/"; for "C:\\x" it is at 2, after a colon, and three are kept. The test
    // for 0 comes first so that slash - 1 is never taken below zero. A name without a separator
    // goes into the current folder, which needs no check.
    const std::size_t slash = output.find_last_of(os::kPathSeparators);
    if (slash == std::string::npos)
        return;
    // "/x", "C:\\x": the root itself.
    const std::string folder = output.substr(0, slash == 0 || output[slash - 1] == ':' ? slash + 1 : slash);
    os::FileIdentity there;
    // Starts true so that an exception from IdentityOf is not mistaken for a missing folder: only
    // a plain false leads to the refusal.
    bool found = true;
    try {
        found = os::IdentityOf(folder, there);
    } catch (const std::exception&) {
        // Said by the creation itself, with the system's reason.
    }
    if (!found)
        throw ERomError("impossibile creare \"" + output + "\": la cartella \"" + folder + "\" non esiste");
}

// The patched image goes into a new file, created once everything that can
// be checked before has been.
class TNewFileSink : public bps::TTargetSink {
public:
    // The name is held by reference and must outlive the sink. Open has to come before Write,
    // ReadBack and Commit, because file_ is empty until then and they use it unchecked.
    explicit TNewFileSink(const std::string& name) : name_(name) {}
    void Open() override { file_.emplace(name_); }
    void Write(const std::uint8_t* data, std::size_t size) override { file_->Write(data, size); }
    // A BPS patch may copy from the part of the target already produced; with true here, those
    // bytes can be fetched again through ReadBack.
    bool ReadsBack() const override { return true; }
    void ReadBack(std::uint64_t offset, std::uint8_t* data, std::size_t size) override
    {
        file_->ReadBack(static_cast<std::int64_t>(offset), data, size);
    }
    // Not part of the sink's interface: ApplyInPieces calls it itself, once the whole patch has
    // been applied without an exception.
    void Commit() { file_->Commit(); }

private:
    const std::string& name_;
    std::optional<TNewFile> file_;
};

// The patch applied to the clean image read in pieces through the read-only
// road; the result written to output when there is one, else only checked.
bps::TPatchInfo ApplyInPieces(const std::string& clean, TFileInput& patch, const TRomFile& patchFile,
                              const std::string* output, std::ostream& err)
{
    bps::TPatchInfo info;
    // ReadRom says a failure in words only: the patch's own kinds of
    // failure are carried past it.
    std::exception_ptr failure;
    TErrObserver observer(err);
    const TVerdict verdict = ReadRom(
        clean,
        [&](TRomFile& file) {
            try {
                if (static_cast<std::uint64_t>(file.Size()) > bps::kMaxImageSize)
                    throw ERomError("\"" + clean + "\" è troppo grande per un'immagine (" +
                                    std::to_string(file.Size()) + " byte; il massimo è 64 MiB)");
                TFileInput source(file);
                // No output name means a check only: the same application runs with a null sink,
                // and no new file is involved.
                if (output == nullptr) {
                    info = bps::ApplyPatchInPieces(source, patch, nullptr);
                    return;
                }
                // Done here because the clean image's identity comes from its open file, and
                // before the sink exists, so a refused name is never opened for writing. The patch
                // counts as an input too.
                RefuseInput(*output, {{file.Identity(), clean}, {patchFile.Identity(), patchFile.FileName()}});
                TNewFileSink target(*output);
                info = bps::ApplyPatchInPieces(source, patch, &target);
                target.Commit();
            } catch (...) {
                // Catching everything means ReadRom sees its reader end normally, so its verdict
                // can be a success although the patch failed.
                failure = std::current_exception();
            }
        },
        observer);
    // Must come before the verdict is looked at, for a verdict of success says nothing about a
    // failure caught inside the reader. Rethrowing keeps the exception's type, on which Failed
    // bases the exit code.
    if (failure)
        std::rethrow_exception(failure);
    if (verdict.Kind == TVerdictKind::CutRunWaits)
        throw ERomError("\"" + clean + "\": " + msg::kInterruptedRunPendingRead);
    if (!verdict.Succeeded())
        throw ERomError(verdict.Reason);
    return info;
}

// A patch made in memory, to be checked before it is written.
class TMemorySink : public bps::TSink {
public:
    // Appends, so successive writes build the patch in order.
    void Write(const std::uint8_t* data, std::size_t size) override { bytes.insert(bytes.end(), data, data + size); }
    std::vector<std::uint8_t> bytes;
};

} // namespace

TMadePatch MakeCheckedPatch(const std::string& clean, const std::string& translated, const std::string& patchFile,
                            const std::string& name, bool linear, std::ostream& err)
{
    // Comes first so that a mistyped folder is told before two images are read and a patch is
    // built.
    RefuseMissingFolder(patchFile);
    TImage cleanImage = ReadImage(clean, err);
    const TImage translatedImage = ReadImage(translated, err);
    // Waits for both reads, since the identities are taken while the files are open, but still
    // comes before the patch is built.
    RefuseInput(patchFile, {{cleanImage.Identity, clean}, {translatedImage.Identity, translated}});
    // Only a reference to cleanImage.Bytes, which is moved into ApplyPatch further down: source
    // must not be read after that. The target belongs to the other image and stays valid for the
    // comparison.
    const bps::TBuffer& source = cleanImage.Bytes;
    const bps::TBuffer& target = translatedImage.Bytes;
    TMemorySink patch;
    (linear ? bps::MakeLinearPatch : bps::MakeCompactPatch)(source.Span(), target.Span(),
                                                            name.empty() ? "" : bps::ProjectMetadata(name), patch);
    bps::TMemoryInput input(patch.bytes);
    // In the clean image's own memory where the patch allows: it is not
    // needed after this.
    const bps::TBuffer result = bps::ApplyPatch(std::move(cleanImage.Bytes), input);
    // The sizes are compared first because std::equal takes its length from target alone and would
    // run past the end of a shorter result.
    if (result.Size() != target.Size() || !std::equal(target.Data(), target.Data() + target.Size(), result.Data()))
        throw ERomError("la patch applicata all'immagine pulita non dà l'immagine tradotta");
    // Created only after the comparison has passed, so a patch that does not give back the
    // translated image never reaches the disk.
    TNewFile file(patchFile);
    file.Write(patch.bytes.data(), patch.bytes.size());
    file.Commit();
    // The checksum is taken over the same bytes in memory that were just written, without reading
    // the file again.
    return {patch.bytes.size(), Crc32(0, patch.bytes.data(), patch.bytes.size())};
}

namespace {

// The subcommands, in the order of their rows.
enum : std::size_t { kMake, kApply, kVerify };

// The rows must keep the order of the enum above: crea is 0, applica 1, verifica 2. Only verifica
// is marked as reading; the other two create a file.
const TCommandRow kSubcommands[] = {
    {"crea", "Crea una patch BPS che porta l'immagine pulita a quella tradotta", TAccess::Creates, TCutRun::Refuses},
    {"applica", "Applica una patch BPS a un'immagine pulita, in un file nuovo", TAccess::Creates, TCutRun::Refuses},
    {"verifica", "Dice se una patch BPS si applica a un'immagine, senza scrivere nulla", TAccess::Reads,
     TCutRun::Refuses},
};

// The patch command and its three subcommands, sharing their arguments.
class TPatchCommand : public TCommand {
public:
    void Setup(CLI::App& command) override;
    int Execute(std::ostream& out, std::ostream& err) override;

private:
    // Set by Setup and not owned here. Execute asks them which subcommand was parsed, so Setup
    // must have run first.
    CLI::App* make_ = nullptr;
    CLI::App* apply_ = nullptr;
    CLI::App* verify_ = nullptr;
    // Shared between the subcommands: clean_ and patchFile_ are bound in all three. patchFile_ is
    // the file to write for crea, but an input for applica and verifica.
    std::string clean_, translated_, patchFile_, result_, name_;
    bool linear_ = false;
};

void TPatchCommand::Setup(CLI::App&)
{
    make_ = Part(kMake);
    make_->add_option("PULITA", clean_, "L'immagine originale, non tradotta (viene solo letta)")->required();
    make_->add_option("TRADOTTA", translated_, "L'immagine tradotta (viene solo letta)")->required();
    make_->add_option("PATCH", patchFile_, "Il file della patch da scrivere (.bps)")->required();
    // Optional: when it is left out, name_ stays empty and MakeCheckedPatch passes empty metadata.
    make_->add_option("--nome", name_, "Il nome del progetto, scritto nei metadati della patch")->option_text("NOME");
    make_->add_flag("--lineare", linear_,
                    "Una patch senza copie: i byte dell'immagine pulita dove le due coincidono, altrove quelli "
                    "nuovi (più grande)");

    // PATCH is the second argument here and in verifica, but the third in crea; the order of the
    // add_option calls sets the positions.
    apply_ = Part(kApply);
    apply_->add_option("PULITA", clean_, "L'immagine originale (viene solo letta)")->required();
    apply_->add_option("PATCH", patchFile_, "La patch (.bps)")->required();
    apply_->add_option("NUOVA", result_, "Il file da creare con l'immagine patchata")->required();

    verify_ = Part(kVerify);
    verify_->add_option("PULITA", clean_, "L'immagine (viene solo letta)")->required();
    verify_->add_option("PATCH", patchFile_, "La patch (.bps)")->required();
}

int TPatchCommand::Execute(std::ostream& out, std::ostream& err)
{
    if (make_->parsed()) {
        std::uint64_t size = 0;
        try {
            size = MakeCheckedPatch(clean_, translated_, patchFile_, name_, linear_, err).Size;
        } catch (const std::exception& error) {
            const int code = Failed(msg::kPatchNotMade, error, err);
            err << "Nessuna patch è stata scritta.\n";
            return code;
        }
        out << "Patch creata: \"" << patchFile_ << "\", " << size << " byte.\n";
        return kSuccess;
    }

    // Once crea is ruled out, anything that is not applica is handled as verifica, the branch that
    // writes nothing.
    const bool apply = apply_->parsed();
    std::uint64_t size = 0;
    std::uint32_t crc = 0;
    std::string name;
    int leftovers = 0;
    try {
        if (apply) {
            // Checked before RemoveLeftovers, so the clean-up never runs for a folder that does
            // not exist.
            RefuseMissingFolder(result_);
            // The count is kept and told only after a success; a failed run returns before that
            // line.
            leftovers = os::RemoveLeftovers(result_);
        }
        TRomFile patch;
        patch.Open(patchFile_, TRomFile::Access::ReadOnly);
        TFileInput input(patch);
        // The result is dropped: the call is there for what it throws, so that an unreadable patch
        // is told before the clean image is opened.
        bps::ReadPatchInfo(input);
        // The null pointer is what makes this a check instead of an application.
        const bps::TPatchInfo info = ApplyInPieces(clean_, input, patch, apply ? &result_ : nullptr, err);
        name = bps::ProjectName(info.Metadata);
        size = info.TargetSize;
        crc = info.TargetCrc;
    } catch (const std::exception& error) {
        // Only the lead sentence depends on the subcommand; the exit code depends on the
        // exception's type alone.
        const int code = Failed(apply ? msg::kPatchNotApplied : msg::kPatchDoesNotFit, error, err);
        if (apply)
            err << "Nessun file è stato scritto.\n";
        return code;
    }
    if (leftovers > 0)
        out << (leftovers == 1 ? "Tolto un file provvisorio lasciato"
                               : "Tolti " + std::to_string(leftovers) + " file provvisori lasciati")
            << " da un'applicazione interrotta verso \"" << result_ << "\".\n";
    if (!name.empty())
        out << "Patch di \"" << name << "\".\n";
    if (apply)
        out << "Patch applicata: creato \"" << result_ << "\", " << size << " byte, CRC-32 " << CrcText(crc) << ".\n";
    else
        out << "La patch si applica a questa immagine: ne risulta un'immagine di " << size << " byte, CRC-32 "
            << CrcText(crc) << ". Nulla è stato scritto.\n";
    return kSuccess;
}

} // namespace

std::unique_ptr<TCommand> MakePatchCommand()
{
    return std::make_unique<TPatchCommand>();
}

std::span<const TCommandRow> PatchSubcommands()
{
    // The span points at a static array, so it stays valid for the whole run.
    return kSubcommands;
}

} // namespace korvath::cli
