/*
 * Turns results into what the user sees: an exit status for an outcome, an outcome and plain words
 * for a TWAIN condition code, and one-line texts for progress and totals. Both condition lookups
 * go through the one table kConditions, so a code's outcome and wording stay together.
 */
#include "twscan/report.hpp"

#include <cstdio>
#include <iterator>

#include "twain/twain.hpp"

namespace twscan {
namespace {

// Exit statuses by Outcome, in its order; --help and the README list them.
constexpr int kExitStatus[] = {0, 1, 2, 3, 4, 5, 6, 7};
// The array's size comes from its initialisers, so an outcome added before Count without a status
// stops the build.
static_assert(std::size(kExitStatus) == size_t(Outcome::Count), "a status for every outcome");

struct Condition {
  uint16_t code;
  Outcome outcome;
  const char* words;
};
constexpr Condition kConditions[] = {
    {TWCC_PAPERJAM, Outcome::Jam, "the paper jammed"},
    {TWCC_PAPERDOUBLEFEED, Outcome::Jam, "two sheets were fed at once"},
    {TWCC_NOMEDIA, Outcome::NoPaper, "there is no paper in the feeder"},
    {TWCC_NODS, Outcome::NoSource, "there is no such source"},
    {TWCC_DENIED, Outcome::Failed, "the source refused"},
    {TWCC_LOWMEMORY, Outcome::Failed, "the source ran out of memory"},
    {TWCC_BADVALUE, Outcome::Failed, "the source does not accept that value"},
    {TWCC_CAPUNSUPPORTED, Outcome::Failed, "the source does not have that setting"},
    {TWCC_SEQERROR, Outcome::Failed, "the source was not ready for that step"},
    {TWCC_FILEWRITEERROR, Outcome::Failed, "the source could not write its file"},
    {TWCC_OPERATIONERROR, Outcome::Failed, "the source or its device failed"},
};

// Null for a code that is not in the table; the callers turn that into Failed or into no words.
const Condition* Find(uint16_t code) {
  for (const Condition& c : kConditions)
    if (c.code == code) return &c;
  return nullptr;
}

}  // namespace

// The outcome's value is the index, so Count itself must not be passed: it is one past the end.
int ExitStatus(Outcome outcome) { return kExitStatus[static_cast<size_t>(outcome)]; }

Outcome OutcomeOfCondition(uint16_t condition) {
  const Condition* c = Find(condition);
  return c ? c->outcome : Outcome::Failed;
}

const char* PlainCondition(uint16_t condition) {
  const Condition* c = Find(condition);
  return c ? c->words : nullptr;
}

std::string ProgressLine(int page, uint64_t done, uint64_t total, const char* unit) {
  char text[128];
  if (total == 0) {
    std::snprintf(text, sizeof text, "page %d: %llu %s", page,
                  static_cast<unsigned long long>(done), unit);
  } else {
    // The division cuts: 500 of 1100 gives 50000 / 1100 = 45, and 1099 of 1100 still shows 99%.
    // The width of 3 keeps the text after it from shifting as the digits grow.
    std::snprintf(text, sizeof text, "page %d: %3u%% (%llu of %llu %s)", page,
                  static_cast<unsigned>(done * 100 / total), static_cast<unsigned long long>(done),
                  static_cast<unsigned long long>(total), unit);
  }
  return text;
}

std::string SummaryLine(const Totals& totals) {
  // Decimal megabytes: 8400000 bytes print as 8.40 MB.
  const double megabytes = totals.bytes / 1e6;
  // A run with no measured time shows a rate of 0 instead of dividing by zero.
  const double rate = totals.seconds > 0 ? megabytes / totals.seconds : 0;
  char text[256];
  std::snprintf(text, sizeof text, "%d page%s, %u x %u pixels, %u-bit, %.2f MB in %.2f s (%.2f MB/s)",
                totals.pages, totals.pages == 1 ? "" : "s", totals.width, totals.height,
                totals.bitsPerPixel, megabytes, totals.seconds, rate);
  return text;
}

}  // namespace twscan
