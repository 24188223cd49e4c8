// Whole image files, page by page: a document takes each sheet as it is
// scanned and writes it to a sink at once, so a batch of many sheets never
// holds more than one page in memory. Single-page formats take one page;
// TIFF and PDF take any number.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "twscan/page.hpp"
#include "twscan/writers.hpp"

namespace twscan {

// Where a document's bytes go: appended, or patched over bytes already
// written. A failed call leaves Error() saying why.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual bool Write(const uint8_t* bytes, size_t size) = 0;
  virtual bool Patch(uint64_t offset, const uint8_t* bytes, size_t size) = 0;
  virtual uint64_t Size() const = 0;
  virtual std::string Error() const = 0;
  bool Write(const std::vector<uint8_t>& bytes) { return Write(bytes.data(), bytes.size()); }
};

class MemorySink final : public Sink {
 public:
  bool Write(const uint8_t* bytes, size_t size) override;
  bool Patch(uint64_t offset, const uint8_t* bytes, size_t size) override;
  uint64_t Size() const override { return bytes.size(); }
  std::string Error() const override { return "patch outside the written bytes"; }
  std::vector<uint8_t> bytes;
};

class Document {
 public:
  virtual ~Document() = default;
  // False when the page cannot be encoded or the sink refuses it; the
  // sink's Error() tells which when it was the sink.
  virtual bool AddPage(Sink& sink, const Page& page) = 0;
  // Completes the file after its last page.
  virtual bool Finish(Sink& sink) = 0;
  int Pages() const { return pages_; }

 protected:
  int pages_ = 0;
};

// One page through an encoder that returns the whole file (empty when it
// cannot encode the page).
using PageEncoder = std::function<std::vector<uint8_t>(const Page&)>;
std::unique_ptr<Document> SinglePageDocument(PageEncoder encode);

// Every page Deflate-compressed (TIFF compression 8) in strips, one
// directory per page, with its resolution and page number.
std::unique_ptr<Document> TiffDocument();

// Every page a Flate-compressed image filling a page of the scan's size
// at its resolution.
std::unique_ptr<Document> PdfDocument();

// The document for a format; JPEG at quality 1..100.
std::unique_ptr<Document> MakeDocument(Format format, int jpegQuality);

}  // namespace twscan
