#include "twscan/listing.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "twapp/capability.hpp"
#include "twapp/identity.hpp"
#include "twapp/names.hpp"
#include "twscan/containers.hpp"

namespace twscan {

using twapp::Text;

std::string DescribeIdentity(const TW_IDENTITY& id) {
  char text[256];
  std::snprintf(text, sizeof text, "`%s': %s, %s (TWAIN %u.%u, version %u.%u%s)",
                Text(id.ProductName).c_str(), Text(id.Manufacturer).c_str(),
                Text(id.ProductFamily).c_str(), id.ProtocolMajor,
                id.ProtocolMinor, id.Version.MajorNum, id.Version.MinorNum,
                (id.SupportedGroups & DF_DS2) ? ", TWAIN 2 source" : "");
  return text;
}

bool ListSources(twapp::Dsm& dsm, std::string& error) {
  TW_IDENTITY id;
  TW_UINT16 rc = dsm.First(id);
  if (rc != TWRC_SUCCESS) {
    error = dsm.Describe("listing the sources", rc, nullptr) + ": no TWAIN sources found";
    return false;
  }
  for (; rc == TWRC_SUCCESS; rc = dsm.Next(id))
    std::printf("device %s\n", DescribeIdentity(id).c_str());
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
  if (rc != TWRC_SUCCESS || conType != TWON_ARRAY || block.size() < 6) {
    std::printf("  (CAP_SUPPORTEDCAPS: %s)\n", source.Describe("reading", rc).c_str());
    return;
  }
  uint32_t count;
  std::memcpy(&count, block.data() + 2, 4);
  if (count > (block.size() - 6) / 2) count = static_cast<uint32_t>((block.size() - 6) / 2);
  for (uint32_t i = 0; i < count; ++i) {
    uint16_t cap;
    std::memcpy(&cap, block.data() + 6 + 2 * i, 2);
    caps.push_back(cap);
  }
  // Each capability: current value, default, allowed values, and whether
  // it can be set (MSG_QUERYSUPPORT says TWQC_SET).
  for (uint16_t cap : caps) {
    rc = twapp::GetContainer(source, cap, MSG_GET, conType, block);
    std::printf("  %-26s", CapabilityName(cap).c_str());
    if (rc != TWRC_SUCCESS) {
      std::printf(" %s\n", source.Describe("reading", rc).c_str());
      continue;
    }
    if (!DescribeContainer(cap, conType, block.data(), block.size(), text, error)) {
      std::printf(" %s: %s\n", ContainerName(conType).c_str(), error.c_str());
      continue;
    }
    std::printf(" %s", text.current.c_str());
    if (!text.choices.empty()) std::printf("  [%s]", text.choices.c_str());
    if (!text.defaultValue.empty()) std::printf("  default %s", text.defaultValue.c_str());
    TW_UINT16 supportType = 0;
    std::vector<uint8_t> support;
    uint32_t flags = 0;
    if (twapp::GetContainer(source, cap, MSG_QUERYSUPPORT, supportType, support) == TWRC_SUCCESS &&
        supportType == TWON_ONEVALUE && support.size() >= 6)
      std::memcpy(&flags, support.data() + 2, 4);
    std::printf("%s\n", (flags & TWQC_SET) ? "  (settable)" : "");
  }
}

namespace {

// twscan's options for what a source may offer, and the words each takes
// for the capability's value names.
struct Word { const char* twain; const char* option; };
struct SourceOption {
  const char* flag;
  uint16_t cap;
  std::vector<Word> words;
};

std::string OptionWord(const SourceOption& option, const std::string& value) {
  for (const Word& word : option.words)
    if (value == word.twain) return word.option;
  std::string lower = value;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

}  // namespace

void ShowSourceOptions(twapp::Source& source) {
  const SourceOption options[] = {
      {"--mode", ICAP_PIXELTYPE, {{"BW", "Lineart"}, {"GRAY", "Gray"}, {"RGB", "Color"}}},
      {"--resolution", ICAP_XRESOLUTION, {}},
      {"--source", CAP_FEEDERENABLED, {{"FALSE", "flatbed"}, {"TRUE", "feeder"}}},
      {"--duplex", CAP_DUPLEXENABLED, {}},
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
        !DescribeContainer(option.cap, conType, block.data(), block.size(), text, error)) {
      source.Describe("reading", TWRC_FAILURE);  // clears the condition
      continue;
    }
    std::string choices;
    if (conType == TWON_RANGE) {
      choices = text.choices;
    } else if (option.cap != CAP_DUPLEXENABLED) {
      for (size_t at = 0; at <= text.choices.size();) {
        const size_t comma = std::min(text.choices.find(", ", at), text.choices.size());
        if (comma > at) choices += (choices.empty() ? "" : "|") + OptionWord(option, text.choices.substr(at, comma - at));
        at = comma + 2;
      }
    }
    std::printf("  %-14s %s [%s]\n", option.flag, choices.c_str(), OptionWord(option, text.current).c_str());
  }
}

}  // namespace twscan
