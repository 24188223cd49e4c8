#include "twscan/writers.hpp"

#include <cctype>
#include <string>

namespace twscan {
namespace {

constexpr FormatInfo kFormats[] = {
    {Format::Pnm, "pnm", ".pnm", EncodePnm},
    {Format::Png, "png", ".png", EncodePng},
    {Format::Tiff, "tiff", ".tif", EncodeTiff},
    {Format::Bmp, "bmp", ".bmp", EncodeBmp},
};

struct ExtensionFormat {
  std::string_view extension;
  Format format;
};
constexpr ExtensionFormat kExtensions[] = {
    {".pnm", Format::Pnm}, {".pbm", Format::Pnm}, {".pgm", Format::Pnm}, {".ppm", Format::Pnm},
    {".png", Format::Png}, {".tif", Format::Tiff}, {".tiff", Format::Tiff}, {".bmp", Format::Bmp},
};

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

std::optional<Format> FormatByName(std::string_view name) {
  const std::string lower = Lower(name);
  for (const FormatInfo& info : kFormats)
    if (info.name == lower) return info.format;
  if (lower == "tif") return Format::Tiff;
  return std::nullopt;
}

std::optional<Format> FormatOfFileName(std::string_view fileName) {
  const size_t dot = fileName.find_last_of('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const std::string extension = Lower(fileName.substr(dot));
  for (const ExtensionFormat& entry : kExtensions)
    if (entry.extension == extension) return entry.format;
  return std::nullopt;
}

const FormatInfo& InfoOf(Format format) {
  for (const FormatInfo& info : kFormats)
    if (info.format == format) return info;
  return kFormats[0];
}

std::vector<uint8_t> Encode(Format format, const Page& page) { return InfoOf(format).encode(page); }

}  // namespace twscan
