/*
 * Supplies the in-memory sink and picks the document for each format. Formats of one page share
 * EncodedDocument, which differs only in the encoder it is given and writes the whole file in
 * AddPage.
 */
#include "twscan/document.hpp"

#include <cstring>

#include "twscan/jpeg.hpp"

namespace twscan {

bool MemorySink::Write(const uint8_t* data, size_t size) {
  bytes.insert(bytes.end(), data, data + size);
  return true;
}

bool MemorySink::Patch(uint64_t offset, const uint8_t* data, size_t size) {
  // Subtracting avoids an overflow in offset + size: with 10 bytes written, 4 bytes at offset 7
  // are refused because 7 > 6.
  if (size > bytes.size() || offset > bytes.size() - size) return false;
  std::memcpy(bytes.data() + offset, data, size);
  return true;
}

namespace {

class EncodedDocument final : public Document {
 public:
  explicit EncodedDocument(PageEncoder encode) : encode_(std::move(encode)) {}
  bool AddPage(Sink& sink, const Page& page) override {
    if (pages_ != 0) return false;  // the format holds one page
    const std::vector<uint8_t> bytes = encode_(page);
    if (bytes.empty() || !sink.Write(bytes)) return false;
    ++pages_;
    return true;
  }
  // Nothing is left to write; it only confirms that a page went in.
  bool Finish(Sink&) override { return pages_ == 1; }

 private:
  PageEncoder encode_;
};

}  // namespace

std::unique_ptr<Document> SinglePageDocument(PageEncoder encode) {
  return std::make_unique<EncodedDocument>(std::move(encode));
}

std::unique_ptr<Document> MakeDocument(Format format, int jpegQuality) {
  switch (format) {
    case Format::Tiff: return TiffDocument();
    case Format::Pdf: return PdfDocument();
    case Format::Png: return SinglePageDocument(EncodePng);
    case Format::Bmp: return SinglePageDocument(EncodeBmp);
    case Format::Jpeg:
      // PageEncoder takes just a page, so the quality travels in the lambda.
      return SinglePageDocument([jpegQuality](const Page& page) { return EncodeJpeg(page, jpegQuality); });
    case Format::Pnm: break;
  }
  return SinglePageDocument(EncodePnm);
}


}  // namespace twscan
