// The host thread's side of the two shared lists: SEND queues, RECV fetches.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "codec/message_store.h"
#include "driver/tags.h"
#include "host_records.h"
#include "modem_fixture.h"
#include "platform/platform.h"
#include "request_bytes.h"
#include "state/driver_state.h"

namespace smstag {
namespace {

using sendtest::Bytes;
using sendtest::Cat;
using sendtest::kEnd;
using sendtest::kHi;
using sendtest::LongerThanANode;
using sendtest::MakeRequest;
using sendtest::Of;
using sendtest::Text;

// Queueing touches the queue only; the script stays empty, so any port call fails.
using QueueTest = ModemFixture;

TEST_F(QueueTest, QueuesAPrivateCopyEndedByTheTextsZero) {
  Bytes first = MakeRequest("555*12", u"Hi");
  Bytes second = MakeRequest("+4477", Text(3));
  ASSERT_EQ(QueueSendRequest(ctx(), first.data()), 1);
  ASSERT_EQ(QueueSendRequest(ctx(), second.data()), 1);
  const Bytes sent_first = first;
  std::fill(first.begin(), first.end(), 0xEE);  // the host reuses its buffer

  ASSERT_EQ(state_->send_queue.count, 2);
  const MsgNode* a = state_->send_queue.head;
  const MsgNode* b = a->next;
  EXPECT_EQ(a->key, 0);
  EXPECT_EQ(b->key, 1);
  EXPECT_EQ(a->len, 12);
  EXPECT_EQ(Bytes(a->data, a->data + a->len + 2), sent_first);
  EXPECT_EQ(b->len, second.size() - 2);
  EXPECT_EQ(Bytes(b->data, b->data + b->len + 2), second);
  ExpectScriptDone();
}

TEST_F(QueueTest, AFullQueueRefusesUntilTheWorkerTakesOne) {
  const Bytes request = MakeRequest("12345", Text(256));
  for (int32_t i = 0; i < kMaxQueuedRequests; ++i)
    ASSERT_EQ(QueueSendRequest(ctx(), request.data()), 1) << i;
  EXPECT_EQ(QueueSendRequest(ctx(), request.data()), 0);
  EXPECT_EQ(state_->send_queue.count, kMaxQueuedRequests);
  MsgList_Remove(&state_->send_queue, state_->send_queue.head);  // one sent
  EXPECT_EQ(QueueSendRequest(ctx(), request.data()), 1);
  EXPECT_EQ(QueueSendRequest(ctx(), request.data()), 0);
  EXPECT_EQ(state_->send_queue.count, kMaxQueuedRequests);
  ExpectScriptDone();
}

TEST_F(QueueTest, RefusesWhatCannotBeSentAsWritten) {
  std::vector<Bytes> refused = {
      kEnd,
      Cat(Of("12345"), kEnd),
      MakeRequest("", u"Hi"),
      MakeRequest("12a*\r*+*1234567890123456789012", u"Hi"),
      MakeRequest("12345", Text(257)),
  };
  refused.push_back(LongerThanANode());
  for (const Bytes& r : refused) EXPECT_EQ(QueueSendRequest(ctx(), r.data()), 0);
  EXPECT_EQ(QueueSendRequest(nullptr, kHi.data()), 0);
  EXPECT_EQ(QueueSendRequest(ctx(), nullptr), 0);
  EXPECT_EQ(state_->send_queue.count, 0);
  EXPECT_EQ(state_->send_queue.head, nullptr);
  ExpectScriptDone();
}

// ---------------------------------------------------------------------------

class FetchTest : public ::testing::Test {
 protected:
  FetchTest() { ctx_.Put<void*>(host::HostContext::kDriverState, state_); }
  ~FetchTest() override { DestroyDriverState(state_); }
  void Put(uint16_t key, const std::string& text) {
    MsgList_Append(&state_->inbox, MsgNode_New(key, text.data(), uint16_t(text.size())));
  }
  int32_t Fetch(uint16_t key, std::string* dest) {
    return FetchMessage(reinterpret_cast<PlcContext*>(&ctx_), &(*dest)[0], key);
  }
  host::HostContext ctx_ = {};
  DriverState* state_ = CreateDriverState();
};

TEST_F(FetchTest, TakesTheOldestOfAKeyAndRemovesIt) {
  Put(7, "older");
  Put(8, "other");
  Put(7, "newer");
  std::string dest(8, '*');
  EXPECT_EQ(Fetch(7, &dest), 1);
  EXPECT_EQ(dest, "older***");
  EXPECT_EQ(Fetch(7, &dest), 1);
  EXPECT_EQ(dest, "newer***");
  dest = "untouched";
  EXPECT_EQ(Fetch(7, &dest), 0);
  EXPECT_EQ(Fetch(9, &dest), 0);
  EXPECT_EQ(dest, "untouched");
  EXPECT_EQ(state_->inbox.count, 1);
}

TEST_F(FetchTest, HandsOverAt1024Bytes) {
  Put(542, std::string(1862, 'x'));
  std::string dest(1100, '*');
  EXPECT_EQ(Fetch(542, &dest), 1);
  EXPECT_EQ(dest, std::string(1024, 'x') + std::string(76, '*'));
  EXPECT_EQ(state_->inbox.count, 0);
}

TEST_F(FetchTest, NullArgumentsFindNothing) {
  Put(1, "x");
  char dest[4] = {};
  EXPECT_EQ(FetchMessage(nullptr, dest, 1), 0);
  EXPECT_EQ(FetchMessage(reinterpret_cast<PlcContext*>(&ctx_), nullptr, 1), 0);
  EXPECT_EQ(state_->inbox.count, 1);
}

}  // namespace
}  // namespace smstag
