/*
 * Joins the name of the call, its return code and, when one is given, the condition code into one
 * line.
 */
#include "twapp/status.hpp"

#include "twapp/names.hpp"

namespace twapp {

std::string StatusText(const std::string& what, TW_UINT16 rc, const TW_STATUS* condition) {
  std::string text = what + " failed: " + ReturnCodeName(rc);
  if (condition) text += ", " + ConditionCodeName(condition->ConditionCode);
  return text;
}

}  // namespace twapp
