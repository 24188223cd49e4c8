/*
 * Maps format names and file names to formats through constant tables. Both lookups lower-case
 * their input first, so the tables must hold lower-case text, and both give nullopt when nothing
 * matches. File names go through ExtensionOf, which looks at the last path component only.
 */
#include "twscan/writers.hpp"

#include <cctype>
#include <string>

namespace twscan {
namespace {

constexpr FormatInfo kFormats[] = {
    {Format::Pnm, "pnm", ".pnm", false},  {Format::Png, "png", ".png", false},
    {Format::Tiff, "tiff", ".tif", true}, {Format::Bmp, "bmp", ".bmp", false},
    {Format::Jpeg, "jpeg", ".jpg", false}, {Format::Pdf, "pdf", ".pdf", true},
};

struct Alias {
  std::string_view text;
  Format format;
};
constexpr Alias kNameAliases[] = {{"tif", Format::Tiff}, {"jpg", Format::Jpeg}};
constexpr Alias kExtensions[] = {
    {".pnm", Format::Pnm},   {".pbm", Format::Pnm},  {".pgm", Format::Pnm}, {".ppm", Format::Pnm},
    {".png", Format::Png},   {".tif", Format::Tiff}, {".tiff", Format::Tiff}, {".bmp", Format::Bmp},
    {".jpg", Format::Jpeg},  {".jpeg", Format::Jpeg}, {".pdf", Format::Pdf},
};

std::string Lower(std::string_view text) {
  std::string out(text);
  // tolower is undefined for negative arguments other than EOF, so bytes above 0x7F pass through
  // unsigned char.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The extension of the last path component ("" when it has none).
std::string_view ExtensionOf(std::string_view fileName) {
  // Cutting at the last slash of either kind keeps a dot in a directory out: "a.b/scan" has no
  // extension.
  const size_t slash = fileName.find_last_of("/\\");
  const std::string_view leaf = slash == std::string_view::npos ? fileName : fileName.substr(slash + 1);
  const size_t dot = leaf.find_last_of('.');
  // A leading dot marks a hidden name, not an extension, so ".png" gives "" while "a.tar.png"
  // gives ".png".
  return dot == std::string_view::npos || dot == 0 ? std::string_view() : leaf.substr(dot);
}

}  // namespace

std::optional<Format> FormatByName(std::string_view name) {
  const std::string lower = Lower(name);
  for (const FormatInfo& info : kFormats)
    if (info.name == lower) return info.format;
  for (const Alias& alias : kNameAliases)
    if (alias.text == lower) return alias.format;
  return std::nullopt;
}

std::optional<Format> FormatOfFileName(std::string_view fileName) {
  const std::string extension = Lower(ExtensionOf(fileName));
  for (const Alias& entry : kExtensions)
    if (entry.text == extension) return entry.format;
  return std::nullopt;
}

bool HasExtension(std::string_view fileName) { return !ExtensionOf(fileName).empty(); }

const FormatInfo& InfoOf(Format format) {
  for (const FormatInfo& info : kFormats)
    if (info.format == format) return info;
  // Reached only by a value with no row in kFormats; the reference then still refers to static
  // data.
  return kFormats[0];
}

std::string_view FormatNames() { return "pnm, png, tiff, bmp, jpeg or pdf"; }

}  // namespace twscan
