// Multi-page PDF. Each page is three objects written as it comes (the
// page, its content stream, its image); the catalogue, the page tree and
// the cross-reference table follow the last page.
#include <zlib.h>

#include <cstdio>
#include <string>

#include "twscan/document.hpp"

namespace twscan {
namespace {

// The catalogue and page tree have fixed numbers, so a page can name its parent, object 2, long
// before the tree is written.
constexpr int kCatalog = 1, kPageTree = 2, kFirstPageObject = 3;

std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// PDF measures in points, 72 to the inch: 2550 pixels at 300 dpi are 612.00. With no resolution a
// pixel is one point.
std::string Points(uint32_t pixels, uint32_t dpi) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", pixels * 72.0 / (dpi ? dpi : 72));
  return text;
}

// Keeps only the page count and the object offsets between calls. Each call gathers its objects in
// a block and gives it to the sink in a single write.
class Pdf final : public Document {
 public:
  bool AddPage(Sink& sink, const Page& page) override {
    std::vector<uint8_t> block;
    // The file header goes before the first page only. Its second line is a comment of bytes above
    // 127, by which tools tell that the file is binary.
    if (sink.Size() == 0) block = Bytes("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n");
    // The first page takes objects 3, 4 and 5, the second 6, 7 and 8: page, content, image.
    const int pageObject = kFirstPageObject + 3 * pages_;
    const std::string width = Points(page.width, page.xDpi), height = Points(page.height, page.yDpi);

    // compressBound gives the worst case; compress2 then sets packedSize to the real length, to
    // which the buffer is cut.
    uLongf packedSize = compressBound(static_cast<uLong>(page.pixels.size()));
    std::vector<uint8_t> packed(packedSize);
    if (compress2(packed.data(), &packedSize, page.pixels.data(), static_cast<uLong>(page.pixels.size()), 6) !=
        Z_OK)
      return false;
    packed.resize(packedSize);

    // PDF draws an image into a unit square, so the matrix scales it to the page's width and
    // height in points.
    const std::string content = "q " + width + " 0 0 " + height + " 0 0 cm /Im0 Do Q\n";
    Object(sink, block, pageObject,
           "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + width + " " + height +
               "] /Resources << /XObject << /Im0 " + std::to_string(pageObject + 2) +
               " 0 R >> >> /Contents " + std::to_string(pageObject + 1) + " 0 R >>");
    // The length includes the newline that ends content, since endstream follows it directly.
    Object(sink, block, pageObject + 1,
           "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream");
    // In DeviceGray 0 is black, as in our pages; 1-bit rows are whole bytes in both.
    Object(sink, block, pageObject + 2,
           "<< /Type /XObject /Subtype /Image /Width " + std::to_string(page.width) + " /Height " +
               std::to_string(page.height) + " /ColorSpace " +
               (page.bitsPerPixel == 24 ? "/DeviceRGB" : "/DeviceGray") + " /BitsPerComponent " +
               (page.bitsPerPixel == 1 ? "1" : "8") + " /Filter /FlateDecode /Length " +
               std::to_string(packed.size()) + " >>\nstream\n",
           &packed);
    if (!sink.Write(block)) return false;
    // Counted only after the write, so that Finish does not list a page the sink refused.
    ++pages_;
    return true;
  }

  bool Finish(Sink& sink) override {
    if (pages_ == 0) return false;
    std::vector<uint8_t> block;
    Object(sink, block, kCatalog, "<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    // Two pages give "3 0 R 6 0 R ".
    for (int i = 0; i < pages_; ++i) kids += std::to_string(kFirstPageObject + 3 * i) + " 0 R ";
    Object(sink, block, kPageTree,
           "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages_) + " >>");
    // Taken before the table joins the block: what the sink holds plus what still waits is where
    // the table will start.
    const uint64_t xref = sink.Size() + block.size();
    std::string table = "xref\n0 " + std::to_string(offsets_.size()) + "\n0000000000 65535 f \n";
    for (size_t i = 1; i < offsets_.size(); ++i) {
      char line[24];
      // Readers find an entry by its number, so each must be exactly 20 bytes, counting the space
      // before the newline.
      std::snprintf(line, sizeof line, "%010llu 00000 n \n", static_cast<unsigned long long>(offsets_[i]));
      table += line;
    }
    table += "trailer\n<< /Size " + std::to_string(offsets_.size()) + " /Root 1 0 R >>\nstartxref\n" +
             std::to_string(xref) + "\n%%EOF\n";
    const std::vector<uint8_t> tail = Bytes(table);
    block.insert(block.end(), tail.begin(), tail.end());
    return sink.Write(block);
  }

 private:
  // Appends object `number` to block (which the sink will get after what it
  // holds); a stream's bytes follow its dictionary.
  void Object(const Sink& sink, std::vector<uint8_t>& block, int number, const std::string& body,
              const std::vector<uint8_t>* stream = nullptr) {
    // Pages come before objects 1 and 2, whose slots stay 0 until Finish writes them.
    if (offsets_.size() <= static_cast<size_t>(number)) offsets_.resize(number + 1, 0);
    // Must be noted before the object is appended: with 1000 bytes in the sink and 200 in the
    // block, it starts at 1200.
    offsets_[number] = sink.Size() + block.size();
    const std::vector<uint8_t> head = Bytes(std::to_string(number) + " 0 obj\n" + body);
    block.insert(block.end(), head.begin(), head.end());
    if (stream) {
      block.insert(block.end(), stream->begin(), stream->end());
      // This newline is not part of the stream's /Length, which is the packed size alone.
      const std::vector<uint8_t> end = Bytes("\nendstream");
      block.insert(block.end(), end.begin(), end.end());
    }
    const std::vector<uint8_t> end = Bytes("\nendobj\n");
    block.insert(block.end(), end.begin(), end.end());
  }

  std::vector<uint64_t> offsets_{0};  // by object number; 0 is the free head
};

}  // namespace

std::unique_ptr<Document> PdfDocument() { return std::make_unique<Pdf>(); }

}  // namespace twscan
