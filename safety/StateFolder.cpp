/*
 * Works out the state folder's place from environment variables and hands it to the system layer
 * to open or create. The first convention that applies decides. Having no place is an error when
 * creating, but means no folder when only opening.
 */
#include "StateFolder.h"

#include "Exception.h"
#include "Platform.h"

namespace korvath {

os::TStatePlace StatePlace()
{
    const std::string cannot = "impossibile trovare la cartella per il diario delle modifiche: ";
    for (const os::TStateConvention& convention : os::StateConventions()) {
        const std::optional<std::string> value = os::Environment(convention.Variable);
        const bool set = value && !value->empty();
        // An optional variable that is unset, empty or relative gives way to the next convention.
        if (convention.MayBeLeftOut && !(set && os::IsAbsolutePath(*value)))
            continue;
        if (!set)
            throw ERomError(cannot + convention.Variable + " non è impostata");
        if (convention.MustBeAbsolute && !os::IsAbsolutePath(*value))
            throw ERomError(cannot + convention.Variable + " (\"" + *value + "\") non è un percorso assoluto");
        os::TStatePlace place{os::NormalFolderPath(*value), convention.Below};
        place.Own.push_back(os::kStateFolderName);
        return place;
    }
    throw ERomError(cannot + "nessuna cartella indicata");
}

std::string StateFolderPath()
{
    const os::TStatePlace place = StatePlace();
    std::string path = place.Base;
    // A base of "/" already ends in the separator, so it gains none.
    for (const std::string& name : place.Own)
        path = path == "/" ? "/" + name : path + "/" + name;
    return path;
}

std::unique_ptr<os::TStateFolder> OpenStateFolder()
{
    os::TStatePlace place;
    try {
        place = StatePlace();
    } catch (const ERomError&) {
        // Without a place for it, no run can have left a journal.
        return nullptr;
    }
    // Outside the try, so an ERomError from opening still reaches the caller.
    return os::TStateFolder::OpenExisting(place);
}

std::unique_ptr<os::TStateFolder> OpenOrCreateStateFolder()
{
    return os::TStateFolder::OpenOrCreate(StatePlace());
}

} // namespace korvath
