// twscan: acquire pages from a TWAIN source on the command line.
#include <cstdio>
#include <string>
#include <vector>

#include "twscan/acquire.hpp"
#include "twscan/diagnose.hpp"
#include "twscan/listing.hpp"
#include "twscan/session.hpp"

namespace {

constexpr char kVersion[] = "twscan 0.1.0 (TWAIN 2.5 application)";

// Returns the exit status, so that callers can report and leave in one statement.
int Fail(const std::string& error) {
  std::fprintf(stderr, "twscan: %s\n", error.c_str());
  return 1;
}

// Runs the actions that need the DSM. Locals are destroyed in reverse order: the source goes
// first, then the waiter, then the session it was opened through.
int WithSource(const twscan::Options& options) {
  twscan::Session session;
  std::string error;
  if (!twscan::OpenSession(session, error)) return Fail(error);
  // Listing needs the DSM alone, so it ends before a source is opened.
  if (options.action == twscan::Action::List)
    return twscan::ListSources(session.dsm, error) ? 0 : Fail(error);
  twapp::Waiter waiter;  // outlives the source, which notifies it
  twapp::Source source(session.dsm);
  if (!twscan::OpenSource(source, options.device, error)) return Fail(error);
  int status = 0;
  if (options.action == twscan::Action::AllOptions) {
    twscan::ShowCapabilities(source);
  } else {
    twscan::Totals totals;
    const bool ok = twscan::Acquire(source, waiter, options, totals, error);
    if (!ok) status = Fail(error);
    // The totals are printed after a failed run too, and on standard error, because standard
    // output may carry the page itself.
    std::fprintf(stderr, "twscan: %s\n", twscan::SummaryLine(totals).c_str());
  }
  source.Close();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const twscan::ParsedOptions parsed = twscan::ParseOptions(args);
  if (!parsed.error.empty()) return Fail(parsed.error + " (see twscan --help)");
  // Help, version and diagnosis are answered without opening a session here; listing, capabilities
  // and scanning go on to WithSource.
  switch (parsed.options.action) {
    case twscan::Action::Help: std::fputs(twscan::HelpText().c_str(), stdout); return 0;
    case twscan::Action::Version: std::puts(kVersion); return 0;
    case twscan::Action::Diagnose: return twscan::Diagnose();
    default: return WithSource(parsed.options);
  }
}
