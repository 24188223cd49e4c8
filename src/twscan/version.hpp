// twscan's own version, shown by --version and --diagnose.
#pragma once

namespace twscan {

constexpr char kVersionLine[] = "twscan 0.1.0 (TWAIN 2.5 application)";

}  // namespace twscan
