// A scanning session: open the source, apply the options, enable it, take
// every page it offers and write each to its file.
#pragma once

#include <string>

#include "twscan/dsm_link.hpp"
#include "twscan/options.hpp"
#include "twscan/report.hpp"

namespace twscan {

// Opens the named source (the default when name is empty).
bool OpenSource(DsmLink& dsm, const std::string& name, TW_IDENTITY& source, std::string& error);
void CloseSource(DsmLink& dsm, TW_IDENTITY& source);

// Returns false with error set when a page could not be acquired or
// written; totals count the pages written before that.
bool Acquire(DsmLink& dsm, TW_IDENTITY& source, const Options& options, Totals& totals,
             std::string& error);

}  // namespace twscan
