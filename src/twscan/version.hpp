// twscan's own version, shown by --version and --diagnose.
#pragma once

#include "version/version.h"

namespace twscan {

constexpr char kVersionLine[] = "twscan " ORVALE_VERSION_TEXT " (TWAIN 2.5 application)";

}  // namespace twscan
