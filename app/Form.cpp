#include "Form.h"

#include "Exception.h"
#include "Journal.h"
#include "Messages.h"
#include "Offsets.h"
#include "PointerSlots.h"
#include "Rebuild.h"
#include "RomFile.h"
#include "Run.h"

#include <algorithm>
#include <cctype>
#include <ostream>
#include <string_view>

#ifndef KORVATH_VERSION
#define KORVATH_VERSION "0.0.0"
#endif

namespace korvath {

static_assert(kProgressBar1.Max == TPointerSlots::Size, "the bar has one step per dialogue slot");

TApplication* Application = nullptr;
TForm1* Form1 = nullptr;

std::vector<TFilterEntry> SplitFilter(std::string_view filter)
{
    std::vector<std::string> parts;
    for (std::size_t start = 0;;) {
        const std::size_t bar = filter.find('|', start);
        parts.emplace_back(filter.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start));
        if (bar == std::string_view::npos)
            break;
        start = bar + 1;
    }
    std::vector<TFilterEntry> entries;
    for (std::size_t i = 0; i + 1 < parts.size(); i += 2) {
        TFilterEntry entry{parts[i], {}};
        std::string_view patterns = parts[i + 1];
        while (!patterns.empty()) {
            const std::size_t semicolon = patterns.find(';');
            if (const std::string_view pattern = patterns.substr(0, semicolon); !pattern.empty())
                entry.Patterns.emplace_back(pattern);
            patterns = semicolon == std::string_view::npos ? std::string_view() : patterns.substr(semicolon + 1);
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

// ---------------------------------------------------------------------------

TApplication::~TApplication()
{
    DestroyMainForm();
    if (Application == this)
        Application = nullptr;
}

void TApplication::Initialize()
{
    Application = this;
}

void TApplication::CreateForm(TForm1*& reference)
{
    auto form = std::make_unique<TForm1>(toolkit_);
    reference = form.get();
    mainForm_ = std::move(form);
}

void TApplication::Run()
{
    if (mainForm_)
        mainForm_->Window().Show();
    toolkit_.RunEventLoop();
}

void TApplication::DestroyMainForm()
{
    mainForm_.reset();
}

namespace {

// Every box goes through here: a value of any length stays on the screen.
void ShowFitted(TToolkit& toolkit, TBox box)
{
    box.Text = ShortenLongRuns(box.Text, kLongestShownRun);
    toolkit.ShowBox(box);
}

} // namespace

int TApplication::MessageBox(const std::string& text, const std::string& caption, int)
{
    ShowFitted(toolkit_, {text, caption, TBoxIcon::None});
    return IDOK;
}

std::string TApplication::WithFullStop(const std::string& message)
{
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.')
        return message + '.';
    return message;
}

void TApplication::ShowException(const std::string& message)
{
    ShowFitted(toolkit_, {WithFullStop(message), Title, TBoxIcon::Stop});
}

// ---------------------------------------------------------------------------

bool TOpenDialog::Execute()
{
    std::optional<std::string> chosen = owner_.Window().ExecuteOpenDialog(layout_, FileName);
    if (!chosen)
        return false;
    FileName = std::move(*chosen);
    return true;
}

void TProgressBar::StepIt()
{
    const int next = Position + Step;
    Position = next > Max || next < Min ? Min : next;
    owner_.Window().SetBarPosition(Position);
}

// ---------------------------------------------------------------------------

namespace {

void Warn(const std::string& text)
{
    Application->MessageBox(text, msg::kWarningCaption, MB_OK);
}

// Tells the user at once what a run found of a cut one.
class TBoxObserver : public TRunObserver {
public:
    void Notice(const std::string& text) override { Warn(text); }
};

// What the window says of a run, in one place: a success says nothing here
// (the click goes on); anything else is one box: the operation's first line,
// then the reason as the command line gives it, then what the user must know
// when the file is not as it was.
bool SayVerdict(const TVerdict& verdict, msg::TOperation operation)
{
    std::string text = msg::Words(operation).Failed;
    const auto line = [&text](const std::string& more) {
        if (!more.empty())
            text += '\n' + more;
    };
    switch (verdict.Kind) {
    case TVerdictKind::Done:
    case TVerdictKind::NothingToDo:
        return true;
    case TVerdictKind::DoneCloseFailed: {
        // Written and on disk: the one sentence says both.
        std::string written = msg::WrittenBeforeCloseFailed(operation, verdict.Reason) + '.';
        written[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(written[0])));
        line(written);
        break;
    }
    case TVerdictKind::MayBeDamaged:
        // A run's own write says in its reason that the file may be damaged,
        // and where the copy of the old bytes is; a cut run's recovery does not.
        line(msg::Sentence(verdict.Reason));
        if (verdict.DamagedByRecovery)
            line(msg::kFileMayBeDamaged);
        break;
    case TVerdictKind::Refused:
    case TVerdictKind::WrongImage:
    case TVerdictKind::Failed:
    case TVerdictKind::CutRunWaits: // only a run that does not write finds one waiting
        line(msg::Sentence(verdict.Reason));
        if (verdict.Recovered)
            line(msg::RecoveredBeforeFailure(operation));
        break;
    }
    Warn(text);
    return false;
}

// Runs one rebuild on the file the dialog gives: opened (an interrupted run
// undone first), planned by plan, committed and closed. The plan of a run
// that was written; none when the dialog was cancelled or the run did not
// end as asked (that is then said).
template <typename TPlanner> std::optional<TRebuildPlan> RunOnChosenFile(TOpenDialog& dialog, TPlanner plan)
{
    constexpr msg::TOperation kRebuild = msg::TOperation::Rebuild;
    try {
        // A cancelled dialog ends the click with nothing opened or written.
        if (!dialog.Execute())
            return std::nullopt;
    } catch (const std::exception& error) {
        TVerdict failed;
        failed.Reason = error.what();
        SayVerdict(failed, kRebuild);
        return std::nullopt;
    } catch (...) {
        SayVerdict(TVerdict{}, kRebuild);
        return std::nullopt;
    }
    TBoxObserver observer;
    const TVerdict verdict = RunOnRom(
        dialog.FileName, TRunMode::Write, [&plan](TRomFile& rom) { return ChangeOf(plan(rom)); }, observer);
    if (!SayVerdict(verdict, kRebuild))
        return std::nullopt;
    return verdict.Change.Plans.front();
}

} // namespace

TForm1::TForm1(TToolkit& toolkit)
{
    Form1 = this;
    OpenDialog1 = std::make_unique<TOpenDialog>(*this, kOpenDialog1);
    HexConv1 = std::make_unique<THexConv>();
    HexConv1->SetReporter([&toolkit](const std::string& message) {
        // The converter's own error dialog.
        ShowFitted(toolkit, {message, "Error", TBoxIcon::Stop});
    });
    ProgressBar1 = std::make_unique<TProgressBar>(*this);
    OpenDialog2 = std::make_unique<TOpenDialog>(*this, kOpenDialog2);
    window_ = toolkit.CreateFormWindow(*this);
}

TForm1::~TForm1()
{
    window_.reset();
    if (Form1 == this)
        Form1 = nullptr;
}

std::string TForm1::Text(TControlId edit) const
{
    return window_->Text(edit);
}

void TForm1::Guarded(const std::function<void()>& handler)
{
    try {
        handler();
    } catch (const Exception& error) {
        Application->ShowException(error.Message());
    } catch (...) {
        Application->ShowException(std::string());
    }
}

void TForm1::Click(TControlId control)
{
    if (control == TControlId::Button1)
        Guarded([this, control] { Button1Click(control); });
    else if (control == TControlId::Button3)
        Guarded([this, control] { Button3Click(control); });
}

void TForm1::Button1Click(TControlId)
{
    const auto plan =
        RunOnChosenFile(*OpenDialog1, [](TRomFile& rom) { return PlanDialogue(rom, false, {}, TDetail::Summary); });
    // The bar follows only a run that was written: one step per string end.
    if (plan)
        for (int i = 0; i < plan->Terminators; ++i)
            ProgressBar1->StepIt();
}

void TForm1::Button3Click(TControlId)
{
    // A field whose text does not convert throws EConvertError out of here,
    // to be shown by the exception display.
    const auto offsets = ParseOffsetFields({Text(TControlId::IT), Text(TControlId::FT), Text(TControlId::DP)},
                                           [](const std::string& message) { Warn(message); });
    if (!offsets)
        return;
    const auto plan = RunOnChosenFile(*OpenDialog2, [&offsets](TRomFile& rom) {
        return PlanRange(rom, (*offsets)[0], (*offsets)[1], (*offsets)[2], TDetail::Summary);
    });
    if (plan)
        Application->MessageBox(msg::kRebuildSucceeded, msg::kInformationCaption, MB_OK);
}

// ---------------------------------------------------------------------------

int RunKorvath(TApplication& application, const std::function<void(TApplication&)>& createForm)
{
    try {
        application.Initialize();
        application.Title = kApplicationTitle;
        createForm(application);
        application.Run();
    } catch (const Exception& error) {
        application.ShowException(error.Message());
    } catch (...) {
        try {
            throw Exception("");
        } catch (const Exception& error) {
            application.ShowException(error.Message());
        }
    }
    application.DestroyMainForm();
    return 0;
}

void CreateMainForm(TApplication& application)
{
    application.CreateForm(Form1);
}

namespace {

bool WrapsHere(char c)
{
    return c == ' ' || c == '\n' || c == '\t';
}

// Whether a byte starts a UTF-8 character (every byte that does not continue one).
bool StartsCharacter(char c)
{
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
}

} // namespace

std::string BreakLongRuns(std::string_view text, std::size_t longest, std::string_view mark)
{
    std::string broken;
    broken.reserve(text.size());
    std::size_t run = 0;
    for (const char c : text) {
        if (WrapsHere(c)) {
            broken += c;
            run = 0;
            continue;
        }
        const bool starts = StartsCharacter(c);
        if (starts && run == longest) {
            broken += mark;
            run = 0;
        }
        broken += c;
        if (starts)
            ++run;
    }
    return broken;
}

std::string ShortenLongRuns(std::string_view text, std::size_t longest)
{
    const std::size_t kept = longest / 3;
    std::string shown;
    shown.reserve(std::min(text.size(), 2 * longest));
    for (std::size_t at = 0; at < text.size();) {
        if (WrapsHere(text[at])) {
            shown += text[at++];
            continue;
        }
        std::size_t end = at;
        while (end < text.size() && !WrapsHere(text[end]))
            ++end;
        // The value itself, without the quotes and punctuation around it.
        std::size_t first = at;
        while (first < end && std::string_view("'\"(").find(text[first]) != std::string_view::npos)
            ++first;
        std::size_t last = end;
        while (last > first && std::string_view("'\").,;:!?").find(text[last - 1]) != std::string_view::npos)
            --last;
        const std::string_view value = text.substr(first, last - first);
        // Where each of its characters starts.
        std::vector<std::size_t> starts;
        for (std::size_t i = 0; i < value.size(); ++i)
            if (StartsCharacter(value[i]))
                starts.push_back(i);
        if (starts.size() <= longest) {
            shown += text.substr(at, end - at);
        } else {
            shown += text.substr(at, first - at);
            shown += value.substr(0, starts[kept]);
            shown += "\u2026";
            shown += value.substr(starts[starts.size() - kept]);
            shown += text.substr(last, end - last);
            shown += " (" + std::to_string(starts.size()) + " caratteri)";
        }
        at = end;
    }
    return shown;
}

std::optional<int> WindowProgramArguments(int argc, const char* const* argv, std::ostream& out)
{
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--help" || argument == "-h") {
            out << "Korvath: la finestra che riscrive i puntatori del testo della ROM di BOF GBA USA.\n"
                   "Uso: korvath [--help | --version]\n"
                   "Senza argomenti apre la finestra. Da terminale, senza finestra: korvath-cli --help.\n";
            return 0;
        }
        if (argument == "--version") {
            out << "korvath " << KORVATH_VERSION << '\n';
            return 0;
        }
    }
    return std::nullopt;
}

} // namespace korvath
