// The benchmarks: what the bridge costs against the direct path (the same
// virtual scanner loaded in process) and against the physical floor, side
// by side in one run.
//
//   bench.exe [--reps N] [--only PART] [--bridge NAME] [--direct NAME] [--isolated NAME]
//             [--module PATH] [--chain NAME] [--bench32 PATH]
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
  std::string only;  // one part's name, or empty for all
  // The 32-bit chain (part chain32, in a prefix of its own): the bridge to
  // the 32-bit driver, and the 32-bit build of this program, which drives
  // that driver in process.
  std::string chain = "Virtual Scanner";
  std::wstring bench32 = L"C:\\bench32\\bench.exe";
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

// The figures of one source in process that the 32-bit chain is set
// against, all on the first page size: a small call, a 1 MiB memory
// transfer, a native transfer.
struct InProcessFigures {
  double callUs = 0, memoryMBps = 0, nativeMBps = 0;
  uint64_t memoryBytes = 0, nativeBytes = 0;  // the pixels; the DIB with its header
  uint32_t memoryCalls = 0;
};

constexpr Mechanism kChainMemory = kMechanisms[1];
constexpr Mechanism kChainNative = kMechanisms[3];
static_assert(kChainMemory.buffer == 1u << 20 && kChainNative.buffer == 0);

InProcessFigures MeasureInProcess(const std::string& source, int reps) {
  InProcessFigures f;
  uint32_t calls = 0;
  f.callUs = Median(SmallCalls(source, 2000, reps));
  f.memoryMBps = Median(PageTransfers(source, kPages[0], kChainMemory, reps, f.memoryBytes, f.memoryCalls));
  f.nativeMBps = Median(PageTransfers(source, kPages[0], kChainNative, reps, f.nativeBytes, calls));
  return f;
}

int RunFigures(const std::string& source, int reps) {
  const InProcessFigures f = MeasureInProcess(source, reps);
  std::printf("%.4f %.4f %.4f %llu %llu %u\n", f.callUs, f.memoryMBps, f.nativeMBps,
              (unsigned long long)f.memoryBytes, (unsigned long long)f.nativeBytes,
              unsigned(f.memoryCalls));
  return 0;
}

const char* Verdict(bool met) { return met ? "met" : "MISSED"; }

// The floor a fresh section per call sets: each step under this system,
// for the buffer sizes of the memory transfers and the two pages.
void SectionFloor(int reps, double roundTripUs) {
  constexpr uint32_t kSizes[] = {64u << 10, 1u << 20, 8u << 20, 26091648u, 104366592u};
  std::printf("Fresh section of N bytes (us; write = first touch of every page)\n");
  std::printf("  %10s %7s %7s %8s %7s %7s %7s %8s %8s %9s %8s\n", "N", "create", "map x2", "write",
              "read", "unmap", "close", "total", "private", "call MB/s", "import");
  for (const uint32_t bytes : kSizes) {
    const int n = bytes > (32u << 20) ? (reps + 1) / 2 : reps;
    const SectionCost cost = FreshSectionCost(bytes, n);
    const double privateUs = FreshPrivateCost(bytes, n);
    // The most a memory transfer with buffers of N bytes can move: the
    // section's work and one small round trip per call.
    const double callRate = bytes / (cost.Total() + roundTripUs);
    std::printf("  %10u %7.0f %7.0f %8.0f %7.0f %7.0f %7.0f %8.0f %8.0f %9.0f %8.0f\n", bytes,
                cost.create, cost.map, cost.write, cost.read, cost.unmap, cost.close, cost.Total(),
                privateUs, callRate, ImportCost(bytes, n));
  }
  std::printf("  private: the same bytes written into fresh private memory (alloc, fill, free)\n");
  std::printf("  call MB/s: N over (total + the pipe floor's round trip), the most a memory\n"
              "  transfer with buffers of N bytes can move with a fresh section per call\n");
  std::printf("  import: new movable block, view of a filled section, copy, release, free:\n"
              "  what a native transfer adds to the in-process path\n\n");
}

// Each part prints one table; --only runs one of them.
struct Run {
  const wchar_t* self;
  const Options& options;
  double pipeFloorUs = 0;
};

void CallsPart(Run& run) {
  const Options& options = run.options;
  const int calls = 2000;
  std::vector<double> floorUs;
  const double bridged = Median(SmallCalls(options.bridge, calls, options.reps, run.self, &floorUs));
  const double direct = Median(SmallCalls(options.direct, calls, options.reps));
  run.pipeFloorUs = Median(floorUs);
  const double floor = run.pipeFloorUs;
  std::printf("Round trip of DAT_CAPABILITY / MSG_GETCURRENT (us per call, %d calls a repetition;\n"
              "bridged and floor repetitions alternate)\n",
              calls);
  std::printf("  %-10s %9.2f\n  %-10s %9.2f\n  %-10s %9.2f   (pipe ping-pong, %u / %u bytes)\n",
              "bridged", bridged, "direct", direct, "floor", floor, kSmallRequest, kSmallReply);
  std::printf("  bridged / floor %.2f (target <= 1.5: %s)\n\n", bridged / floor,
              Verdict(bridged / floor <= 1.5));
}

void SectionsPart(Run& run) {
  if (run.pipeFloorUs == 0)
    run.pipeFloorUs = Median(PipePingPong(run.self, kSmallRequest, kSmallReply, 2000, run.options.reps));
  SectionFloor(run.options.reps, run.pipeFloorUs);
}

// The design floor of a bridged transfer: the direct path's time plus what
// the bridge cannot avoid for each call, a small round trip and a fresh
// section (memory), or the round trip and the import into a new block
// (native).
void PagesPart(Run& run) {
  const Options& options = run.options;
  if (run.pipeFloorUs == 0)
    run.pipeFloorUs = Median(PipePingPong(run.self, kSmallRequest, kSmallReply, 2000, options.reps));
  std::printf("Page transfer (MB/s)\n  %-16s %-14s %9s %9s %9s %9s %8s %8s\n", "page", "mechanism",
              "bridged", "direct", "design", "memcpy", "/direct", "/design");
  for (const Page& page : kPages) {
    const int reps = page.dpi >= 600 ? (options.reps + 1) / 2 : options.reps;
    uint64_t pageBytes = 0;
    double memcpyRate = 0;
    for (const Mechanism& mechanism : kMechanisms) {
      uint32_t calls = 0;
      const double b = Median(PageTransfers(options.bridge, page, mechanism, reps, pageBytes, calls));
      const double d = Median(PageTransfers(options.direct, page, mechanism, reps, pageBytes, calls));
      if (memcpyRate == 0) memcpyRate = Median(MemcpyThroughput(pageBytes, reps));
      const double perCallUs = mechanism.buffer
                                   ? FreshSectionCost(mechanism.buffer, reps).Total()
                                   : ImportCost(uint32_t(pageBytes), reps);
      const double designUs = pageBytes / d + calls * (perCallUs + run.pipeFloorUs);
      const double design = pageBytes / designUs;
      const bool targeted = mechanism.buffer == (1u << 20) || mechanism.buffer == 0;
      std::printf("  %-16s %-14s %9.0f %9.0f %9.0f %9.0f %8.2f %8.2f%s\n", page.name,
                  mechanism.name, b, d, design, memcpyRate, b / d, b / design,
                  targeted ? (b / d >= 0.8 ? "  (target >= 0.8 direct: met)"
                                           : "  (target >= 0.8 direct: MISSED)")
                           : "");
    }
    std::printf("  %-16s %.1f MB a page\n", "", pageBytes / 1e6);
  }
  std::printf("  design: the direct path's time plus, per call, the pipe floor's round trip\n"
              "  and a fresh section of the buffer's size (memory) or the import of the\n"
              "  page into a new block (native), each measured here on its own\n\n");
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
  std::printf("Start and stop (ms)\n");
  std::printf("  LoadLibrary + FreeLibrary of Orvale64.ds          %8.1f\n", idle);
  std::printf("    of which FreeLibrary                            %8.1f\n", Median(idleUnloadMs));
  std::printf("  the same with one call to the companion between   %8.1f\n", used);
  std::printf("    of which FreeLibrary (companion exits)          %8.1f (target < 50: %s)\n", unload,
              Verdict(unload < 50));
  std::printf("  open + close through the DSM, bridged             %8.1f\n", openBridged);
  std::printf("  open + close through the DSM, direct              %8.1f\n", openDirect);
  std::printf("  floor: start a process, one round trip, its exit %8.1f\n\n", process);
}

void PeakPart(Run& run) {
  PeakFigures f{};
  if (!MeasurePeak(run.self, run.options.bridge, f) || f.page == 0) {
    std::printf("Peak memory: the measuring process failed\n");
    return;
  }
  const double page = double(f.page);
  const double together = f.together / page;
  std::printf("Peak memory during one %.1f MB native transfer (working sets, MB)\n", page / 1e6);
  std::printf("  application's peak %.1f, companion's peak %.1f: sum of the peaks %.2f x the page\n",
              f.application / 1e6, f.companion / 1e6, (f.application + f.companion) / page);
  std::printf("  application and companion together, sampled every ms: %.1f = %.2f x the page"
              " (target <= 2.2: %s)\n",
              f.together / 1e6, together, Verdict(together <= 2.2));
  std::printf("  of which there before the transfer: %.1f; the transfer added %.2f x the page\n\n",
              f.before / 1e6, (double(f.together) - double(f.before)) / page);
}

// The hosted driver: the same scanner as a driver in the companion's
// process (through its DSM) against itself in process. Its design floors:
// a small call and a memory strip cost the direct call plus one round
// trip, and a strip a fresh section, as the built-in scanner does (the
// driver writes into the section's view); a native image costs one copy
// more than the built-in scanner's: the driver's block into a fresh
// section (its create, first touch and release), then the import.
void HostedPart(Run& run) {
  const Options& options = run.options;
  const int calls = 2000;
  // Hosted and floor repetitions alternate, as in the calls part.
  std::vector<double> floorRepsUs;
  const double hosted = Median(SmallCalls(options.isolated, calls, options.reps, run.self, &floorRepsUs));
  const double direct = Median(SmallCalls(options.direct, calls, options.reps));
  const double bridged = Median(SmallCalls(options.bridge, calls, options.reps));
  const double floorUs = Median(floorRepsUs);
  std::printf("Hosted driver: %s against %s in process\n", options.isolated.c_str(),
              options.direct.c_str());
  std::printf("  round trip (us)  hosted %.2f  direct %.2f  built-in bridge %.2f  design %.2f (direct +"
              " the pipe floor, repetitions alternating)  hosted / design %.2f\n",
              hosted, direct, bridged, direct + floorUs, hosted / (direct + floorUs));
  const Page& page = kPages[0];
  std::printf("  %-16s %-14s %9s %9s %9s %8s\n", "page", "mechanism", "hosted", "direct", "design",
              "/design");
  uint64_t pageBytes = 0;
  for (const Mechanism& mechanism : kMechanisms) {
    uint32_t transferCalls = 0;
    const double h = Median(PageTransfers(options.isolated, page, mechanism, options.reps, pageBytes,
                                          transferCalls));
    const double d = Median(PageTransfers(options.direct, page, mechanism, options.reps, pageBytes,
                                          transferCalls));
    const double perCallUs =
        mechanism.buffer ? FreshSectionCost(mechanism.buffer, options.reps).Total()
                         : FreshSectionCost(uint32_t(pageBytes), options.reps).Total() +
                               ImportCost(uint32_t(pageBytes), options.reps);
    const double design = pageBytes / (pageBytes / d + transferCalls * (perCallUs + floorUs));
    const bool targeted = mechanism.buffer == (1u << 20);
    std::printf("  %-16s %-14s %9.0f %9.0f %9.0f %8.2f%s\n", page.name, mechanism.name, h, d, design,
                h / design,
                targeted ? (h / design >= 0.9 ? "  (target >= 0.9 design: met)"
                                              : "  (target >= 0.9 design: MISSED)")
                         : "");
  }
  std::printf("  design (native): the direct path's time, a round trip, a fresh section of the\n"
              "  page (the driver host's copy of the driver's block) and the import into a new block\n");
  PeakFigures f{};
  if (!MeasurePeak(run.self, options.isolated, f) || f.page == 0) {
    std::printf("  peak memory: the measuring process failed\n\n");
    return;
  }
  const double bytes = double(f.page);
  std::printf("  peak memory of one %.1f MB native transfer (MB): application %.1f, companion with"
              " the driver %.1f\n  together, sampled every ms, %.1f = %.2f x the page\n\n",
              bytes / 1e6, f.application / 1e6, f.companion / 1e6, f.together / 1e6, f.together / bytes);
}

// The 32-bit chain: the 64-bit application through Orvale64.ds to the
// 32-bit companion hosting VirtualScanner32.ds, against that driver in a
// 32-bit process of its own (the 32-bit build of this program). The design
// floors are the hosted driver's: the driver's time in process plus a
// round trip per call, and a fresh section per memory strip; for a native
// image a fresh section of the page (the companion's copy of the driver's
// block) and the import. The 32-bit companion's peak is the driver's block
// and one window of the section it fills, never a second page.
void Chain32Part(Run& run) {
  const Options& options = run.options;
  std::string text;
  InProcessFigures d;
  unsigned long long memoryBytes = 0, nativeBytes = 0;
  unsigned memoryCalls = 0;
  if (!RunChild(options.bench32.c_str(),
                L"--figures \"" + Wide(options.chain) + L"\" " + std::to_wstring(options.reps), text) ||
      std::sscanf(text.c_str(), "%lf %lf %lf %llu %llu %u", &d.callUs, &d.memoryMBps, &d.nativeMBps,
                  &memoryBytes, &nativeBytes, &memoryCalls) != 6 ||
      memoryBytes == 0 || nativeBytes == 0 || nativeBytes > UINT32_MAX)
    Fail("the 32-bit in-process figures could not be measured");
  d.memoryBytes = memoryBytes;
  d.nativeBytes = nativeBytes;
  d.memoryCalls = memoryCalls;
  std::vector<double> floorRepsUs;
  const double callUs = Median(SmallCalls(options.chain, 2000, options.reps, run.self, &floorRepsUs));
  const double floorUs = Median(floorRepsUs);
  const double callDesign = d.callUs + floorUs;
  std::printf("32-bit chain: %s through the 32-bit companion against the 32-bit driver in process\n",
              options.chain.c_str());
  std::printf("  round trip (us)  bridged %.2f  in process %.2f  design %.2f (in process + the pipe"
              " floor)  bridged / design %.2f (target <= 1.5: %s)\n",
              callUs, d.callUs, callDesign, callUs / callDesign, Verdict(callUs / callDesign <= 1.5));
  const Page& page = kPages[0];
  std::printf("  %-16s %-14s %9s %11s %9s %8s\n", "page", "mechanism", "bridged", "in process",
              "design", "/design");
  struct Row {
    const Mechanism& mechanism;
    double inProcess;
    uint64_t pageBytes;
    uint32_t calls;
    double perCallUs;
    double target;
  };
  const uint32_t dib = uint32_t(d.nativeBytes);
  const Row rows[] = {
      {kChainMemory, d.memoryMBps, d.memoryBytes, d.memoryCalls,
       FreshSectionCost(kChainMemory.buffer, options.reps).Total(), 0.9},
      {kChainNative, d.nativeMBps, d.nativeBytes, 1,
       FreshSectionCost(dib, options.reps).Total() + ImportCost(dib, options.reps), 0.8},
  };
  for (const Row& row : rows) {
    uint64_t bytes = 0;
    uint32_t calls = 0;
    const double b = Median(PageTransfers(options.chain, page, row.mechanism, options.reps, bytes, calls));
    if (bytes != row.pageBytes)
      Fail("the bridged page has " + std::to_string(bytes) + " bytes, the in-process page " +
           std::to_string(row.pageBytes));
    const double design = bytes / (bytes / row.inProcess + row.calls * (row.perCallUs + floorUs));
    std::printf("  %-16s %-14s %9.0f %11.0f %9.0f %8.2f  (target >= %.1f design: %s)\n", page.name,
                row.mechanism.name, b, row.inProcess, design, b / design, row.target,
                Verdict(b / design >= row.target));
  }
  PeakFigures f{};
  if (!MeasurePeak(run.self, options.chain, f) || f.page == 0) {
    std::printf("  peak memory: the measuring process failed\n\n");
    return;
  }
  const double companion = f.companion / double(f.page);
  std::printf("  peak memory of one %.1f MB native transfer (MB): application %.1f, 32-bit companion"
              " %.1f = %.2f x the page (target <= 1.3: %s)\n\n",
              f.page / 1e6, f.application / 1e6, f.companion / 1e6, companion, Verdict(companion <= 1.3));
}

// A part that needs a set-up of its own runs only when named.
struct Part {
  const char* name;
  void (*run)(Run&);
  bool onlyWhenNamed;
};
constexpr Part kParts[] = {{"calls", CallsPart, false},   {"sections", SectionsPart, false},
                           {"pages", PagesPart, false},   {"start", StartPart, false},
                           {"peak", PeakPart, false},     {"hosted", HostedPart, false},
                           {"chain32", Chain32Part, true}};

int RunAll(const wchar_t* self, const Options& options) {
  SYSTEM_INFO system;
  GetSystemInfo(&system);
  using WineVersion = const char*(CDECL*)();
  auto wineVersion = reinterpret_cast<WineVersion>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version")));
  std::printf("Orvale benchmarks: %lu cores, %s, medians of %d repetitions after a warm-up\n\n",
              system.dwNumberOfProcessors,
              wineVersion ? (std::string("Wine ") + wineVersion()).c_str() : "Windows", options.reps);
  Run run{self, options};
  bool ran = false;
  for (const Part& part : kParts) {
    if (options.only.empty() ? part.onlyWhenNamed : options.only != part.name) continue;
    part.run(run);
    std::fflush(stdout);
    ran = true;
  }
  if (!ran)
    Fail("no part named " + options.only + " (calls, sections, pages, start, peak, hosted, chain32)");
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
    else Fail("unknown option " + narrow(argv[i]));
  }
  if (options.reps < 1) Fail("--reps wants a positive number");
  return RunAll(self, options);
}
