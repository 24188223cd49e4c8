#include "twscan/explain.hpp"

#include <vector>

#include "twapp/names.hpp"
#include "twscan/report.hpp"

namespace twscan {

namespace {

// The source's own words for a status (DAT_STATUSUTF8), asked only for the
// condition a bridge gives when its driver crashed, which is where the
// words say what no code can: which fault, in which module.
std::string SourceWords(twapp::Dsm& dsm, TW_IDENTITY* dest, const TW_STATUS& status) {
  if (!dest || status.ConditionCode != TWCC_OPERATIONERROR) return {};
  TW_STATUSUTF8 words{status, 0, nullptr};
  if (dsm.Call(dest, DG_CONTROL, DAT_STATUSUTF8, MSG_GET, &words) != TWRC_SUCCESS || !words.UTF8string)
    return {};
  std::vector<uint8_t> bytes;
  const bool copied = dsm.Mem().Copy(words.UTF8string, bytes);
  dsm.Mem().Free(words.UTF8string);
  if (!copied) return {};
  if (bytes.size() > words.Size) bytes.resize(words.Size);
  std::string text(bytes.begin(), bytes.end());
  return text.substr(0, text.find('\0'));
}

}  // namespace

std::string Explain(twapp::Dsm& dsm, TW_IDENTITY* dest, const std::string& what, TW_UINT16 rc,
                    TW_UINT16* condition) {
  TW_STATUS status{};
  const bool known = dsm.Condition(dest, status);
  if (condition) *condition = known ? status.ConditionCode : TWCC_BUMMER;
  std::string words = known ? SourceWords(dsm, dest, status) : std::string();
  if (words.empty() && known && PlainCondition(status.ConditionCode)) words = PlainCondition(status.ConditionCode);
  std::string text = what + " failed" + (words.empty() ? std::string() : ": " + words) + " (" +
                     twapp::ReturnCodeName(rc);
  if (known) text += ", " + twapp::ConditionCodeName(status.ConditionCode);
  return text + ")";
}

std::string Explain(twapp::Source& source, const std::string& what, TW_UINT16 rc, TW_UINT16* condition) {
  return Explain(source.Link(), &source.Identity(), what, rc, condition);
}

}  // namespace twscan
