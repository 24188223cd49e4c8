// The benchmarks: what the bridge costs against its design floor (what the
// system itself sets for the work the bridge cannot avoid), each target
// checked against that floor; the in-process path is printed beside it for
// information. Every missed target gets one line at the end, and the exit
// status is 0 whatever was measured.
//
//   bench.exe [--reps N] [--only PART[,PART]] [--bridge NAME] [--direct NAME]
//             [--isolated NAME] [--module PATH] [--chain NAME] [--bench32 PATH]
//             [--bridges FOLDER] [--misses FILE]
//   bench.exe --pong IN OUT      the peer of the pipe floor
//   bench.exe --peak NAME        one 600 dpi native page; prints peak memory
//   bench.exe --figures NAME N   (the 32-bit build) NAME in process: the
//                                figures the 32-bit chain is set against
#include <windows.h>
#include <psapi.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

#include "bench/clock_win32.hpp"
#include "bench/floor_win32.hpp"
#include "bench/targets.hpp"
#include "bench/twain_app.hpp"
#include "twain/fix32.hpp"
#include "version/file_names.h"

namespace bench {
namespace {

struct Options {
  int reps = 5;
  std::string bridge = "Virtual Scanner (bridge)";
  std::string direct = "Virtual Scanner";
  // The same scanner hosted as a driver: VirtualScanner64.ds in a driver
  // host's process.
  std::string isolated = "Virtual Scanner (isolated)";
  std::wstring module = L"C:\\windows\\twain_64\\Orvale\\" ORVALE_NAME_DATA_SOURCE;
  std::string only;  // parts' names, separated by commas, or empty for all
  // The 32-bit chain (part chain32, in a prefix of its own): the bridge to
  // the 32-bit driver, and the 32-bit build of this program, which drives
  // that driver in process.
  std::string chain = "Virtual Scanner";
  std::wstring bench32 = L"C:\\bench32\\bench.exe";
  // Bridges outside the DSM's folders, B01 to B20, each Orvale64.ds with
  // its companion: the opening part loads them as a DSM does.
  std::wstring bridges = L"C:\\bench\\bridges";
  std::wstring misses;  // where the missed targets go; standard output without
};

struct Page {
  const char* name;
  int dpi;
};
constexpr Page kPages[] = {{"A4 300 dpi RGB", 300}, {"A4 600 dpi RGB", 600}};
constexpr double kA4Width = 210 / 25.4, kA4Height = 297 / 25.4;

struct Mechanism {
  const char* name;
  uint32_t buffer;  // 0: native transfer
};
constexpr Mechanism kMechanisms[] = {
    {"memory 64 KiB", 64 << 10}, {"memory 1 MiB", 1 << 20}, {"memory 8 MiB", 8 << 20}, {"native", 0}};

// Request and answer of a forwarded MSG_GETCURRENT of a UINT16 one-value
// capability: header + Cap/ConType, header + Cap/ConType + TW_ONEVALUE.
constexpr uint32_t kSmallRequest = 176 + 4, kSmallReply = 172 + 4 + 6;

void Fail(const std::string& what) {
  std::fprintf(stderr, "bench: %s\n", what.c_str());
  std::exit(1);
}

void OpenOrFail(TwainApp& app, const std::string& name) {
  std::string error;
  if (!app.OpenDsm(error) || !app.OpenSource(name.c_str(), error)) Fail(error);
}

bool Configure(TwainApp& app, int dpi, TW_UINT16 mechanism) {
  return app.SetOneValue(ICAP_PIXELTYPE, TWTY_UINT16, TWPT_RGB) &&
         app.SetOneValue(ICAP_XFERMECH, TWTY_UINT16, mechanism) &&
         app.SetOneValue(ICAP_XRESOLUTION, TWTY_FIX32, twain::fix32::ToBits(twain::fix32::FromInt(dpi))) &&
         app.SetOneValue(ICAP_YRESOLUTION, TWTY_FIX32, twain::fix32::ToBits(twain::fix32::FromInt(dpi))) &&
         app.SetFrame(kA4Width, kA4Height);
}

// Microseconds per MSG_GETCURRENT on an open source, one repetition.
double SmallCallRep(TwainApp& app, const std::string& source, int calls) {
  const Stopwatch watch;
  for (int i = 0; i < calls; ++i)
    if (!app.GetCurrent(ICAP_PIXELTYPE)) Fail("MSG_GETCURRENT failed on " + source);
  return watch.Seconds() * 1e6 / calls;
}

// Microseconds per MSG_GETCURRENT, one figure per repetition; with a pipe
// floor to measure, its repetitions alternate with these.
std::vector<double> SmallCalls(const std::string& source, int calls, int reps,
                               const wchar_t* floorPeer = nullptr,
                               std::vector<double>* floorUs = nullptr) {
  TwainApp app;
  OpenOrFail(app, source);
  std::vector<double> microseconds;
  SmallCallRep(app, source, calls);  // warm-up
  auto rep = [&] { microseconds.push_back(SmallCallRep(app, source, calls)); };
  if (floorPeer) {
    *floorUs = PipePingPong(floorPeer, kSmallRequest, kSmallReply, calls, reps, rep);
  } else {
    for (int i = 0; i < reps; ++i) rep();
  }
  app.CloseSource();
  app.CloseDsm();
  return microseconds;
}

// MB/s of whole-page transfers; the clock runs from the first transfer
// call to the last byte, not through enabling the source. `calls` receives
// the transfer calls an image took (1 for a native transfer).
std::vector<double> PageTransfers(const std::string& source, const Page& page,
                                  const Mechanism& mechanism, int reps, uint64_t& pageBytes,
                                  uint32_t& calls) {
  TwainApp app;
  OpenOrFail(app, source);
  if (!Configure(app, page.dpi, mechanism.buffer ? TWSX_MEMORY : TWSX_NATIVE))
    Fail("cannot configure " + source);
  std::vector<double> megabytesPerSecond;
  calls = 1;
  for (int rep = -1; rep < reps; ++rep) {  // rep -1 warms up
    std::string error;
    if (!app.EnableAndWait(error)) Fail(source + ": " + error);
    const Stopwatch watch;
    const uint64_t bytes =
        mechanism.buffer ? app.TransferMemory(mechanism.buffer, calls) : app.TransferNative();
    const double seconds = watch.Seconds();
    if (bytes == 0) Fail(source + ": transfer failed, condition " +
                         std::to_string(app.ConditionCode()));
    app.EndTransfer();
    app.Disable();
    pageBytes = bytes;
    if (rep >= 0) megabytesPerSecond.push_back(bytes / 1e6 / seconds);
  }
  app.CloseSource();
  app.CloseDsm();
  return megabytesPerSecond;
}

// Milliseconds of LoadLibrary + FreeLibrary of the bridge's module, and in
// `unloadMs` of the FreeLibrary alone. With `oneCall`, DAT_IDENTITY /
// MSG_GET goes to the companion in between, so that the unload meets a
// companion that has run, as every real one has.
std::vector<double> LoadUnload(const std::wstring& module, bool oneCall, int reps,
                               std::vector<double>& unloadMs) {
  std::vector<double> totalMs;
  for (int rep = -1; rep < reps; ++rep) {
    const Stopwatch watch;
    HMODULE handle = LoadLibraryW(module.c_str());
    if (!handle) Fail("cannot load the bridge's module");
    if (oneCall) {
      auto entry = reinterpret_cast<DSENTRYPROC>(
          reinterpret_cast<void*>(GetProcAddress(handle, "DS_Entry")));
      TW_IDENTITY origin{}, identity{};
      if (!entry || entry(&origin, DG_CONTROL, DAT_IDENTITY, MSG_GET, &identity) != TWRC_SUCCESS)
        Fail("DAT_IDENTITY / MSG_GET failed on the bridge's module");
    }
    const Stopwatch unload;
    FreeLibrary(handle);
    if (rep >= 0) {
      unloadMs.push_back(unload.Seconds() * 1e3);
      totalMs.push_back(watch.Seconds() * 1e3);
    }
  }
  return totalMs;
}

std::vector<double> OpenClose(const std::string& source, int reps) {
  TwainApp app;
  std::string error;
  if (!app.OpenDsm(error)) Fail(error);
  std::vector<double> milliseconds;
  for (int rep = -1; rep < reps; ++rep) {
    const Stopwatch watch;
    if (!app.OpenSource(source.c_str(), error)) Fail(error);
    app.CloseSource();
    if (rep >= 0) milliseconds.push_back(watch.Seconds() * 1e3);
  }
  app.CloseDsm();
  return milliseconds;
}

uint64_t WorkingSet(HANDLE process, bool peak) {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  if (!GetProcessMemoryInfo(process, &counters, sizeof counters)) return 0;
  return peak ? counters.PeakWorkingSetSize : counters.WorkingSetSize;
}

// The companion is the child of this process named Ferrox.exe.
HANDLE OpenCompanion() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  HANDLE process = nullptr;
  for (BOOL more = Process32FirstW(snapshot, &entry); more && !process;
       more = Process32NextW(snapshot, &entry)) {
    if (entry.th32ParentProcessID == GetCurrentProcessId() &&
        _wcsicmp(entry.szExeFile, L"" ORVALE_NAME_COMPANION) == 0)
      process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_VM_READ, FALSE,
                            entry.th32ProcessID);
  }
  CloseHandle(snapshot);
  return process;
}

// Samples the working sets of this process and the companion together
// while a transfer runs: the peak of the sum, which counts the section's
// pages once as long as only one side has them mapped at a time, where the
// sum of the two peaks counts them in both.
struct Sampler {
  HANDLE companion;
  volatile LONG stop = 0;
  uint64_t peakSum = 0;

  static DWORD WINAPI Run(void* self) {
    auto& s = *static_cast<Sampler*>(self);
    while (!s.stop) {
      const uint64_t sum = WorkingSet(GetCurrentProcess(), false) + WorkingSet(s.companion, false);
      if (sum > s.peakSum) s.peakSum = sum;
      Sleep(1);
    }
    return 0;
  }
};

// A hosted driver's DSM starts the companions of other bridges while it
// lists its sources; they are the companion's children, not ours.
int RunPeak(const std::string& source) {
  TwainApp app;
  OpenOrFail(app, source);
  if (!Configure(app, 600, TWSX_NATIVE)) Fail("cannot configure " + source);
  std::string error;
  if (!app.EnableAndWait(error)) Fail(error);
  Sampler sampler{OpenCompanion()};
  if (!sampler.companion) Fail("the companion cannot be found");
  const uint64_t before = WorkingSet(GetCurrentProcess(), false) + WorkingSet(sampler.companion, false);
  HANDLE thread = CreateThread(nullptr, 0, Sampler::Run, &sampler, 0, nullptr);
  if (!thread) Fail("no sampling thread");
  const uint64_t bytes = app.TransferNative();
  InterlockedExchange(&sampler.stop, 1);
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  const uint64_t application = WorkingSet(GetCurrentProcess(), true);
  const uint64_t companion = WorkingSet(sampler.companion, true);
  CloseHandle(sampler.companion);
  app.EndTransfer();
  app.Disable();
  app.CloseSource();
  app.CloseDsm();
  std::printf("%llu %llu %llu %llu %llu\n", (unsigned long long)application,
              (unsigned long long)companion, (unsigned long long)sampler.peakSum,
              (unsigned long long)before, (unsigned long long)bytes);
  return bytes ? 0 : 1;
}

struct PeakFigures {
  uint64_t application, companion, together, before, page;
};

// Runs `program` with `arguments` and returns what it wrote to standard
// output, or false when it could not be started.
bool RunChild(const wchar_t* program, const std::wstring& arguments, std::string& output) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE read, write;
  if (!CreatePipe(&read, &write, &inherit, 0)) return false;
  SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
  std::wstring commandLine = L"\"" + std::wstring(program) + L"\" " + arguments;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = write;
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process{};
  const BOOL started = CreateProcessW(program, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                      nullptr, &startup, &process);
  CloseHandle(write);
  char text[256];
  DWORD got = 0;
  output.clear();
  while (started && output.size() < 4096 && ReadFile(read, text, sizeof text, &got, nullptr) && got)
    output.append(text, got);
  CloseHandle(read);
  if (!started) return false;
  WaitForSingleObject(process.hProcess, INFINITE);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return true;
}

std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// Runs `--peak` in a fresh process, so that its peak is this transfer's.
bool MeasurePeak(const wchar_t* self, const std::string& source, PeakFigures& figures) {
  std::string text;
  if (!RunChild(self, L"--peak \"" + Wide(source) + L"\"", text)) return false;
  unsigned long long v[5] = {};
  if (std::sscanf(text.c_str(), "%llu %llu %llu %llu %llu", &v[0], &v[1], &v[2], &v[3], &v[4]) != 5)
    return false;
  figures = {v[0], v[1], v[2], v[3], v[4]};
  return true;
}

// The in-process figures of one page and mechanism, which a bridged row's
// design floor is built on.
struct RowFigures {
  double mbps = 0;
  uint64_t bytes = 0;  // the pixels (memory), or the DIB with its header (native)
  uint32_t calls = 0;  // transfer calls the image took
};
constexpr size_t kRows = std::size(kPages) * std::size(kMechanisms);

constexpr int kFloorReps = 9;

// A small buffer's floor is mostly one round trip, which the machine's
// load moves from call to call: it gets repetitions worth 32 MiB, up to 512.
int SmallFloorReps(uint32_t bytes, int reps) {
  return std::max(reps, int(std::min<uint32_t>((32u << 20) / bytes, 512)));
}

int RepsFor(const Page& page, int reps) { return page.dpi >= 600 ? (reps + 1) / 2 : reps; }

std::vector<RowFigures> InProcessRows(const std::string& source, int reps) {
  std::vector<RowFigures> rows;
  for (const Page& page : kPages)
    for (const Mechanism& mechanism : kMechanisms) {
      RowFigures row;
      row.mbps = Median(PageTransfers(source, page, mechanism, RepsFor(page, reps), row.bytes, row.calls));
      rows.push_back(row);
    }
  return rows;
}

// The figures the 32-bit chain is set against, printed by the 32-bit build:
// a small call's microseconds, then one line per row.
int RunFigures(const std::string& source, int reps) {
  std::printf("%.4f\n", Median(SmallCalls(source, 2000, reps)));
  for (const RowFigures& row : InProcessRows(source, reps))
    std::printf("%.4f %llu %u\n", row.mbps, (unsigned long long)row.bytes, unsigned(row.calls));
  return 0;
}

bool ParseFigures(const std::string& text, double& callUs, std::vector<RowFigures>& rows) {
  const char* at = text.c_str();
  int used = 0;
  if (std::sscanf(at, "%lf%n", &callUs, &used) != 1) return false;
  at += used;
  rows.clear();
  for (size_t i = 0; i < kRows; ++i) {
    RowFigures row;
    unsigned long long bytes = 0;
    unsigned calls = 0;
    if (std::sscanf(at, "%lf %llu %u%n", &row.mbps, &bytes, &calls, &used) != 3 || bytes == 0 ||
        bytes > UINT32_MAX || calls == 0)
      return false;
    at += used;
    row.bytes = bytes;
    row.calls = calls;
    rows.push_back(row);
  }
  return true;
}

// Each part prints one table; --only runs some of them.
struct Run {
  const wchar_t* self;
  const Options& options;
  double pipeFloorUs = 0;
  Targets targets;
};

double PipeFloor(Run& run) {
  if (run.pipeFloorUs == 0)
    run.pipeFloorUs = Median(PipePingPong(run.self, kSmallRequest, kSmallReply, 2000, run.options.reps));
  return run.pipeFloorUs;
}

// The page transfers of one chain against their design floors: the
// in-process time plus, per transfer call, the pipe floor's round trip and
// a fresh section of the buffer's size (memory), or the import of the image
// into a new block (native), to which a driver host adds its copy of the
// driver's block into a fresh section of the image's size. Each part of the
// floor is measured here, in this run.
void PagesTable(Run& run, const char* chain, const std::string& source,
                const std::vector<RowFigures>& inProcess, bool hostCopies, double floorUs) {
  std::printf("  %-16s %-14s %12s %12s %9s  %-22s %14s %9s\n", "page", "mechanism", "bridged",
              "design", "/design", "", "in process", "/in proc.");
  size_t index = 0;
  for (const Page& page : kPages) {
    for (const Mechanism& mechanism : kMechanisms) {
      const RowFigures& d = inProcess[index++];
      const int reps = RepsFor(page, run.options.reps);
      uint64_t bytes = 0;
      uint32_t calls = 0;
      const double b = Median(PageTransfers(source, page, mechanism, reps, bytes, calls));
      if (bytes != d.bytes || calls != d.calls) {
        std::printf("  %-16s %-14s bridged %llu bytes in %u calls, in process %llu in %u: not"
                    " compared\n",
                    page.name, mechanism.name, (unsigned long long)bytes, calls,
                    (unsigned long long)d.bytes, d.calls);
        continue;
      }
      // The floor's parts are measured next to the row, under the same
      // load, and with more repetitions than the page: they are cheap, and
      // a median of three moved a row's design by a factor of two.
      const uint32_t image = uint32_t(bytes);
      const int floorReps = std::max(reps, kFloorReps);
      const double perCallUs =
          mechanism.buffer ? CrossProcessSectionUs(run.self, mechanism.buffer, SmallFloorReps(mechanism.buffer, floorReps))
                           : (hostCopies ? FreshSectionCost(image, floorReps).Total() : 0) +
                                 ImportCost(image, floorReps) + floorUs;
      const double design = bytes / (bytes / d.mbps + calls * perCallUs);
      const std::string what = std::string(chain) + ", " + page.name + ", " + mechanism.name +
                               ": bridged / design";
      std::printf("  %-16s %-14s %7.0f MB/s %7.0f MB/s %9.2f  %-22s %9.0f MB/s %9.2f\n", page.name,
                  mechanism.name, b, design, b / design,
                  run.targets.AtLeast(what, b / design, 0.9).c_str(), d.mbps, b / d.mbps);
    }
  }
  std::printf("  design: in process + per call, memory: a fresh section of the buffer made here, filled\n"
              "  in a second process during one pipe round trip, copied out and released; native: a\n"
              "  round trip and the import into a new block%s;\n  in process and /in proc.: information only\n",
              hostCopies ? ", plus the driver host's copy of the driver's block into\n  a fresh section" : "");
}

void HandoverPart(Run& run) {
  constexpr int kHandovers = 1000;
  struct Way {
    const char* name;
    bool byMessage, answerByVariable;
  };
  constexpr Way kWays[] = {{"message+event", true, false},
                           {"event+event", false, false},
                           {"event+variable", false, true}};
  HandoverSteps steps[std::size(kWays)];
  for (size_t i = 0; i < std::size(kWays); ++i)
    steps[i] = MeasureHandover(kWays[i].byMessage, kWays[i].answerByVariable, kHandovers, run.options.reps);
  std::printf("Hand-over between two threads of one process, as the companion's pipe thread and\n"
              "TWAIN thread (medians of %d hand-overs a repetition; information only)\n",
              kHandovers);
  std::printf("  %-44s", "step");
  for (const Way& way : kWays) std::printf(" %17s", way.name);
  std::printf("\n");
  const struct {
    const char* name;
    double HandoverSteps::*step;
  } kSteps[] = {{"post: time inside PostThreadMessage/SetEvent", &HandoverSteps::post},
                {"wake-up: from the post to the loop having it", &HandoverSteps::wake},
                {"answer's return: signal to the thread running", &HandoverSteps::answer},
                {"there and back", &HandoverSteps::whole}};
  for (const auto& step : kSteps) {
    std::printf("  %-44s", step.name);
    for (const HandoverSteps& measured : steps) std::printf(" %14.1f us", measured.*step.step);
    std::printf("\n");
  }
  std::printf("  message: PostThreadMessage, GetMessage; event: SetEvent, and for the request\n"
              "  MsgWaitForMultipleObjectsEx on it and the thread's messages; variable: a condition\n"
              "  variable. The companion hands each request over as the first column does: a\n"
              "  posted message, and the answer back to the pipe thread by event\n\n");
}

void CallsPart(Run& run) {
  const Options& options = run.options;
  const int calls = 2000;
  std::vector<double> floorUs;
  const double bridged = Median(SmallCalls(options.bridge, calls, options.reps, run.self, &floorUs));
  const double direct = Median(SmallCalls(options.direct, calls, options.reps));
  run.pipeFloorUs = Median(floorUs);
  const double floor = run.pipeFloorUs;
  std::printf("Round trip of DAT_CAPABILITY / MSG_GETCURRENT, built-in bridge (%d calls a repetition;\n"
              "bridged and floor repetitions alternate)\n",
              calls);
  std::printf("  %-10s %9.2f us a call\n", "bridged", bridged);
  std::printf("  %-10s %9.2f us a call   (pipe ping-pong between two processes, %u / %u bytes)\n",
              "floor", floor, kSmallRequest, kSmallReply);
  std::printf("  %-10s %9.2f       (%s)\n", "/floor", bridged / floor,
              run.targets.AtMost("built-in bridge, small call: bridged / pipe floor", bridged / floor, 1.1)
                  .c_str());
  std::printf("  %-10s %9.2f us a call   (in process: information only)\n\n", "direct", direct);
}

// The floor a fresh section per call sets: each step under this system,
// for the buffer sizes of the memory transfers and the two pages.
void SectionsPart(Run& run) {
  const double roundTripUs = PipeFloor(run);
  const int reps = run.options.reps;
  constexpr uint32_t kSizes[] = {64u << 10, 1u << 20, 8u << 20, 26091648u, 104366592u};
  std::printf("Fresh section of N bytes (write = first touch of every page)\n");
  std::printf("  %12s %8s %8s %8s %8s %8s %8s %8s %8s %8s %9s %14s\n", "N", "create", "map x2", "write",
              "read", "unmap", "close", "total", "private", "import", "2 procs", "call");
  for (const uint32_t bytes : kSizes) {
    const int n = bytes > (32u << 20) ? (reps + 1) / 2 : reps;
    const SectionCost cost = FreshSectionCost(bytes, n);
    const double privateUs = FreshPrivateCost(bytes, n);
    // The most a memory transfer with buffers of N bytes can move: the
    // section's work and one small round trip per call.
    const double callRate = bytes / (cost.Total() + roundTripUs);
    std::printf("  %10u B %8.0f %8.0f %8.0f %8.0f %8.0f %8.0f %8.0f %8.0f %8.0f %9.0f %9.0f MB/s  (us but call)\n",
                bytes, cost.create, cost.map, cost.write, cost.read, cost.unmap, cost.close,
                cost.Total(), privateUs, ImportCost(bytes, n), CrossProcessSectionUs(run.self, bytes, n),
                callRate);
  }
  std::printf("  private: the same bytes written into fresh private memory (alloc, fill, free)\n");
  std::printf("  import: new movable block, view of a filled section, copy, release, free:\n"
              "  what a native transfer adds to the in-process path\n");
  std::printf("  2 procs: the section made here, filled by a second process during one pipe round\n"
              "  trip, copied out and released: a memory transfer call's floor, round trip included\n");
  std::printf("  call: N over (total + the pipe floor's round trip), the most a memory\n"
              "  transfer with buffers of N bytes can move with a fresh section per call\n\n");
}

void PagesPart(Run& run) {
  const Options& options = run.options;
  const double floorUs = PipeFloor(run);
  std::printf("Page transfer, built-in bridge (%s) against its design floor\n", options.bridge.c_str());
  const std::vector<RowFigures> direct = InProcessRows(options.direct, options.reps);
  PagesTable(run, "built-in bridge", options.bridge, direct, false, floorUs);
  for (size_t i = 0; i < std::size(kPages); ++i) {
    const uint64_t bytes = direct[i * std::size(kMechanisms)].bytes;
    std::printf("  %s: %.1f MB a page; one memcpy of it %.0f MB/s (information only)\n", kPages[i].name,
                bytes / 1e6, Median(MemcpyThroughput(bytes, RepsFor(kPages[i], options.reps))));
  }
  std::printf("\n");
}

void StartPart(Run& run) {
  const Options& options = run.options;
  std::vector<double> idleUnloadMs, usedUnloadMs;
  const double idle = Median(LoadUnload(options.module, false, options.reps * 2, idleUnloadMs));
  const double used = Median(LoadUnload(options.module, true, options.reps * 2, usedUnloadMs));
  const double unload = Median(usedUnloadMs);
  const double openBridged = Median(OpenClose(options.bridge, options.reps));
  const double openDirect = Median(OpenClose(options.direct, options.reps));
  const double process = Median(ProcessStartStop(run.self, options.reps));
  std::printf("Start and stop\n");
  std::printf("  LoadLibrary + FreeLibrary of Orvale64.ds          %8.1f ms\n", idle);
  std::printf("    of which FreeLibrary                            %8.1f ms\n", Median(idleUnloadMs));
  std::printf("  the same with one call to the companion between   %8.1f ms\n", used);
  std::printf("    of which FreeLibrary (companion exits)          %8.1f ms (%s)\n", unload,
              run.targets.AtMost("unload after a call, ms", unload, 50).c_str());
  std::printf("  open + close through the DSM, bridged             %8.1f ms\n", openBridged);
  std::printf("  open + close through the DSM, direct              %8.1f ms (information only)\n",
              openDirect);
  std::printf("  floor: start a process, one round trip, its exit %8.1f ms\n\n", process);
}

// One DSM load of a bridge: LoadLibrary, then either DAT_IDENTITY /
// MSG_GET with no origin (listing, or the DSM's look before an open) or the
// application's MSG_OPENDS and MSG_CLOSEDS, then FreeLibrary; each
// forwarded call is a companion's start, its answer and its exit.
bool LoadAsDsm(const std::wstring& module, bool open) {
  HMODULE handle = LoadLibraryExW(module.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!handle) return false;
  auto entry = reinterpret_cast<DSENTRYPROC>(reinterpret_cast<void*>(GetProcAddress(handle, "DS_Entry")));
  TW_IDENTITY identity{};
  bool answered = false;
  if (entry && !open) {
    answered = entry(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GET, &identity) == TWRC_SUCCESS;
  } else if (entry) {
    TW_IDENTITY app{};
    app.Id = 1;
    app.ProtocolMajor = 2;
    app.ProtocolMinor = 4;
    app.SupportedGroups = DG_CONTROL | DG_IMAGE | DF_APP2;
    std::snprintf(app.ProductName, sizeof app.ProductName, "bench");
    identity.Id = 2;
    answered = entry(&app, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &identity) == TWRC_SUCCESS &&
               entry(&app, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &identity) == TWRC_SUCCESS;
  }
  FreeLibrary(handle);
  return answered;
}

std::wstring BridgeModule(const Options& options, int number) {
  wchar_t path[MAX_PATH];
  std::swprintf(path, MAX_PATH, L"%ls\\B%02d\\" ORVALE_NAME_DATA_SOURCE, options.bridges.c_str(), number);
  return path;
}

// Opening a source the way the system's DSM does it for a first scan: at
// MSG_OPENDSM it loads every installed source to list it, then at
// MSG_OPENDS it loads the chosen one once more to look at it and once for
// the application's session. With N bridges installed that is N + 2
// companion starts, beside N + 2 process starts.
void OpeningPart(Run& run) {
  const Options& options = run.options;
  DWORD kind = 0;
  const std::wstring companion = options.bridges + L"\\B01\\Ferrox.exe";
  const char* width = GetBinaryTypeW(companion.c_str(), &kind)
                          ? (kind == SCS_64BIT_BINARY ? "64-bit" : kind == SCS_32BIT_BINARY ? "32-bit" : "?")
                          : "?";
  // Each bridge once, so that a first start (a driver's identity asked
  // and cached) is outside the clock.
  constexpr int kMost = 20;
  for (int i = 1; i <= kMost; ++i)
    if (!LoadAsDsm(BridgeModule(options, i), false)) {
      std::printf("Opening a source: %ls cannot be listed\n\n", BridgeModule(options, i).c_str());
      return;
    }
  const double processMs = Median(ProcessStartStop(run.self, options.reps));
  std::printf("Opening a source through the system DSM's loads, %s companion (%ls)\n", width,
              options.bridges.c_str());
  std::printf("  %8s %12s %12s %12s %12s %12s %9s\n", "bridges", "listing", "look", "open+close",
              "all", "floor", "/floor");
  for (const int installed : {1, 5, 20}) {
    std::vector<double> listing, look, open, all;
    for (int rep = 0; rep < options.reps; ++rep) {
      const Stopwatch listed;
      bool ok = true;
      for (int i = 1; i <= installed && ok; ++i) ok = LoadAsDsm(BridgeModule(options, i), false);
      const double listMs = listed.Seconds() * 1e3;
      const Stopwatch looked;
      ok = ok && LoadAsDsm(BridgeModule(options, 1), false);
      const double lookMs = looked.Seconds() * 1e3;
      const Stopwatch opened;
      ok = ok && LoadAsDsm(BridgeModule(options, 1), true);
      const double openMs = opened.Seconds() * 1e3;
      if (!ok) {
        std::printf("  %8d a load failed\n", installed);
        break;
      }
      listing.push_back(listMs);
      look.push_back(lookMs);
      open.push_back(openMs);
      all.push_back(listMs + lookMs + openMs);
    }
    if (all.empty()) continue;
    const double floorMs = (installed + 2) * processMs;
    std::printf("  %8d %9.1f ms %9.1f ms %9.1f ms %9.1f ms %9.1f ms %9.2f\n", installed,
                Median(listing), Median(look), Median(open), Median(all), floorMs,
                Median(all) / floorMs);
  }
  std::printf("  listing: each bridge loaded, DAT_IDENTITY / MSG_GET, unloaded; look: the same for\n"
              "  the chosen one; open+close: its load for the application, MSG_OPENDS, MSG_CLOSEDS;\n"
              "  floor: bridges + 2 process starts (%.1f ms each: start, one round trip, exit);\n"
              "  information only\n\n",
              processMs);
}

void PeakPart(Run& run) {
  PeakFigures f{};
  if (!MeasurePeak(run.self, run.options.bridge, f) || f.page == 0) {
    std::printf("Peak memory: the measuring process failed\n\n");
    return;
  }
  const double page = double(f.page);
  const double together = f.together / page;
  std::printf("Peak memory during one %.1f MB native transfer (working sets)\n", page / 1e6);
  std::printf("  application's peak %.1f MB, companion's peak %.1f MB: sum of the peaks %.2f x the page\n",
              f.application / 1e6, f.companion / 1e6, (f.application + f.companion) / page);
  std::printf("  application and companion together, sampled every ms: %.1f MB = %.2f x the page (%s)\n",
              f.together / 1e6, together,
              run.targets.AtMost("built-in bridge, peak of application + companion, x the page", together, 2.2)
                  .c_str());
  std::printf("  of which there before the transfer: %.1f MB; the transfer added %.2f x the page\n\n",
              f.before / 1e6, (double(f.together) - double(f.before)) / page);
}

// The hosted driver: the same scanner as a driver in the companion's
// process (through its DSM) against itself in process. Its design floors:
// a small call costs the direct call plus one round trip; a memory strip
// also a fresh section, as the built-in scanner's (the driver writes into
// the section's view); a native image one copy more than the built-in
// scanner's: the driver's block into a fresh section, then the import.
void HostedPart(Run& run) {
  const Options& options = run.options;
  const int calls = 2000;
  // Hosted and floor repetitions alternate, as in the calls part.
  std::vector<double> floorRepsUs;
  const double hosted = Median(SmallCalls(options.isolated, calls, options.reps, run.self, &floorRepsUs));
  const double direct = Median(SmallCalls(options.direct, calls, options.reps));
  const double floorUs = Median(floorRepsUs);
  const double design = direct + floorUs;
  std::printf("Hosted driver: %s against %s in process\n", options.isolated.c_str(),
              options.direct.c_str());
  std::printf("  small call: hosted %.2f us, design %.2f us (in process %.2f + the pipe floor %.2f,\n"
              "  repetitions alternating): hosted / design %.2f (%s)\n",
              hosted, design, direct, floorUs, hosted / design,
              run.targets.AtMost("hosted driver, small call: hosted / design", hosted / design, 1.15).c_str());
  PagesTable(run, "hosted driver", options.isolated, InProcessRows(options.direct, options.reps), true,
             floorUs);
  PeakFigures f{};
  if (!MeasurePeak(run.self, options.isolated, f) || f.page == 0) {
    std::printf("  peak memory: the measuring process failed\n\n");
    return;
  }
  const double bytes = double(f.page);
  std::printf("  peak memory of one %.1f MB native transfer: application %.1f MB, companion with"
              " the driver %.1f MB;\n  together, sampled every ms, %.1f MB = %.2f x the page"
              " (information only)\n\n",
              bytes / 1e6, f.application / 1e6, f.companion / 1e6, f.together / 1e6, f.together / bytes);
}

// The 32-bit chain: the 64-bit application through Orvale64.ds to the
// 32-bit companion hosting VirtualScanner32.ds, against that driver in a
// 32-bit process of its own (the 32-bit build of this program). The design
// floors are the hosted driver's. The 32-bit companion's peak is the
// driver's block and one window of the section it fills, never a second
// page.
void Chain32Part(Run& run) {
  const Options& options = run.options;
  std::string text;
  double inProcessUs = 0;
  std::vector<RowFigures> inProcess;
  if (!RunChild(options.bench32.c_str(),
                L"--figures \"" + Wide(options.chain) + L"\" " + std::to_wstring(options.reps), text) ||
      !ParseFigures(text, inProcessUs, inProcess))
    Fail("the 32-bit in-process figures could not be measured");
  std::vector<double> floorRepsUs;
  const double callUs = Median(SmallCalls(options.chain, 2000, options.reps, run.self, &floorRepsUs));
  const double floorUs = Median(floorRepsUs);
  const double design = inProcessUs + floorUs;
  std::printf("32-bit chain: %s through the 32-bit companion against the 32-bit driver in process\n",
              options.chain.c_str());
  std::printf("  small call: bridged %.2f us, design %.2f us (in process %.2f + the pipe floor %.2f,\n"
              "  repetitions alternating): bridged / design %.2f (%s)\n",
              callUs, design, inProcessUs, floorUs, callUs / design,
              run.targets.AtMost("32-bit chain, small call: bridged / design", callUs / design, 1.15).c_str());
  PagesTable(run, "32-bit chain", options.chain, inProcess, true, floorUs);
  PeakFigures f{};
  if (!MeasurePeak(run.self, options.chain, f) || f.page == 0) {
    std::printf("  peak memory: the measuring process failed\n\n");
    return;
  }
  const double companion = f.companion / double(f.page);
  std::printf("  peak memory of one %.1f MB native transfer: application %.1f MB, 32-bit companion"
              " %.1f MB = %.2f x the page (%s)\n\n",
              f.page / 1e6, f.application / 1e6, f.companion / 1e6, companion,
              run.targets.AtMost("32-bit chain, companion's peak, x the page", companion, 1.3).c_str());
}

// A part that needs a set-up of its own runs only when named.
struct Part {
  const char* name;
  void (*run)(Run&);
  bool onlyWhenNamed;
};
constexpr Part kParts[] = {{"handover", HandoverPart, false}, {"calls", CallsPart, false},
                           {"sections", SectionsPart, false}, {"pages", PagesPart, false},
                           {"start", StartPart, false},       {"opening", OpeningPart, false},
                           {"peak", PeakPart, false},         {"hosted", HostedPart, false},
                           {"chain32", Chain32Part, true}};

bool Named(const std::string& list, const char* name) {
  for (size_t at = 0; at <= list.size();) {
    const size_t comma = std::min(list.find(',', at), list.size());
    if (list.compare(at, comma - at, name) == 0) return true;
    at = comma + 1;
  }
  return false;
}

int RunAll(const wchar_t* self, const Options& options) {
  SYSTEM_INFO system;
  GetSystemInfo(&system);
  using WineVersion = const char*(CDECL*)();
  auto wineVersion = reinterpret_cast<WineVersion>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version")));
  std::printf("Orvale benchmarks: %lu cores, %s, medians of %d repetitions after a warm-up\n\n",
              system.dwNumberOfProcessors,
              wineVersion ? (std::string("Wine ") + wineVersion()).c_str() : "Windows", options.reps);
  Run run{self, options, 0, {}};
  bool ran = false;
  for (const Part& part : kParts) {
    if (options.only.empty() ? part.onlyWhenNamed : !Named(options.only, part.name)) continue;
    part.run(run);
    std::fflush(stdout);
    ran = true;
  }
  if (!ran)
    Fail("no part named " + options.only +
         " (handover, calls, sections, pages, start, opening, peak, hosted, chain32)");
  run.targets.Report(options.misses);
  return 0;
}

}  // namespace
}  // namespace bench

int wmain(int argc, wchar_t** argv) {
  using namespace bench;
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  auto narrow = [](const wchar_t* text) {
    std::string out;
    for (; *text; ++text) out += char(*text);
    return out;
  };
  if (argc == 4 && std::wcscmp(argv[1], L"--pong") == 0)
    return RunPong(HANDLE(uintptr_t(_wcstoui64(argv[2], nullptr, 10))),
                   HANDLE(uintptr_t(_wcstoui64(argv[3], nullptr, 10))));
  if (argc == 3 && std::wcscmp(argv[1], L"--peak") == 0) return RunPeak(narrow(argv[2]));
  if (argc == 4 && std::wcscmp(argv[1], L"--figures") == 0)
    return RunFigures(narrow(argv[2]), std::max(1, _wtoi(argv[3])));
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::wcscmp(argv[i], L"--reps") == 0) options.reps = _wtoi(argv[i + 1]);
    else if (std::wcscmp(argv[i], L"--bridge") == 0) options.bridge = narrow(argv[i + 1]);
    else if (std::wcscmp(argv[i], L"--direct") == 0) options.direct = narrow(argv[i + 1]);
    else if (std::wcscmp(argv[i], L"--isolated") == 0) options.isolated = narrow(argv[i + 1]);
    else if (std::wcscmp(argv[i], L"--module") == 0) options.module = argv[i + 1];
    else if (std::wcscmp(argv[i], L"--only") == 0) options.only = narrow(argv[i + 1]);
    else if (std::wcscmp(argv[i], L"--chain") == 0) options.chain = narrow(argv[i + 1]);
    else if (std::wcscmp(argv[i], L"--bench32") == 0) options.bench32 = argv[i + 1];
    else if (std::wcscmp(argv[i], L"--bridges") == 0) options.bridges = argv[i + 1];
    else if (std::wcscmp(argv[i], L"--misses") == 0) options.misses = argv[i + 1];
    else Fail("unknown option " + narrow(argv[i]));
  }
  if (options.reps < 1) Fail("--reps wants a positive number");
  return RunAll(self, options);
}
