// A scanning session: open the source, apply the options, enable it, take
// every page it offers and write each to its file.
#pragma once

#include <string>

#include "twapp/source_win32.hpp"
#include "twapp/wait_win32.hpp"
#include "twscan/destination.hpp"
#include "twscan/options.hpp"
#include "twscan/report.hpp"

namespace twscan {

// Opens the named source (the default when name is empty).
bool OpenSource(twapp::Source& source, const std::string& name, std::string& error);

// Applies the options, then takes every sheet asked for into the
// destination. The outcome says how it ended, error why when it was not
// Done; totals count the sheets written. The source's notifications go to
// `waiter` until the source is closed, so the waiter must outlive the
// source's session.
Outcome Acquire(twapp::Source& source, twapp::Waiter& waiter, const Options& options, Totals& totals,
                Destination& destination, std::string& error);

}  // namespace twscan
