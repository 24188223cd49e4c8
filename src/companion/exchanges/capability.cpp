// Capability containers and custom data: blocks both ways, converted
// between the wire's layout and this process's on the way.
#include <algorithm>
#include <cstring>

#include "companion/exchanges/exchange.hpp"
#include "companion/trace/values.hpp"
#include "protocol/capability_body.hpp"
#include "protocol/container_codec.hpp"
#include "twain/names.hpp"

namespace companion {

namespace {
using protocol::ByteView;
using protocol::StoreU16;
using twain::Kind;
using twain::Name;
using twain::ShortName;
}  // namespace

// Containers travel in the wire's layout and are converted to this
// process's (handle items as wide as its own) on the way in, and back on
// the way out. The backend's answer container is freed once encoded. A
// MSG_SET answer carries no container: the data source would hand it to
// the application in place of its own block, which the application then
// could not free.
void ExchangeCapability(Companion& c, const Route&, const Request& r, Answer& a) {
  namespace container = protocol::container;
  protocol::capability::CapabilityBody body;
  if (!protocol::capability::DecodeCapabilityBody(r.body, body)) {
    a.malformed = "capability body shorter than 4 bytes";
    return;
  }
  const char* name = Name(Kind::Capability, body.cap);
  name ? a.details.Add("%s", name) : a.details.Add("cap 0x%04x", unsigned(body.cap));
  TW_CAPABILITY cap{body.cap, body.conType, nullptr};
  uint32_t nativeSize = 0;
  if (r.msg == MSG_SET &&
      !container::DecodedSize(body.conType, body.container, sizeof(TW_HANDLE), nativeSize))
    return void(a.FailHere(TWCC_BADVALUE));
  OwnedBlock sent(nativeSize ? BlockAlloc(nativeSize) : nullptr);
  if (nativeSize) {
    LockedBlock bytes(sent.get());
    uint32_t written = 0;
    if (!bytes) return void(a.FailHere(TWCC_LOWMEMORY));
    if (!container::DecodeContainer(body.conType, body.container, sizeof(TW_HANDLE), bytes.bytes(),
                                    nativeSize, written))
      return void(a.FailHere(TWCC_BADVALUE));
    cap.hContainer = sent.get();
  }
  a.rc = Call(c, r, &cap);
  if (r.msg == MSG_SET) {
    char value[96];
    DescribeContainer(body.cap, body.conType, body.container, value, sizeof value);
    a.details.Add(" %s", value);
    uint8_t fields[4];
    StoreU16(fields, cap.Cap);
    StoreU16(fields + 2, cap.ConType);
    a.Body(fields, sizeof fields);
    return;
  }
  // The backend's container, if it made one, is ours to free.
  OwnedBlock answer(cap.hContainer);
  LockedBlock bytes(answer.get());
  // An answer that promises a container must bring one this process can
  // read; otherwise the application would hear SUCCESS with none.
  const bool promised =
      a.rc != TWRC_FAILURE && protocol::capability::AnswerPromisesContainer(r.msg);
  if (promised && !cap.hContainer) {
    const char* rc = ShortName(Kind::ReturnCode, a.rc);
    a.details.Add(": the source answered %s with no container", rc ? rc : "?");
    return void(a.FailHere(TWCC_BUMMER));
  }
  if (promised && bytes.size() == 0) {
    // A handle that cannot be locked or sized is not known to be a block:
    // freed, it could damage a heap it never came from.
    a.details.Add(": the source's container %p cannot be read", cap.hContainer);
    answer.Forget();
    return void(a.FailHere(TWCC_BUMMER));
  }
  const ByteView native{bytes.bytes(), uint32_t(std::min<size_t>(bytes.size(), UINT32_MAX))};
  uint32_t wireSize = 0;
  if (!container::EncodedSize(cap.ConType, native, sizeof(TW_HANDLE), wireSize)) {
    a.details.Add(": the source's container does not hold together");
    return void(a.FailHere(TWCC_BUMMER));
  }
  uint8_t wire[protocol::capability::kMaxAnswerContainer];
  uint32_t written = 0;
  if (wireSize > sizeof wire ||
      !container::EncodeContainer(cap.ConType, native, sizeof(TW_HANDLE), wire, sizeof wire, written))
    return void(a.FailHere(TWCC_LOWMEMORY));
  a.bodyLength = protocol::capability::EncodeCapabilityBody(cap.Cap, cap.ConType, {wire, written},
                                                            a.body, kBodyCapacity);
  a.hasBody = true;
  if (written) {
    char value[96];
    DescribeContainer(cap.Cap, cap.ConType, {wire, written}, value, sizeof value);
    a.details.Add(" %s", value);
  }
}

// The data's length is the body's; a MSG_SET answer leaves the
// application's structure alone.
void ExchangeCustomData(Companion& c, const Route&, const Request& r, Answer& a) {
  TW_CUSTOMDSDATA data{0, nullptr};
  const bool sends = r.msg == MSG_SET && r.body.size != 0;
  OwnedBlock sent(sends ? BlockAlloc(r.body.size) : nullptr);
  if (sends) {
    LockedBlock bytes(sent.get());
    if (!bytes) return void(a.FailHere(TWCC_LOWMEMORY));
    std::memcpy(bytes.bytes(), r.body.data, r.body.size);
    data = {r.body.size, sent.get()};
  }
  a.rc = Call(c, r, &data);
  a.details.Add("%u bytes", unsigned(r.msg == MSG_SET ? r.body.size : data.InfoLength));
  if (r.msg == MSG_SET) return;
  OwnedBlock answer(data.hData);
  if (a.rc == TWRC_FAILURE || !data.hData) return;
  LockedBlock bytes(answer.get());
  const size_t length = std::min<size_t>(data.InfoLength, bytes.size());
  if (!bytes || length > protocol::customdata::kMaxAnswerData) return void(a.FailHere(TWCC_LOWMEMORY));
  a.Body(bytes.bytes(), uint32_t(length));
}

}  // namespace companion
