// The driver's one container: a singly linked list of keyed byte blocks.
// No lock of its own; the owner of a shared list takes its guard around each call.
#pragma once
#include <cstdint>

namespace smstag {

struct MsgNode {
  uint16_t key;   // not unique
  uint8_t* data;  // owned block, or a caller's pointer when len is 0
  uint16_t len;
  MsgNode* next;
};

struct MsgList {
  int32_t count;
  MsgNode* head;
  MsgNode* tail;
};

// Every copied block is followed by this many zero bytes, so that byte texts
// and 16-bit texts stored without a terminator still end.
constexpr int kNodeZeroTail = 4;

void MsgList_Init(MsgList* list);
// len > 0: owns a zero-filled copy of len bytes (+4 zero bytes).
// len == 0 with src: takes src over (owned, or borrowed; see MsgList_ClearNodes).
MsgNode* MsgNode_New(uint16_t key, const void* src, uint16_t len);
int32_t MsgList_Append(MsgList* list, MsgNode* node);
// Moves every node of from to the end of to, in order; from is left empty.
void MsgList_AppendAll(MsgList* to, MsgList* from);
int32_t MsgList_Remove(MsgList* list, MsgNode* node);
MsgNode* MsgList_Find(const MsgList* list, uint16_t key);
void MsgList_Clear(MsgList* list);
// Frees nodes but not their data: for lists whose nodes borrow another list's blocks.
void MsgList_ClearNodes(MsgList* list);

}  // namespace smstag
