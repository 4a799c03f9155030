// The update server's answer on arbitrary bytes: the body as the transfer
// hands it over in pieces, its key=value lines, and what the check makes of
// them: the question with the version's name, answered Yes, so that the
// download address goes to the browser, or the message of no update.
//
// The first byte chooses the kind of check (bit 0: manual) and the size of
// the pieces (the other bits); the rest is the body.
#include <algorithm>
#include <cstdint>
#include <functional>

#include "C4D/shell/update_check.h"
#include "C4D/shell/web_service_request.h"
#include "fuzz_support.h"
#include "host_stub.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vlx_fuzz::use_private_config_folder();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool manual = (data[0] & 1) != 0;
  const size_t piece = 1 + (data[0] >> 1);
  ++data;
  --size;
  host_stub::reset();
  WebServiceRequest request;
  for (size_t at = 0; at < size; at += piece) {
    const size_t n = std::min(piece, size - at);
    char* bytes = reinterpret_cast<char*>(const_cast<uint8_t*>(data + at));
    if (WebServiceRequest::write_body(bytes, 1, n, &request) != n) break;
  }
  if (const std::function<void()> reply = update_reply(request.response(), manual)) {
    host_stub::answer_message_box(GEMB_R::V_YES);
    reply();
  }
  return 0;
}
