/*
 * Walks the DSM's list of sources to print it or to pick the one a user named, and asks a source
 * for its capabilities to print those. Listing and choosing both go through ListedSources, so a
 * place in the printed list is the number that chooses a source. A choice by file loads that file,
 * asks for its identity and looks for the same one in the list. The capability and option views
 * read each container into a block, have DescribeContainer put it into words, and go past a
 * capability that cannot be read.
 */
#include "twscan/listing.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <optional>

#include "protocol/container_view.hpp"
#include "protocol/container_words.hpp"
#include "twain/fix32.hpp"
#include "twapp/capability.hpp"
#include "twapp/identity.hpp"
#include "twapp/names.hpp"
#include "twapp/system_error_win32.hpp"
#include "twscan/explain.hpp"
#include "twscan/source_values.hpp"

namespace twscan {

using protocol::ContainerLine;
using protocol::ContainerText;
using protocol::DescribeContainer;
using twapp::Text;

namespace {

// More than any machine has; a DSM that never ends its list stops here.
constexpr size_t kMaxListed = 1000;

// Keeps the list's order and length, so an index found among the names also picks the identity.
std::vector<std::string> Names(const std::vector<TW_IDENTITY>& listed) {
  std::vector<std::string> names;
  for (const TW_IDENTITY& id : listed) names.push_back(Text(id.ProductName));
  return names;
}

// The Id is left out because the DSM assigns it: an identity read straight from a file cannot be
// expected to carry the same one.
bool SameIdentity(const TW_IDENTITY& a, const TW_IDENTITY& b) {
  return Text(a.ProductName) == Text(b.ProductName) && Text(a.Manufacturer) == Text(b.Manufacturer) &&
         Text(a.ProductFamily) == Text(b.ProductFamily) && a.Version.MajorNum == b.Version.MajorNum &&
         a.Version.MinorNum == b.Version.MinorNum;
}

// The file as given, else under this width's source folder.
std::string SourceFile(const std::string& file) {
  if (GetFileAttributesA(file.c_str()) != INVALID_FILE_ATTRIBUTES) return file;
  char windows[MAX_PATH];
  const UINT n = GetWindowsDirectoryA(windows, MAX_PATH);
  // A result of MAX_PATH or more is the size the buffer would need, not a length written, so there
  // is no folder to build on and the name goes back as given.
  if (n == 0 || n >= MAX_PATH) return file;
  return std::string(windows) + "\\" TW_SOURCE_FOLDER "\\" + file;
}

// The identity a source's file gives, asked the way a DSM asks it: the
// file loaded, DAT_IDENTITY / MSG_GET, unloaded.
bool IdentityOfFile(twapp::Dsm& dsm, const std::string& given, TW_IDENTITY& identity, std::string& error) {
  const std::string file = SourceFile(given);
  // For a full path, this flag makes Windows look for the DLLs the source links to in the source's
  // own folder instead of twscan's.
  HMODULE module = LoadLibraryExA(file.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!module) {
    error = "cannot load the source's file " + file + ": " + twapp::SystemErrorText(GetLastError());
    return false;
  }
  const auto entry = reinterpret_cast<DSENTRYPROC>(reinterpret_cast<void*>(GetProcAddress(module, "DS_Entry")));
  const TW_UINT16 rc = entry ? entry(&dsm.App(), DG_CONTROL, DAT_IDENTITY, MSG_GET, &identity) : TWRC_FAILURE;
  // From here entry points into unloaded code; below it is only tested for null. The identity was
  // written to the caller's own structure, so it outlives the module.
  FreeLibrary(module);
  if (!entry || rc != TWRC_SUCCESS) {
    error = file + (entry ? " did not give its identity (" + twapp::ReturnCodeName(rc) + ")"
                          : " is not a TWAIN source: it has no DS_Entry");
    return false;
  }
  return true;
}

}  // namespace

std::string DescribeIdentity(const TW_IDENTITY& id) {
  char text[256];
  // snprintf cuts the text at 255 characters and still terminates it.
  std::snprintf(text, sizeof text, "`%s': %s, %s (TWAIN %u.%u, version %u.%u%s)",
                Text(id.ProductName).c_str(), Text(id.Manufacturer).c_str(),
                Text(id.ProductFamily).c_str(), id.ProtocolMajor,
                id.ProtocolMinor, id.Version.MajorNum, id.Version.MinorNum,
                (id.SupportedGroups & DF_DS2) ? ", TWAIN 2 source" : "");
  return text;
}

// On return rc holds the code that ended the walk: TWRC_ENDOFLIST after a complete list, a failure
// code if the DSM broke off, or TWRC_SUCCESS if the kMaxListed limit stopped it.
std::vector<TW_IDENTITY> ListedSources(twapp::Dsm& dsm, TW_UINT16& rc) {
  std::vector<TW_IDENTITY> listed;
  TW_IDENTITY id;
  for (rc = dsm.First(id); rc == TWRC_SUCCESS && listed.size() < kMaxListed; rc = dsm.Next(id))
    listed.push_back(id);
  return listed;
}

bool ListSources(twapp::Dsm& dsm, std::string& error) {
  TW_UINT16 rc;
  const std::vector<TW_IDENTITY> listed = ListedSources(dsm, rc);
  // rc matters only for an empty list, to say why it is empty. A walk that fails after some
  // sources still prints those.
  if (listed.empty()) {
    error = rc == TWRC_ENDOFLIST ? std::string("the DSM lists no TWAIN sources")
                               : Explain(dsm, nullptr, "listing the sources", rc) + ": no TWAIN sources found";
    return false;
  }
  // Zero means that no earlier source has the name. Other values are printed as they are, while i
  // counts from 0 and needs the + 1.
  const std::vector<int> namesakes = EarlierNamesakes(Names(listed));
  for (size_t i = 0; i < listed.size(); ++i) {
    std::printf("device %s", DescribeIdentity(listed[i]).c_str());
    if (namesakes[i])
      std::printf(" -- the same name as source %d: choose this one with -d %zu or by its file", namesakes[i], i + 1);
    std::printf("\n");
  }
  return true;
}

bool ChooseListed(twapp::Dsm& dsm, const DeviceChoice& choice, TW_IDENTITY& wanted, std::string& error) {
  TW_UINT16 rc;
  // rc goes unread here: a list cut short or empty just leaves fewer sources to match.
  const std::vector<TW_IDENTITY> listed = ListedSources(dsm, rc);
  std::vector<std::string> names = Names(listed);
  if (choice.kind == ChoiceKind::File) {
    TW_IDENTITY own{};
    if (!IdentityOfFile(dsm, choice.text, own, error)) return false;
    for (size_t i = 0; i < listed.size(); ++i) {
      if (SameIdentity(listed[i], own)) {
        // The DSM's entry is handed back, not the file's own answer, so that the Id in it is the
        // DSM's.
        wanted = listed[i];
        return true;
      }
    }
    error = choice.text + " answers as `" + Text(own.ProductName) +
            "', which the DSM does not list (twscan -L lists the sources, --diagnose shows why one is missing)";
    return false;
  }
  int alike = 0;
  // found counts from 0 and is negative when nothing matches, so the source number shown to the
  // user is found + 1.
  const int found = FindSource(names, choice, alike);
  if (found < 0) {
    if (choice.kind == ChoiceKind::Position) {
      error = "there is no source " + choice.text + ": the DSM lists " + std::to_string(listed.size()) +
              (listed.size() == 1 ? " source" : " sources") + " (twscan -L lists them)";
      return false;
    }
    // The DSM says itself that it has no such source.
    std::strncpy(wanted.ProductName, choice.text.c_str(), sizeof wanted.ProductName - 1);
    // Only ProductName was written, and not its last byte. The caller has to pass wanted zeroed,
    // or a name that fills the field would lack its end and the other fields would hold leftovers.
    return true;
  }
  wanted = listed[found];
  // Sharing a name is no failure: the first source is taken and the notice goes to stderr. A
  // position already singles out one source, so it gets no notice.
  if (alike > 1 && choice.kind == ChoiceKind::Name)
    std::fprintf(stderr,
                 "twscan: %d sources are named `%s'; this is the first of them in twscan -L's list, source %d "
                 "(-d NUMBER chooses one by its place in that list, -d FILE.ds by its file)\n",
                 alike, names[found].c_str(), found + 1);
  return true;
}

void ShowCapabilities(twapp::Source& source) {
  using twapp::CapabilityName;
  using twapp::ContainerName;
  std::printf("Capabilities of %s:\n", DescribeIdentity(source.Identity()).c_str());
  TW_UINT16 conType = 0;
  std::vector<uint8_t> block;
  TW_UINT16 rc = twapp::GetContainer(source, CAP_SUPPORTEDCAPS, MSG_GET, conType, block);
  std::vector<uint16_t> caps;
  ContainerText text;
  std::string error;
  const protocol::container::View list(conType, twapp::ContainerBytes(block));
  uint32_t count;
  if (rc != TWRC_SUCCESS || conType != TWON_ARRAY || !list.Count(count)) {
    std::printf("  (%s)\n", Explain(source, "reading CAP_SUPPORTEDCAPS", rc).c_str());
    return;
  }
  // As many as the block holds.
  protocol::ByteView item;
  // Item has to succeed before item.size means anything, and the size test keeps LoadU16 to
  // two-byte items. The first item that fails either test ends the list. All numbers are copied to
  // caps before the next loop refills block.
  for (uint32_t i = 0; i < count && list.Item(i, item) && item.size == 2; ++i)
    caps.push_back(protocol::LoadU16(item.data));
  // Each capability: current value, default, allowed values, and whether
  // it can be set (MSG_QUERYSUPPORT says TWQC_SET).
  for (uint16_t cap : caps) {
    rc = twapp::GetContainer(source, cap, MSG_GET, conType, block);
    std::printf("  %-26s", CapabilityName(cap).c_str());
    if (rc != TWRC_SUCCESS) {
      std::printf(" %s\n", Explain(source, "reading", rc).c_str());
      // One unreadable capability costs only its own line.
      continue;
    }
    if (!DescribeContainer(cap, conType, twapp::ContainerBytes(block), text, error)) {
      std::printf(" %s: %s\n", ContainerName(conType).c_str(), error.c_str());
      continue;
    }
    std::printf(" %s", ContainerLine(text).c_str());
    TW_UINT16 supportType = 0;
    std::vector<uint8_t> support;
    // Stays 0 when the support query fails or answers in another container, so a missing
    // "(settable)" can also mean that the source did not say.
    uint32_t flags = 0;
    if (twapp::GetContainer(source, cap, MSG_QUERYSUPPORT, supportType, support) == TWRC_SUCCESS &&
        supportType == TWON_ONEVALUE)
      protocol::container::View(supportType, twapp::ContainerBytes(support)).OneValueBits(flags);
    std::printf("%s\n", (flags & TWQC_SET) ? "  (settable)" : "");
  }
}

namespace {

// twscan's options for what a source may offer, and the words each takes
// for the capability's value names.
struct Word { const char* twain; const char* option; };
// An empty words list leaves every value to OptionWord's lower-case fallback.
struct SourceOption {
  const char* flag;
  uint16_t cap;
  std::vector<Word> words;
};

// With --mode, "BW" becomes "Lineart" from the table; a value the table lacks, such as "USLEDGER"
// under --paper-size, becomes "usledger".
std::string OptionWord(const SourceOption& option, const std::string& value) {
  for (const Word& word : option.words)
    if (value == word.twain) return word.option;
  std::string lower = value;
  // tolower is undefined for negative values other than EOF, which a plain char above 127 can be,
  // hence the cast to unsigned char first.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

// The scan area's options: the largest area in millimetres across and
// down, and the frame in force.
void ShowArea(twapp::Source& source) {
  double mmX = 0, mmY = 0;
  std::string error;
  TW_IMAGELAYOUT layout{};
  const std::optional<double> width = CurrentNumber(source, ICAP_PHYSICALWIDTH);
  const std::optional<double> height = CurrentNumber(source, ICAP_PHYSICALHEIGHT);
  // The tests run left to right, so width and height are known to hold values before they are
  // dereferenced, and the layout is asked for only once the units are known.
  if (!width || !height || *width <= 0 || *height <= 0 || !FrameUnits(source, mmX, mmY, error) ||
      source.Call(DG_IMAGE, DAT_IMAGELAYOUT, MSG_GET, &layout) != TWRC_SUCCESS) {
    source.Describe("reading", TWRC_FAILURE);  // clears the condition
    std::printf("  %-14s (the source does not say its area)\n", "-l -t -x -y");
    return;
  }
  const TW_FRAME& f = layout.Frame;
  using twain::fix32::Value;
  // mmX and mmY are millimetres per unit of the source. With inches, 25.4, a width of 8.5 prints
  // as 215.9. -x is an extent, not the right edge: a frame from 1 to 5 gives -l 25.4 -x 101.6.
  std::printf("  %-14s 0..%.1f mm across [-l %.1f -x %.1f]\n", "-l -x", *width * mmX, Value(f.Left) * mmX,
              (Value(f.Right) - Value(f.Left)) * mmX);
  std::printf("  %-14s 0..%.1f mm down [-t %.1f -y %.1f]\n", "-t -y", *height * mmY, Value(f.Top) * mmY,
              (Value(f.Bottom) - Value(f.Top)) * mmY);
}

}  // namespace

void ShowSourceOptions(twapp::Source& source) {
  // The order of this table is the order of printing.
  const SourceOption options[] = {
      {"--mode", ICAP_PIXELTYPE, {{"BW", "Lineart"}, {"GRAY", "Gray"}, {"RGB", "Color"}}},
      {"--resolution", ICAP_XRESOLUTION, {}},
      {"--source", CAP_FEEDERENABLED, {{"FALSE", "flatbed"}, {"TRUE", "feeder"}}},
      {"--duplex", CAP_DUPLEXENABLED, {{"TRUE", "on"}, {"FALSE", "off"}}},
      {"--paper-size", ICAP_SUPPORTEDSIZES,
       {{"USLETTER", "letter"}, {"USLEGAL", "legal"}, {"USEXECUTIVE", "executive"}, {"JISB5", "b5"}}},
      {"--orientation", ICAP_ORIENTATION, {{"ROT0", "portrait"}, {"ROT270", "landscape"}}},
      {"--brightness", ICAP_BRIGHTNESS, {}},
      {"--contrast", ICAP_CONTRAST, {}},
      {"--threshold", ICAP_THRESHOLD, {}},
      {"--transfer", ICAP_XFERMECH, {}},
  };
  std::printf("\nOptions of %s:\n", DescribeIdentity(source.Identity()).c_str());
  for (const SourceOption& option : options) {
    TW_UINT16 conType = 0;
    std::vector<uint8_t> block;
    ContainerText text;
    std::string error;
    if (twapp::GetContainer(source, option.cap, MSG_GET, conType, block) != TWRC_SUCCESS ||
        !DescribeContainer(option.cap, conType, twapp::ContainerBytes(block), text, error)) {
      source.Describe("reading", TWRC_FAILURE);  // clears the condition
      continue;
    }
    std::string choices;
    // A range's text describes its limits as a whole, so it is not split into words.
    if (conType == TWON_RANGE) {
      choices = text.choices;
    } else {
      // Splits at ", " and joins with "|": "BW, GRAY, RGB" under --mode gives
      // "Lineart|Gray|Color". The last word has no comma after it, so min puts its end at the
      // size, 13; at then becomes 15 and the loop ends. Empty text passes once and adds nothing.
      for (size_t at = 0; at <= text.choices.size();) {
        const size_t comma = std::min(text.choices.find(", ", at), text.choices.size());
        if (comma > at) choices += (choices.empty() ? "" : "|") + OptionWord(option, text.choices.substr(at, comma - at));
        at = comma + 2;
      }
    }
    std::printf("  %-14s %s [%s]\n", option.flag, choices.c_str(), OptionWord(option, text.current).c_str());
  }
  // The area comes from several calls rather than one container, so it has no row in the table.
  ShowArea(source);
}

}  // namespace twscan
