// The bounded queue of one playback sequence and its stop signal.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "core/audio/playback_sequence.h"
#include "tests/audio/playback_fakes.h"

namespace owlore {
namespace {

using namespace std::chrono_literals;
using testing::eventually;

// Drives a PlaybackSequence directly from two threads, with no engine or player. A put blocks
// while five items are queued, until a take makes room or a stop refuses it; a stop also wakes a
// blocked take. The short sleeps give the second thread time to block before the main thread acts.
TEST(PlaybackQueueTest, HoldsFiveAndPutWaitsForRoom) {
  PlaybackSequence sequence;
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(sequence.put({i, std::nullopt}));
  EXPECT_EQ(sequence.queued(), 5u);

  std::atomic<bool> sixth_in{false};
  std::thread producer([&] { sixth_in = sequence.put({5, std::nullopt}); });
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(sixth_in);
  EXPECT_EQ(sequence.queued(), 5u);

  // The take has to come before the join: the producer is blocked on a full queue, so joining
  // first would never return.
  auto first = sequence.take();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->index, 0);
  producer.join();
  EXPECT_TRUE(sixth_in);
  // First in, first out: 1 to 4 were queued at the start, and 5 is the put that had to wait.
  for (int expected = 1; expected <= 5; ++expected) EXPECT_EQ(sequence.take()->index, expected);
  EXPECT_FALSE(sequence.take(10ms));
}

TEST(PlaybackQueueTest, StopReleasesAWaitingPutAndEmptiesTheQueue) {
  testing::ScratchDir dir("owlore-queue");
  PlaybackSequence sequence;
  std::vector<std::string> files;
  for (int i = 0; i < 5; ++i) {
    files.push_back((dir.path() / ("f" + std::to_string(i))).string());
    std::ofstream(files.back()) << "x";
    // One blank item among them: no file to delete.
    ASSERT_TRUE(sequence.put({i, i == 2 ? std::nullopt : std::optional<std::string>(files.back())}));
  }
  // -1 until put returns, then 1 for inserted or 0 for refused.
  std::atomic<int> waiting_put{-1};
  std::thread producer([&] { waiting_put = sequence.put({5, std::nullopt}) ? 1 : 0; });
  std::this_thread::sleep_for(50ms);
  sequence.stop();
  producer.join();
  EXPECT_EQ(waiting_put, 0);  // given up, not inserted
  EXPECT_EQ(sequence.queued(), 0u);
  // f2 exists on disk, but its item carries no path, so emptying the queue has no name to delete
  // it by and it may remain.
  EXPECT_TRUE(dir.entries().empty() || dir.entries() == std::vector<std::string>{"f2"});
  EXPECT_FALSE(std::filesystem::exists(files[0]));
  EXPECT_FALSE(std::filesystem::exists(files[4]));

  EXPECT_TRUE(sequence.stopped());
  EXPECT_FALSE(sequence.put(QueueItem::end_marker()));  // nothing enters after a stop
  EXPECT_EQ(sequence.queued(), 0u);
  EXPECT_FALSE(sequence.take(10ms));
  sequence.stop();  // a second stop is harmless
}

TEST(PlaybackQueueTest, StopWakesAWaitingTake) {
  PlaybackSequence sequence;
  std::atomic<bool> returned{false};
  std::thread consumer([&] {
    // Far longer than the 2 s allowed below, so a return in time can only come from the stop, not
    // from the timeout.
    sequence.take(10000ms);
    returned = true;
  });
  std::this_thread::sleep_for(50ms);
  sequence.stop();
  EXPECT_TRUE(eventually([&] { return returned.load(); }, 2000ms));
  consumer.join();
}

}  // namespace
}  // namespace owlore
