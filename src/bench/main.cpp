// The benchmarks: what the bridge costs against the direct path (the same
// virtual scanner loaded in process) and against the physical floor, side
// by side in one run.
//
//   bench.exe [--reps N] [--bridge NAME] [--direct NAME] [--module PATH]
//   bench.exe --pong IN OUT      the peer of the pipe floor
//   bench.exe --peak NAME        one 600 dpi native page; prints peak memory
#include <windows.h>
#include <psapi.h>
#include <tlhelp32.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

#include "bench/clock.hpp"
#include "bench/floor.hpp"
#include "bench/twain_app.hpp"

namespace bench {
namespace {

// Settings of the full run only: wmain answers --pong and --peak before it builds one of these.
// Fields not named on the command line keep the values below.
struct Options {
  int reps = 5;
  std::string bridge = "Virtual Scanner (bridge)";
  std::string direct = "Virtual Scanner";
  std::wstring module = L"C:\\windows\\twain_64\\Orvale\\Orvale64.ds";
};

// The dpi does double duty: Configure sets both resolutions from it, and RunAll halves the
// repetitions from 600 dpi up.
struct Page {
  const char* name;
  int dpi;
};
constexpr Page kPages[] = {{"A4 300 dpi RGB", 300}, {"A4 600 dpi RGB", 600}};
// A4 in inches, from millimetres: 210 / 25.4 is about 8.27 and 297 / 25.4 about 11.69.
constexpr double kA4Width = 210 / 25.4, kA4Height = 297 / 25.4;

struct Mechanism {
  const char* name;
  uint32_t buffer;  // 0: native transfer
};
// RunAll picks the rows with a target by buffer value (1 MiB and 0), so changing an entry here can
// drop its target without an error.
constexpr Mechanism kMechanisms[] = {
    {"memory 64 KiB", 64 << 10}, {"memory 1 MiB", 1 << 20}, {"memory 8 MiB", 8 << 20}, {"native", 0}};

// Request and answer of a forwarded MSG_GETCURRENT of a UINT16 one-value
// capability: header + Cap/ConType, header + Cap/ConType + TW_ONEVALUE.
constexpr uint32_t kSmallRequest = 176 + 4, kSmallReply = 172 + 4 + 6;

// Packs a whole number as the 32 bits of a TW_FIX32: the integer part sits in the low half, the
// fraction in the high half. 300 becomes 0x0000012C, a fraction of zero. The cast to 16 bits keeps
// the sign of a negative number from spilling into the fraction.
TW_UINT32 Fix32Bits(int whole) { return static_cast<TW_UINT16>(whole); }

// Does not return, and callers rely on that: they go on to use a handle or divide by a result
// without a further check. std::exit does not destroy the callers' local objects, so no TwainApp
// destructor runs on this path.
void Fail(const std::string& what) {
  std::fprintf(stderr, "bench: %s\n", what.c_str());
  std::exit(1);
}

// The || keeps the order: the source is opened only once the DSM is open, and `error` holds the
// text of whichever step failed.
void OpenOrFail(TwainApp& app, const std::string& name) {
  std::string error;
  if (!app.OpenDsm(error) || !app.OpenSource(name.c_str(), error)) Fail(error);
}

// Stops at the first setting that is refused and returns false; the settings after it are then not
// sent.
bool Configure(TwainApp& app, int dpi, TW_UINT16 mechanism) {
  return app.SetOneValue(ICAP_PIXELTYPE, TWTY_UINT16, TWPT_RGB) &&
         app.SetOneValue(ICAP_XFERMECH, TWTY_UINT16, mechanism) &&
         app.SetOneValue(ICAP_XRESOLUTION, TWTY_FIX32, Fix32Bits(dpi)) &&
         app.SetOneValue(ICAP_YRESOLUTION, TWTY_FIX32, Fix32Bits(dpi)) &&
         app.SetFrame(kA4Width, kA4Height);
}

// Microseconds per MSG_GETCURRENT, one figure per repetition.
std::vector<double> SmallCalls(const std::string& source, int calls, int reps) {
  TwainApp app;
  OpenOrFail(app, source);
  std::vector<double> microseconds;
  // Warm-up at the full call count. Results are ignored here because a call that keeps failing is
  // caught in the timed loop.
  for (int i = 0; i < calls; ++i) app.GetCurrent(ICAP_PIXELTYPE);
  for (int rep = 0; rep < reps; ++rep) {
    const Stopwatch watch;
    for (int i = 0; i < calls; ++i)
      if (!app.GetCurrent(ICAP_PIXELTYPE)) Fail("MSG_GETCURRENT failed on " + source);
    // Total time spread over the calls: 0.1 s for 2000 calls gives 50 us.
    microseconds.push_back(watch.Seconds() * 1e6 / calls);
  }
  app.CloseSource();
  app.CloseDsm();
  return microseconds;
}

// MB/s of whole-page transfers; the clock runs from the first transfer
// call to the last byte, not through enabling the source.
std::vector<double> PageTransfers(const std::string& source, const Page& page,
                                  const Mechanism& mechanism, int reps, uint64_t& pageBytes) {
  TwainApp app;
  OpenOrFail(app, source);
  if (!Configure(app, page.dpi, mechanism.buffer ? TWSX_MEMORY : TWSX_NATIVE))
    Fail("cannot configure " + source);
  std::vector<double> megabytesPerSecond;
  // Runs reps + 1 transfers and records reps of them.
  for (int rep = -1; rep < reps; ++rep) {  // rep -1 warms up
    std::string error;
    if (!app.EnableAndWait(error)) Fail(source + ": " + error);
    const Stopwatch watch;
    const uint64_t bytes =
        mechanism.buffer ? app.TransferMemory(mechanism.buffer) : app.TransferNative();
    // Read before the checks and EndTransfer, so that neither counts as transfer time.
    const double seconds = watch.Seconds();
    // Zero bytes is the failure signal of both transfer methods here. The condition code is asked
    // for before any further call on the source.
    if (bytes == 0) Fail(source + ": transfer failed, condition " +
                         std::to_string(app.ConditionCode()));
    app.EndTransfer();
    app.Disable();
    // Leaves the size of the last transfer with the caller, which uses it to size the memcpy
    // floor.
    pageBytes = bytes;
    // Decimal megabytes: 26,000,000 bytes in 0.05 s give 520 MB/s.
    if (rep >= 0) megabytesPerSecond.push_back(bytes / 1e6 / seconds);
  }
  app.CloseSource();
  app.CloseDsm();
  return megabytesPerSecond;
}

// Returns the load and unload time together and appends the unload share to `unloadMs`, one entry
// each per recorded repetition. The module must not be loaded already in this process: LoadLibrary
// and FreeLibrary would then only move its reference count.
std::vector<double> LoadUnload(const std::wstring& module, int reps, std::vector<double>& unloadMs) {
  std::vector<double> totalMs;
  for (int rep = -1; rep < reps; ++rep) {
    const Stopwatch watch;
    HMODULE handle = LoadLibraryW(module.c_str());
    if (!handle) Fail("cannot load the bridge's module");
    // Starts inside the span of `watch`, so the unload time is part of the total and not an
    // addition to it.
    const Stopwatch unload;
    FreeLibrary(handle);
    if (rep >= 0) {
      unloadMs.push_back(unload.Seconds() * 1e3);
      totalMs.push_back(watch.Seconds() * 1e3);
    }
  }
  return totalMs;
}

// The DSM is opened once, outside the clock, and stays open for all repetitions; a figure covers
// just OpenSource and CloseSource.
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

// The peak working set covers the whole life of the process, not a span of it. A failed query
// gives 0.
uint64_t PeakOf(HANDLE process) {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  return GetProcessMemoryInfo(process, &counters, sizeof counters) ? counters.PeakWorkingSetSize
                                                                   : 0;
}

// The companion is the child of this process named Ferrox.exe.
uint64_t CompanionPeak() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  PROCESSENTRY32W entry{};
  // Process32FirstW fails unless dwSize is set beforehand.
  entry.dwSize = sizeof entry;
  uint64_t peak = 0;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    // Both tests are needed: the name alone would also match a companion that another process
    // started.
    if (entry.th32ParentProcessID != GetCurrentProcessId() ||
        _wcsicmp(entry.szExeFile, L"Ferrox.exe") != 0)
      continue;
    // The two rights GetProcessMemoryInfo needs, and no more.
    HANDLE process =
        OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_VM_READ, FALSE, entry.th32ProcessID);
    if (process) {
      peak = PeakOf(process);
      CloseHandle(process);
    }
  }
  CloseHandle(snapshot);
  // Stays 0 when no matching child could be opened; with several, the last one opened counts.
  return peak;
}

// The child's side of MeasurePeak, which reads the printed line back by position: host peak,
// companion peak, page bytes.
int RunPeak(const std::string& source) {
  TwainApp app;
  OpenOrFail(app, source);
  if (!Configure(app, 600, TWSX_NATIVE)) Fail("cannot configure " + source);
  std::string error;
  if (!app.EnableAndWait(error)) Fail(error);
  const uint64_t bytes = app.TransferNative();
  // Taken while the source is still open: a companion that has exited is no longer in the process
  // snapshot.
  const uint64_t host = PeakOf(GetCurrentProcess()), companion = CompanionPeak();
  app.EndTransfer();
  app.Disable();
  app.CloseSource();
  app.CloseDsm();
  std::printf("%llu %llu %llu\n", (unsigned long long)host, (unsigned long long)companion,
              (unsigned long long)bytes);
  return bytes ? 0 : 1;
}

// Runs `--peak` in a fresh process, so that its peak is this transfer's.
bool MeasurePeak(const wchar_t* self, const std::string& source, uint64_t figures[3]) {
  // Makes both pipe ends inheritable; the read end is taken out again below, so the child gets
  // only the write end.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE read, write;
  if (!CreatePipe(&read, &write, &inherit, 0)) return false;
  SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
  // The quotes keep a name with spaces as one argument; wmain accepts --peak only with exactly
  // three arguments.
  std::wstring commandLine = L"\"" + std::wstring(self) + L"\" --peak \"" +
                             std::wstring(source.begin(), source.end()) + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = write;
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process{};
  // CreateProcessW may write into the command line, hence the mutable buffer. Handle inheritance
  // must be on for the child to receive the pipe.
  const BOOL started = CreateProcessW(self, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                      nullptr, &startup, &process);
  // The parent's copy must go before the loop: while any write end is open, ReadFile would wait on
  // after the child has exited.
  CloseHandle(write);
  // Zero-filled, and the loop fills at most 127 bytes, so the text stays terminated for sscanf.
  // Three numbers of up to 20 digits fit easily.
  char text[128] = {};
  DWORD got = 0, total = 0;
  while (started && total < sizeof text - 1 &&
         ReadFile(read, text + total, sizeof text - 1 - total, &got, nullptr) && got)
    total += got;
  CloseHandle(read);
  if (!started) return false;
  // Waits only after the output is read, so a child blocked on a full pipe cannot hold both sides
  // up.
  WaitForSingleObject(process.hProcess, INFINITE);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  unsigned long long h = 0, c = 0, p = 0;
  // Also catches a child that ended in Fail, which writes to stderr and leaves the numbers out.
  if (std::sscanf(text, "%llu %llu %llu", &h, &c, &p) != 3) return false;
  figures[0] = h, figures[1] = c, figures[2] = p;
  return true;
}

const char* Verdict(bool met) { return met ? "met" : "MISSED"; }

int RunAll(const wchar_t* self, const Options& options) {
  SYSTEM_INFO system;
  GetSystemInfo(&system);
  using WineVersion = const char*(CDECL*)();
  // Only Wine's ntdll exports this function; a null pointer therefore means Windows.
  auto wineVersion = reinterpret_cast<WineVersion>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version")));
  std::printf("Orvale benchmarks: %lu cores, %s, medians of %d repetitions after a warm-up\n\n",
              system.dwNumberOfProcessors,
              wineVersion ? (std::string("Wine ") + wineVersion()).c_str() : "Windows", options.reps);

  const int calls = 2000;
  const double bridged = Median(SmallCalls(options.bridge, calls, options.reps));
  const double direct = Median(SmallCalls(options.direct, calls, options.reps));
  // Same call count and message sizes (180 and 182 bytes) as the forwarded call, so the two
  // figures can be divided.
  const double floor = Median(PipePingPong(self, kSmallRequest, kSmallReply, calls, options.reps));
  std::printf("Round trip of DAT_CAPABILITY / MSG_GETCURRENT (us per call, %d calls a repetition)\n",
              calls);
  std::printf("  %-10s %9.2f\n  %-10s %9.2f\n  %-10s %9.2f   (pipe ping-pong, %u / %u bytes)\n",
              "bridged", bridged, "direct", direct, "floor", floor, kSmallRequest, kSmallReply);
  std::printf("  bridged / floor %.2f (target <= 1.5: %s)\n\n", bridged / floor,
              Verdict(bridged / floor <= 1.5));

  std::printf("Page transfer (MB/s)\n  %-16s %-14s %9s %9s %9s %8s\n", "page", "mechanism",
              "bridged", "direct", "floor", "ratio");
  for (const Page& page : kPages) {
    // Rounds up, so one repetition stays one and the median has a figure: 5 gives 3, 1 gives 1.
    const int reps = page.dpi >= 600 ? (options.reps + 1) / 2 : options.reps;
    uint64_t pageBytes = 0;
    double floorRate = 0;
    for (const Mechanism& mechanism : kMechanisms) {
      const double b = Median(PageTransfers(options.bridge, page, mechanism, reps, pageBytes));
      const double d = Median(PageTransfers(options.direct, page, mechanism, reps, pageBytes));
      // Measured once a page, 0 meaning not yet. It has to follow the first transfers, which
      // supply pageBytes.
      if (floorRate == 0) floorRate = Median(MemcpyThroughput(pageBytes, reps));
      const bool targeted = mechanism.buffer == (1u << 20) || mechanism.buffer == 0;
      // The ratio is bridged over direct, so higher is better: 450 against 500 MB/s gives 0.90 and
      // meets 0.8.
      std::printf("  %-16s %-14s %9.0f %9.0f %9.0f %8.2f%s\n", page.name, mechanism.name, b, d,
                  floorRate, b / d,
                  targeted ? (b / d >= 0.8 ? "  (target >= 0.8: met)" : "  (target >= 0.8: MISSED)")
                           : "");
    }
    // The size comes from the last transfer of the table, the direct path's native one.
    std::printf("  %-16s %.1f MB a page\n", "", pageBytes / 1e6);
  }

  std::vector<double> unloadMs;
  // Fills unloadMs as well, so it must run before the median of that vector is taken.
  const double loadUnload = Median(LoadUnload(options.module, options.reps * 2, unloadMs));
  const double unload = Median(unloadMs);
  const double openBridged = Median(OpenClose(options.bridge, options.reps));
  const double openDirect = Median(OpenClose(options.direct, options.reps));
  std::printf("\nStart and stop (ms)\n");
  std::printf("  LoadLibrary + FreeLibrary of Orvale64.ds   %8.1f\n", loadUnload);
  std::printf("  of which FreeLibrary (companion exits)     %8.1f (target < 50: %s)\n", unload,
              Verdict(unload < 50));
  std::printf("  open + close through the DSM, bridged      %8.1f\n", openBridged);
  std::printf("  open + close through the DSM, direct       %8.1f\n", openDirect);

  uint64_t peak[3] = {};
  // The page size is tested too, as it is the divisor below and MeasurePeak can succeed with a
  // size of 0.
  if (MeasurePeak(self, options.bridge, peak) && peak[2]) {
    // Two peaks of 110 MB for a 104 MB page give about 2.12, within the target of 2.2.
    const double ratio = double(peak[0] + peak[1]) / double(peak[2]);
    std::printf("\nPeak memory during one %.1f MB native transfer (peak working sets)\n",
                peak[2] / 1e6);
    std::printf("  host %.1f MB, companion %.1f MB, together %.2f x the page (target <= 2.2: %s)\n",
                peak[0] / 1e6, peak[1] / 1e6, ratio, Verdict(ratio <= 2.2));
  } else {
    std::printf("\nPeak memory: the measuring process failed\n");
  }
  // Missed targets show only in the printed text; the exit status stays 0.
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
  // The two arguments are handle values in decimal. They mean something only in a child that
  // inherited those handles.
  if (argc == 4 && std::wcscmp(argv[1], L"--pong") == 0)
    return RunPong(HANDLE(uintptr_t(_wcstoui64(argv[2], nullptr, 10))),
                   HANDLE(uintptr_t(_wcstoui64(argv[3], nullptr, 10))));
  if (argc == 3 && std::wcscmp(argv[1], L"--peak") == 0) return RunPeak(narrow(argv[2]));
  Options options;
  // Options come as name and value pairs, hence the step of two.
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::wcscmp(argv[i], L"--reps") == 0) options.reps = _wtoi(argv[i + 1]);
    else if (std::wcscmp(argv[i], L"--bridge") == 0) options.bridge = narrow(argv[i + 1]);
    else if (std::wcscmp(argv[i], L"--direct") == 0) options.direct = narrow(argv[i + 1]);
    else if (std::wcscmp(argv[i], L"--module") == 0) options.module = argv[i + 1];
    else Fail("unknown option " + narrow(argv[i]));
  }
  // _wtoi gives 0 for text that is not a number, so that ends here as well. Without a repetition
  // the medians would have no figures.
  if (options.reps < 1) Fail("--reps wants a positive number");
  return RunAll(self, options);
}
