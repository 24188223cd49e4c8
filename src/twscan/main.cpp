// twscan: acquire pages from a TWAIN source on the command line.
#include <cstdio>
#include <string>
#include <vector>

#include "twscan/acquire.hpp"
#include "twscan/diagnose.hpp"
#include "twscan/listing.hpp"

namespace {

constexpr char kVersion[] = "twscan 0.1.0 (TWAIN 2.5 application)";

int Fail(const std::string& error) {
  std::fprintf(stderr, "twscan: %s\n", error.c_str());
  return 1;
}

int WithSource(const twscan::Options& options) {
  twscan::DsmLink dsm;
  std::string error;
  if (!dsm.Open(options.dsm, error)) return Fail(error);
  if (options.action == twscan::Action::List)
    return twscan::ListSources(dsm, error) ? 0 : Fail(error);
  TW_IDENTITY source{};
  if (!twscan::OpenSource(dsm, options.device, source, error)) return Fail(error);
  int status = 0;
  if (options.action == twscan::Action::AllOptions) {
    twscan::ShowCapabilities(dsm, source);
  } else {
    twscan::Totals totals;
    const bool ok = twscan::Acquire(dsm, source, options, totals, error);
    if (!ok) status = Fail(error);
    std::fprintf(stderr, "twscan: %s\n", twscan::SummaryLine(totals).c_str());
  }
  twscan::CloseSource(dsm, source);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const twscan::ParsedOptions parsed = twscan::ParseOptions(args);
  if (!parsed.error.empty()) return Fail(parsed.error + " (see twscan --help)");
  switch (parsed.options.action) {
    case twscan::Action::Help: std::fputs(twscan::HelpText().c_str(), stdout); return 0;
    case twscan::Action::Version: std::puts(kVersion); return 0;
    case twscan::Action::Diagnose: return twscan::Diagnose(parsed.options.dsm);
    default: return WithSource(parsed.options);
  }
}
