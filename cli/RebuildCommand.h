// What the commands that rebuild one table share: one run on the file, and
// its report, word by word.
#pragma once

#include "Command.h"
#include "Run.h"

#include <string>

namespace korvath::cli {

struct TRunReport;

class TRebuildCommand : public TCommand {
public:
    int Execute(std::ostream& out, std::ostream& err) override;

protected:
    // Checks the command's own arguments; false (after saying why on
    // standard error) for a usage error.
    virtual bool Prepare(std::ostream& err) = 0;
    virtual TChange Plan(TRomFile& rom) = 0;
    // Whether the report numbers each word with its dialogue slot.
    virtual bool Slots() const { return false; }

private:
    void Report(const TRunReport& report, const TRebuildPlan& plan, const TVerdict& verdict, std::ostream& out) const;
};

} // namespace korvath::cli
