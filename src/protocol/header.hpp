// The codec of the two message headers (their layouts are in messages.hpp):
// every end of the pipes, and every test peer, writes a header with
// Encode...Header; each end reads one only through Verify..., which checks
// the whole header before anything of it is used. (Tests that pin the
// bytes on the wire read them at literal offsets instead.)
//
// A verify is a chain of checks through one funnel (Verifier::Check): the
// message is within the limit and holds its header, its length field equals
// its size, its magic matches, its body offset is one its direction allows,
// and a response's notes hold together. The first check that fails names
// the fault; nothing is read past it.
#pragma once

#include <cstdint>

#include "protocol/bytes.hpp"
#include "protocol/messages.hpp"

namespace protocol {

// ---- Requests -----------------------------------------------------------------------------

// Writes the header of a request of `length` bytes whose body, if it has
// one, already follows the header. `origin` is kIdentitySize bytes, NULL
// for none (zeros on the wire); `hasBody` gives the body offset
// request::kHeaderSize (even for an empty body), else 0.
void EncodeRequestHeader(uint8_t* message, uint32_t length, const void* origin, uint32_t dg,
                         uint16_t dat, uint16_t msg, bool hasBody);

struct RequestView {
  const uint8_t* origin;  // kIdentitySize bytes within the message
  bool hasOrigin;         // false when the origin is all zeros
  uint32_t dg;
  uint16_t dat;
  uint16_t msg;
  ByteView body;  // empty (size 0) when the request has none
};

// NULL when `message` is a request whose header holds, with `out` filled;
// else the fault in words and `out` untouched.
const char* VerifyRequest(ByteView message, RequestView& out);

// ---- Responses ----------------------------------------------------------------------------

// Writes the header of a response of `length` bytes whose body, if it has
// one, already follows the header. The reserved bytes are zeroed, so the
// response carries no notes until StoreNotes writes them.
void EncodeResponseHeader(uint8_t* message, uint32_t length, uint32_t returnCode, bool hasBody);

struct ResponseView {
  uint32_t returnCode;
  uint32_t dataOffset;     // 0 for no body, else in [response::kHeaderSize, length]
  uint16_t raisedThrough;  // from the notes; 0 for none
  const char* fault;       // from the notes, zero-terminated within the message; NULL for none
  ByteView body;           // empty (size 0) when the response has none
};

// NULL when `message` is a response whose header holds, with `out` filled;
// else the fault in words and `out` untouched.
const char* VerifyResponse(ByteView message, ResponseView& out);

namespace response {

// Writes the notes into the reserved bytes of a header of kHeaderSize
// bytes; `fault` NULL for none, cut to fit its field.
void StoreNotes(uint8_t* header, uint16_t raisedThrough, const char* fault);

struct Notes {
  uint16_t raisedThrough;  // 0: none
  const uint8_t* fault;    // within the header, zero-terminated; NULL: none
};
// Reads the notes of a header of kHeaderSize bytes: none unless the
// reserved bytes begin with kNotesMagic. False when they are there but do
// not hold together: a number beyond 16 bits, a fault without its
// terminating zero. VerifyResponse reads them so; this is for a header
// whose other fields are not yet written.
bool ReadNotes(const uint8_t* header, Notes& notes);

}  // namespace response

}  // namespace protocol
