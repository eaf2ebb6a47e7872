#include "util/msg_list.h"

#include <gtest/gtest.h>

#include <cstring>

namespace smstag {
namespace {

class MsgListTest : public ::testing::Test {
 protected:
  void SetUp() override { MsgList_Init(&list_); }
  void TearDown() override { MsgList_Clear(&list_); }
  MsgNode* Add(uint16_t key) {
    MsgNode* n = MsgNode_New(key, nullptr, 0);
    EXPECT_EQ(MsgList_Append(&list_, n), 1);
    return n;
  }
  MsgList list_;
};

TEST_F(MsgListTest, CopiedBlockIsFollowedByFourZeroBytes) {
  const char src[] = {'a', 'b', 'c', 'X', 'X', 'X', 'X'};
  MsgNode* n = MsgNode_New(9, src, 3);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->len, 3);
  EXPECT_EQ(n->key, 9);
  const uint8_t want[7] = {'a', 'b', 'c', 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(n->data, want, 7), 0);
  MsgList_Append(&list_, n);
}

TEST_F(MsgListTest, LengthZeroTakesOverThePointerOrHasNoData) {
  MsgNode* bare = MsgNode_New(1, nullptr, 0);
  ASSERT_NE(bare, nullptr);
  EXPECT_EQ(bare->data, nullptr);
  EXPECT_EQ(bare->len, 0);
  MsgList_Append(&list_, bare);

  static uint8_t borrowed[4] = {1, 2, 3, 4};
  MsgNode* b = MsgNode_New(2, borrowed, 0);
  EXPECT_EQ(b->data, borrowed);
  EXPECT_EQ(b->len, 0);
  MsgList borrowing;
  MsgList_Init(&borrowing);
  MsgList_Append(&borrowing, b);
  MsgList_ClearNodes(&borrowing);  // must not free the borrowed block
  EXPECT_EQ(borrowing.count, 0);
  EXPECT_EQ(borrowing.head, nullptr);
  EXPECT_EQ(borrowed[3], 4);
}

TEST_F(MsgListTest, RemoveKeepsHeadTailAndCount) {
  MsgNode* only = Add(1);
  MsgNode stranger{};
  EXPECT_EQ(MsgList_Remove(&list_, &stranger), 0);
  EXPECT_EQ(list_.count, 1);
  EXPECT_EQ(MsgList_Remove(&list_, only), 1);
  EXPECT_EQ(list_.count, 0);
  EXPECT_EQ(list_.head, nullptr);
  EXPECT_EQ(list_.tail, nullptr);

  MsgNode* a = Add(1);
  MsgNode* b = Add(2);
  EXPECT_EQ(MsgList_Remove(&list_, a), 1);
  EXPECT_EQ(list_.head, b);
  EXPECT_EQ(list_.tail, b);
  EXPECT_EQ(list_.count, 1);

  MsgNode* c = Add(3);
  MsgNode* d = Add(4);
  EXPECT_EQ(MsgList_Remove(&list_, d), 1);
  EXPECT_EQ(list_.tail, c);
  EXPECT_EQ(c->next, nullptr);
  EXPECT_EQ(list_.count, 2);
  EXPECT_EQ(MsgList_Remove(&list_, d == c ? nullptr : &stranger), 0);
  EXPECT_EQ(MsgList_Remove(nullptr, c), 0);
  EXPECT_EQ(MsgList_Remove(&list_, nullptr), 0);
  EXPECT_EQ(list_.count, 2);
}

TEST_F(MsgListTest, FindReturnsTheNodeNearestTheHead) {
  Add(5);
  MsgNode* first7 = Add(7);
  Add(7);
  EXPECT_EQ(MsgList_Find(&list_, 7), first7);
  EXPECT_EQ(MsgList_Find(&list_, 8), nullptr);
  EXPECT_EQ(MsgList_Find(nullptr, 7), nullptr);
}

TEST_F(MsgListTest, AppendRefusesNullAndClearEmpties) {
  Add(1);
  EXPECT_EQ(MsgList_Append(&list_, nullptr), 0);
  EXPECT_EQ(MsgList_Append(nullptr, nullptr), 0);
  EXPECT_EQ(list_.count, 1);
  MsgList_Clear(&list_);
  EXPECT_EQ(list_.count, 0);
  EXPECT_EQ(list_.head, nullptr);
  EXPECT_EQ(list_.tail, nullptr);
  MsgList_Clear(&list_);
  EXPECT_EQ(list_.count, 0);
}

}  // namespace
}  // namespace smstag
