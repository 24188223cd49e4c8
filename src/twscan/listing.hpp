// -L and -A: the sources the DSM knows, and one source's capabilities.
#pragma once

#include <string>

#include "twapp/dsm.hpp"
#include "twapp/source.hpp"

namespace twscan {

// One line per source; false (with error) when the DSM lists none.
bool ListSources(twapp::Dsm& dsm, std::string& error);
void ShowCapabilities(twapp::Source& source);
std::string DescribeIdentity(const TW_IDENTITY& identity);

}  // namespace twscan
