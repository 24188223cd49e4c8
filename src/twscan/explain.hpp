// A failed call in words: what failed, the source's condition in plain
// words, then the codes.
#pragma once

#include <string>

#include "twapp/dsm_win32.hpp"
#include "twapp/source_win32.hpp"

namespace twscan {

// "what failed: the paper jammed (TWRC_FAILURE, TWCC_PAPERJAM)". The
// condition is read (and so cleared) from dest (NULL: the DSM) and goes to
// *condition when asked.
std::string Explain(twapp::Dsm& dsm, TW_IDENTITY* dest, const std::string& what, TW_UINT16 rc,
                    TW_UINT16* condition = nullptr);
std::string Explain(twapp::Source& source, const std::string& what, TW_UINT16 rc, TW_UINT16* condition = nullptr);

}  // namespace twscan
