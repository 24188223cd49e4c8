// -L and -A: the sources the DSM knows, and one source's capabilities.
#pragma once

#include <string>

#include "twapp/dsm_win32.hpp"
#include "twapp/source_win32.hpp"
#include "twscan/choice.hpp"

namespace twscan {

// One line per source, in the DSM's order, a source whose name an earlier
// one has marked as such; false (with error) when the DSM lists none.
bool ListSources(twapp::Dsm& dsm, std::string& error);
// The identity to open for what -d names (not the default source): a
// listed one, or for a name no source has, only that name, so that the
// DSM says it has none. False (with error) for a position past the list or
// a file that gives no listed identity.
bool ChooseListed(twapp::Dsm& dsm, const DeviceChoice& choice, TW_IDENTITY& wanted, std::string& error);
void ShowCapabilities(twapp::Source& source);
std::string DescribeIdentity(const TW_IDENTITY& identity);

// For `-d NAME --help`: the options of twscan this source offers, with
// the values it allows and its current one.
void ShowSourceOptions(twapp::Source& source);

}  // namespace twscan
