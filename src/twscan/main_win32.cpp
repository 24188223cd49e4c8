// twscan: acquire pages from a TWAIN source on the command line.
#include <cstdio>
#include <string>
#include <vector>

#include "twscan/acquire.hpp"
#include "twscan/diagnose.hpp"
#include "twscan/interrupt.hpp"
#include "twscan/listing.hpp"
#include "twscan/session.hpp"
#include "twscan/source_dialog_win32.hpp"
#include "twscan/version.hpp"

namespace {

using twscan::Outcome;

int Fail(Outcome outcome, const std::string& error) {
  std::fprintf(stderr, "twscan: %s\n", error.c_str());
  return twscan::ExitStatus(outcome);
}

// After a scan that did not end well: which files hold what was scanned.
void ShowWritten(const twscan::Destination& destination) {
  const std::vector<std::string>& written = destination.Written();
  std::string names;
  for (const std::string& name : written) names += (names.empty() ? "" : ", ") + name;
  std::fprintf(stderr, "twscan: %s\n", names.empty() ? "no file was written" : ("written: " + names).c_str());
}

// Ctrl-C and the watch on unanswered calls, from the DSM's session on;
// ended before the waiter and the DSM go.
struct ScanWatch {
  ScanWatch(twapp::Dsm& dsm, twapp::Waiter& waiter) : dsm(dsm) { twscan::WatchScan(dsm, waiter); }
  ~ScanWatch() { twscan::UnwatchScan(dsm); }
  twapp::Dsm& dsm;
};

int WithSource(const twscan::Options& options) {
  twscan::Session session;
  std::string error;
  if (!twscan::OpenSession(session, options.dsm, error)) return Fail(Outcome::NoSource, error);
  twapp::Waiter waiter;  // outlives the source, which notifies it
  const ScanWatch watch(session.dsm, waiter);
  if (options.action == twscan::Action::List)
    return twscan::ListSources(session.dsm, error) ? 0 : Fail(Outcome::NoSource, error);
  twapp::Source source(session.dsm);
  if (!twscan::OpenSource(source, options.device, error)) return Fail(Outcome::NoSource, error);
  int status = 0;
  if (options.action == twscan::Action::AllOptions) {
    twscan::ShowCapabilities(source);
  } else if (options.action == twscan::Action::Help) {
    twscan::ShowSourceOptions(source);
  } else if (options.action == twscan::Action::UiOnly) {
    const Outcome outcome = twscan::ShowSettingsOnly(source, waiter, options, error);
    if (outcome != Outcome::Done) status = Fail(outcome, error);
  } else {
    twscan::Totals totals;
    twscan::Destination destination(options);
    const Outcome outcome = twscan::Acquire(source, waiter, options, totals, destination, error);
    if (outcome != Outcome::Done) {
      status = Fail(outcome, error);
      if (!options.output.empty() || options.batch) ShowWritten(destination);
    }
    // The summary counts pages that were kept: none when a multi-page file
    // could not be completed.
    const bool kept = destination.Sheets() > 0 && (!twscan::SingleFileBatch(options) || !destination.Written().empty());
    if (totals.pages > 0 && kept) std::fprintf(stderr, "twscan: %s\n", twscan::SummaryLine(totals).c_str());
  }
  source.Close();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const twscan::ParsedOptions parsed = twscan::ParseOptions(args);
  if (!parsed.error.empty()) return Fail(Outcome::Usage, parsed.error + " (see twscan --help)");
  switch (parsed.options.action) {
    case twscan::Action::Help:
      std::fputs(twscan::HelpText().c_str(), stdout);
      return parsed.options.device.empty() ? 0 : WithSource(parsed.options);
    case twscan::Action::Version: std::puts(twscan::kVersionLine); return 0;
    case twscan::Action::Diagnose: return twscan::Diagnose(parsed.options.dsm);
    default: return WithSource(parsed.options);
  }
}
