// A scanning session: open the source, apply the options, enable it, take
// every page it offers and write each to its file.
#pragma once

#include <string>

#include "twscan/destination.hpp"
#include "twscan/dsm_link.hpp"
#include "twscan/options.hpp"
#include "twscan/report.hpp"

namespace twscan {

// Opens the named source (the default when name is empty).
bool OpenSource(DsmLink& dsm, const std::string& name, TW_IDENTITY& source, std::string& error);
void CloseSource(DsmLink& dsm, TW_IDENTITY& source);

// Applies the options, then takes every sheet asked for into the
// destination. The outcome says how it ended, error why when it was not
// Done; totals count the sheets written.
Outcome Acquire(DsmLink& dsm, TW_IDENTITY& source, const Options& options, Totals& totals,
                Destination& destination, std::string& error);

}  // namespace twscan
