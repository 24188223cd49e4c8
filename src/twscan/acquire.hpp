// A scanning session: open the source, apply the options, enable it, take
// every page it offers and write each to its file.
#pragma once

#include <string>

#include "twapp/source.hpp"
#include "twapp/wait.hpp"
#include "twscan/options.hpp"
#include "twscan/report.hpp"

namespace twscan {

// Opens the named source (the default when name is empty).
bool OpenSource(twapp::Source& source, const std::string& name, std::string& error);

// Returns false with error set when a page could not be acquired or
// written; totals count the pages written before that. The source's
// notifications go to `waiter` until the source is closed, so the waiter
// must outlive the source's session.
bool Acquire(twapp::Source& source, twapp::Waiter& waiter, const Options& options, Totals& totals,
             std::string& error);

}  // namespace twscan
