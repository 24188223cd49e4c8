// Where the sheets of a scan go: standard output, one file, a file per
// sheet, or every sheet of a batch in one multi-page file. The file a
// sheet goes into is open before that sheet is transferred, so a name that
// cannot be written stops the scan while the sheet is still in the feeder.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "twscan/document.hpp"
#include "twscan/options.hpp"
#include "twscan/output.hpp"

namespace twscan {

class Destination {
 public:
  explicit Destination(const Options& options) : options_(options) {}

  // Before sheet n (from 1) is transferred: its file is open.
  bool Prepare(int sheet, std::string& error);
  // Sheet n's page into its file; a file per sheet is complete and in
  // place afterwards. On failure nothing of that file stays.
  bool Take(int sheet, const Page& page, std::string& error);
  // After the last sheet, or when the source stopped the scan: a
  // multi-page file is completed with the sheets it holds. A file opened
  // for a sheet that never came is removed.
  bool Finish(std::string& error);

  // The files in place so far.
  const std::vector<std::string>& Written() const { return written_; }
  // Sheets written into files (or standard output).
  int Sheets() const { return sheets_; }
  // The file of sheet n, or "standard output".
  std::string NameOf(int sheet) const;

 private:
  bool ToStandardOutput() const { return !options_.batch && options_.output.empty(); }

  const Options options_;
  std::unique_ptr<Document> document_;
  OutputFile file_;
  std::unique_ptr<StandardOutput> standardOutput_;
  std::vector<std::string> written_;
  int sheets_ = 0;
};

}  // namespace twscan
