/*
 * Puts a failed call into words by reading the condition behind it, then joining the failed step,
 * plain words if there are any, and the codes. The Source form hands its link and identity to the
 * Dsm form.
 */
#include "twscan/explain.hpp"

#include "twapp/names.hpp"
#include "twscan/report.hpp"

namespace twscan {

std::string Explain(twapp::Dsm& dsm, TW_IDENTITY* dest, const std::string& what, TW_UINT16 rc,
                    TW_UINT16* condition) {
  TW_STATUS status{};
  const bool known = dsm.Condition(dest, status);
  // TWCC_BUMMER stands in when no condition could be read.
  if (condition) *condition = known ? status.ConditionCode : TWCC_BUMMER;
  const char* words = known ? PlainCondition(status.ConditionCode) : nullptr;
  std::string text = what + " failed" + (words ? std::string(": ") + words : std::string()) + " (" +
                     twapp::ReturnCodeName(rc);
  if (known) text += ", " + twapp::ConditionCodeName(status.ConditionCode);
  return text + ")";
}

std::string Explain(twapp::Source& source, const std::string& what, TW_UINT16 rc, TW_UINT16* condition) {
  return Explain(source.Link(), &source.Identity(), what, rc, condition);
}

}  // namespace twscan
