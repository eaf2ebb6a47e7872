// SMS-DELIVER decoder with the store behind it. The input is one or more PDU
// hex lines; each is decoded alone, then all go through the store together
// so that parts of one message meet and are joined.
#include <cstdint>
#include <cstring>
#include <string>

#include "codec/deliver_pdu.h"
#include "codec/message_store.h"
#include "util/msg_list.h"

using namespace smstag;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MsgList raw = {}, inbox = {}, parts = {};
  uint16_t key = 1;
  size_t start = 0;
  for (size_t i = 0; i <= size; ++i) {
    if (i < size && data[i] != '\n') continue;
    // An exact-size copy: a read past the line's terminator is reported.
    const std::string line(reinterpret_cast<const char*>(data) + start, i - start);
    start = i + 1;
    DecodedPdu record;
    DecodeDeliverPdu(&record, line.c_str());
    if (line.size() > 0 && line.size() <= 0xFFFF)
      MsgList_Append(&raw, MsgNode_New(key++, line.data(), uint16_t(line.size())));
  }
  StoreMessages(&raw, &inbox, &parts, 0);
  if (raw.count != 0) __builtin_trap();  // the store always empties raw_list
  // Parts still waiting must go out incomplete later without harm.
  AssembleParts(&parts, &inbox, kIncompleteMs);
  for (MsgNode* n = inbox.head; n; n = n->next)
    if (n->len > kJoinedTextMax) __builtin_trap();
  MsgList_Clear(&inbox);
  MsgList_Clear(&parts);
  MsgList_Clear(&raw);
  return 0;
}
