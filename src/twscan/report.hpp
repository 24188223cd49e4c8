// What twscan tells the user while and after it scans.
#pragma once

#include <cstdint>
#include <string>

namespace twscan {

// "page 2: 45% (500 of 1100 rows)"; total 0 when not known.
std::string ProgressLine(int page, uint64_t done, uint64_t total, const char* unit);

struct Totals {
  int pages = 0;
  uint32_t width = 0, height = 0;  // of the last page
  uint16_t bitsPerPixel = 0;
  uint64_t bytes = 0;  // image bytes received from the source
  double seconds = 0;   // scanning, for the rate
  double prompted = 0;  // waiting at --batch-prompt, left out of `seconds`
};

// Why a run ended; each outcome has its own exit status.
enum class Outcome { Done, Failed, Usage, NoSource, Jam, NoPaper, Cancelled, OutputError, Count };
int ExitStatus(Outcome outcome);

// The outcome a condition code of a failed transfer stands for (Failed
// for most).
Outcome OutcomeOfCondition(uint16_t condition);
// A condition code in plain words ("the paper jammed"); NULL when there
// are none better than its name.
const char* PlainCondition(uint16_t condition);

// "3 pages, 850 x 1100 pixels, 24-bit, 8.4 MB in 1.23 s (6.83 MB/s)".
std::string SummaryLine(const Totals& totals);

}  // namespace twscan
