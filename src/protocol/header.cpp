#include "protocol/header.hpp"

#include <cstring>

namespace protocol {

namespace {

// The checks of one message. Every check goes through Check, which keeps
// the first fault: the one place where a header is refused.
class Verifier {
 public:
  explicit Verifier(ByteView message) : message_(message) {}
  bool Check(bool holds, const char* fault) {
    if (!holds && !fault_) fault_ = fault;
    return fault_ == nullptr;
  }
  const char* fault() const { return fault_; }

  // What the two headers share: the limit, the size of the header, the
  // length field and the magic. Nothing is read before the message is known
  // to hold the header.
  bool Frame(uint32_t headerSize, uint32_t lengthAt, uint32_t magicAt, const char (&magic)[4]) {
    return Check(message_.size <= kMessageLimit, "longer than the message limit") &&
           Check(message_.size >= headerSize, "shorter than its header") &&
           Check(LoadU32(message_.data + lengthAt) == message_.size, "length field differs from its size") &&
           Check(std::memcmp(message_.data + magicAt, magic, 4) == 0, "bad magic");
  }

 private:
  ByteView message_;
  const char* fault_ = nullptr;
};

ByteView BodyAt(ByteView message, uint32_t dataOffset) {
  return dataOffset ? ByteView{message.data + dataOffset, message.size - dataOffset} : ByteView{message.data, 0};
}

}  // namespace

void EncodeRequestHeader(uint8_t* message, uint32_t length, const void* origin, uint32_t dg,
                         uint16_t dat, uint16_t msg, bool hasBody) {
  StoreU32(message + request::kLength, length);
  std::memcpy(message + request::kMagic, request::kMagicBytes, 4);
  if (origin)
    std::memcpy(message + request::kOrigin, origin, kIdentitySize);
  else
    std::memset(message + request::kOrigin, 0, kIdentitySize);
  StoreU32(message + request::kDg, dg);
  StoreU16(message + request::kDat, dat);
  StoreU16(message + request::kMsg, msg);
  StoreU32(message + request::kDataOffset, hasBody ? request::kHeaderSize : 0);
}

// A request's body, when it has one, follows its header directly.
const char* VerifyRequest(ByteView message, RequestView& out) {
  Verifier v(message);
  if (!v.Frame(request::kHeaderSize, request::kLength, request::kMagic, request::kMagicBytes))
    return v.fault();
  const uint32_t dataOffset = LoadU32(message.data + request::kDataOffset);
  if (!v.Check(dataOffset == 0 || dataOffset == request::kHeaderSize, "bad data offset") ||
      !v.Check(dataOffset != 0 || message.size == request::kHeaderSize, "bytes after a header without body"))
    return v.fault();
  static constexpr uint8_t kNoOrigin[kIdentitySize] = {};
  out.origin = message.data + request::kOrigin;
  out.hasOrigin = std::memcmp(out.origin, kNoOrigin, kIdentitySize) != 0;
  out.dg = LoadU32(message.data + request::kDg);
  out.dat = LoadU16(message.data + request::kDat);
  out.msg = LoadU16(message.data + request::kMsg);
  out.body = BodyAt(message, dataOffset);
  return nullptr;
}

void EncodeResponseHeader(uint8_t* message, uint32_t length, uint32_t returnCode, bool hasBody) {
  StoreU32(message + response::kLength, length);
  std::memcpy(message + response::kMagic, response::kMagicBytes, 4);
  std::memset(message + response::kReserved, 0, response::kReservedBytes);
  StoreU32(message + response::kReturnCode, returnCode);
  StoreU32(message + response::kDataOffset, hasBody ? response::kHeaderSize : 0);
}

// A response's body may start anywhere from the end of its header to the
// end of the message; outside that its length would wrap.
const char* VerifyResponse(ByteView message, ResponseView& out) {
  Verifier v(message);
  if (!v.Frame(response::kHeaderSize, response::kLength, response::kMagic, response::kMagicBytes))
    return v.fault();
  const uint32_t dataOffset = LoadU32(message.data + response::kDataOffset);
  response::Notes notes;
  if (!v.Check(dataOffset == 0 || (dataOffset >= response::kHeaderSize && dataOffset <= message.size),
               "bad data offset") ||
      !v.Check(response::ReadNotes(message.data, notes), "notes that do not hold together"))
    return v.fault();
  out.returnCode = LoadU32(message.data + response::kReturnCode);
  out.dataOffset = dataOffset;
  out.raisedThrough = notes.raisedThrough;
  out.fault = reinterpret_cast<const char*>(notes.fault);
  out.body = BodyAt(message, dataOffset);
  return nullptr;
}

namespace response {

void StoreNotes(uint8_t* header, uint16_t raisedThrough, const char* fault) {
  std::memcpy(header + kNotes, kNotesMagic, 4);
  StoreU32(header + kRaisedThrough, raisedThrough);
  std::memset(header + kFault, 0, kFaultBytes);
  for (uint32_t i = 0; fault && i + 1 < kFaultBytes && fault[i]; ++i) header[kFault + i] = uint8_t(fault[i]);
}

bool ReadNotes(const uint8_t* header, Notes& notes) {
  notes = {};
  if (std::memcmp(header + kNotes, kNotesMagic, 4) != 0) return true;
  const uint32_t raisedThrough = LoadU32(header + kRaisedThrough);
  if (raisedThrough > 0xFFFF) return false;
  notes.raisedThrough = static_cast<uint16_t>(raisedThrough);
  if (header[kFault] == 0) return true;
  if (!std::memchr(header + kFault + 1, 0, kFaultBytes - 1)) return false;
  notes.fault = header + kFault;
  return true;
}

}  // namespace response

}  // namespace protocol
