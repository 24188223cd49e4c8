// DAT_STATUS: the condition the companion holds answers first; without
// one, the backend's own.
#include "companion/exchanges/exchange.hpp"
#include "companion/trace/wording.hpp"

namespace companion {

void ExchangeStatus(Companion& c, const Route& route, const Request& r, Answer& a) {
  TW_UINT16 held;
  if (r.msg == MSG_GET && c.held.Take(held)) {
    const TW_STATUS status{held, 0};
    a.rc = TWRC_SUCCESS;
    a.Body(&status, sizeof status);
    DescribeStatus(&status, a.details);
    return;
  }
  ExchangeStructure(c, route, r, a);
}

TW_UINT16 HoldFailure(Companion& c, const Request& r, const Answer& a) {
  TW_UINT16 condition = a.localCondition;
  if (condition == TWCC_SUCCESS) {
    // Asking clears it in the backend: from here the companion holds it.
    TW_STATUS status{};
    condition = CallFor(c, r, DAT_STATUS, MSG_GET, &status) == TWRC_SUCCESS ? status.ConditionCode
                                                                             : TWCC_BUMMER;
  }
  c.held.Hold(condition);
  return condition;
}

void HoldMalformed(Companion& c) { c.held.Hold(TWCC_BADPROTOCOL); }

}  // namespace companion
