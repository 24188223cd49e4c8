// -L and -A: the sources the DSM knows, and one source's capabilities.
#pragma once

#include <string>

#include "twscan/dsm_link.hpp"

namespace twscan {

// One line per source; false (with error) when the DSM lists none.
bool ListSources(DsmLink& dsm, std::string& error);
void ShowCapabilities(DsmLink& dsm, TW_IDENTITY& source);
std::string DescribeIdentity(const TW_IDENTITY& identity);

}  // namespace twscan
