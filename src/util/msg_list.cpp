/*
 * Keeps keyed nodes in a singly linked chain, with a tail pointer so that appending and splicing
 * need no walk. Lookup, and removal past the head, step through the chain from its head. An empty
 * list has a null head, which the append paths test before they touch the tail.
 */
#include "util/msg_list.h"

#include <cstdlib>
#include <cstring>

namespace smstag {

void MsgList_Init(MsgList* list) {
  list->count = 0;
  list->head = nullptr;
  list->tail = nullptr;
}

MsgNode* MsgNode_New(uint16_t key, const void* src, uint16_t len) {
  auto* node = static_cast<MsgNode*>(std::calloc(1, sizeof(MsgNode)));
  if (!node) return nullptr;
  node->key = key;
  if (len > 0) {
    // For len 3 this is 7 bytes, and node->len counts only the 3; without src they all stay zero.
    auto* block = static_cast<uint8_t*>(std::calloc(1, size_t{len} + kNodeZeroTail));
    if (!block) {
      std::free(node);
      return nullptr;
    }
    if (src) std::memcpy(block, src, len);
    node->data = block;
    node->len = len;
  } else if (src) {
    // len stays 0 here, so only data shows that the node holds something. MsgList_Remove and
    // MsgList_Clear pass this pointer to free.
    node->data = static_cast<uint8_t*>(const_cast<void*>(src));
  }
  return node;
}

int32_t MsgList_Append(MsgList* list, MsgNode* node) {
  if (!list || !node) return 0;
  if (!list->head) {
    list->head = node;
  } else {
    list->tail->next = node;
  }
  // The node's own next is not reset, so it must arrive unlinked.
  list->tail = node;
  list->count++;
  return 1;
}

void MsgList_AppendAll(MsgList* to, MsgList* from) {
  if (!to || !from || !from->head) return;
  if (!to->head) {
    to->head = from->head;
  } else {
    to->tail->next = from->head;
  }
  to->tail = from->tail;
  to->count += from->count;
  // The nodes now belong to the other list, so they are forgotten here, not freed.
  MsgList_Init(from);
}

static void FreeNode(MsgNode* node) {
  std::free(node->data);
  std::free(node);
}

int32_t MsgList_Remove(MsgList* list, MsgNode* node) {
  if (!list || !node || list->count == 0) return 0;
  if (list->head == node) {
    list->head = node->next;
    if (list->tail == node) list->tail = nullptr;
    list->count--;
    FreeNode(node);
    return 1;
  }
  // Matches by address, since keys may repeat; a node not found is not freed.
  for (MsgNode* prev = list->head; prev; prev = prev->next) {
    if (prev->next != node) continue;
    prev->next = node->next;
    if (list->tail == node) list->tail = prev;
    list->count--;
    FreeNode(node);
    return 1;
  }
  return 0;
}

// Among equal keys the one nearest the head wins.
MsgNode* MsgList_Find(const MsgList* list, uint16_t key) {
  if (!list) return nullptr;
  for (MsgNode* n = list->head; n; n = n->next)
    if (n->key == key) return n;
  return nullptr;
}

static void ClearList(MsgList* list, bool free_data) {
  MsgNode* n = list->head;
  while (n) {
    MsgNode* next = n->next;
    if (free_data) std::free(n->data);
    std::free(n);
    list->count--;
    n = next;
  }
  list->count = 0;
  list->head = nullptr;
  list->tail = nullptr;
}

void MsgList_Clear(MsgList* list) { ClearList(list, true); }
void MsgList_ClearNodes(MsgList* list) { ClearList(list, false); }

}  // namespace smstag
