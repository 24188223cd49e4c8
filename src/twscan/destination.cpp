/*
 * Carries sheets into files through one Document at a time. Prepare makes the document and opens
 * its target, Take encodes a page into it, and Finish closes a file still in progress. A set
 * document_ means such a file is open: a file per sheet clears it within Take, while a shared
 * batch file keeps it until Finish.
 */
#include "twscan/destination.hpp"

namespace twscan {

std::string Destination::NameOf(int sheet) const {
  if (ToStandardOutput()) return "standard output";
  if (!options_.batch) return options_.output;
  if (SingleFileBatch(options_)) return options_.batchPattern;
  return BatchFileName(options_.batchPattern, BatchNumber(options_, sheet));
}

bool Destination::Prepare(int sheet, std::string& error) {
  if (document_) return true;  // the multi-page file of this batch is open
  document_ = MakeDocument(options_.format, options_.jpegQuality);
  if (ToStandardOutput()) {
    standardOutput_ = std::make_unique<StandardOutput>();
    return true;
  }
  if (file_.Open(NameOf(sheet), error)) return true;
  document_.reset();
  return false;
}

bool Destination::Take(int sheet, const Page& page, std::string& error) {
  Sink* sink = standardOutput_ ? static_cast<Sink*>(standardOutput_.get()) : &file_;
  const bool onePerFile = !SingleFileBatch(options_);
  bool ok = document_ && document_->AddPage(*sink, page);
  if (ok && onePerFile) ok = document_->Finish(*sink);
  if (!ok) {
    const std::string why = sink->Error();
    // An empty sink error points to the encoder, so the message names the sheet and format
    // instead.
    error = why.empty() ? "cannot encode sheet " + std::to_string(sheet) + " as " +
                              std::string(InfoOf(options_.format).name)
                        : why;
    file_.Discard();
    document_.reset();
    return false;
  }
  if (onePerFile) {
    ok = standardOutput_ ? standardOutput_->Flush() : file_.Commit(error);
    if (!ok && standardOutput_) error = standardOutput_->Error();
    document_.reset();
    if (!ok) return false;
    // Standard output has no file name to list, though its sheet still counts below.
    if (!standardOutput_) written_.push_back(file_.Name());
  }
  ++sheets_;
  return true;
}

bool Destination::Finish(std::string& error) {
  if (!document_) return true;
  // The move leaves document_ null on every path out, so a second Finish returns true at once.
  std::unique_ptr<Document> document = std::move(document_);
  if (document->Pages() == 0) {  // opened for a sheet that never came
    file_.Discard();
    return true;
  }
  if (!document->Finish(file_)) {
    error = file_.Error();
    file_.Discard();
    return false;
  }
  if (!file_.Commit(error)) return false;
  written_.push_back(file_.Name());
  return true;
}

}  // namespace twscan
