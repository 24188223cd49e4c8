#include "ds/session.hpp"

namespace ds {

ProxySessionState ProxySession;

}  // namespace ds
