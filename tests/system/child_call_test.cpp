// Work in a forked child: what it returns comes back, and however it ends
// badly, the caller goes on with a reason.
#include "core/system/child_call.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace owlore {
namespace {

TEST(ChildCall, ReturnsWhatTheWorkReturnsBytesForBytes) {
  const std::string bytes = std::string("a\0b\xff", 4) + std::string(300000, 'x');
  const ChildResult result = call_in_child([&] { return bytes; });
  ASSERT_TRUE(result.output.has_value()) << result.failure;
  EXPECT_EQ(*result.output, bytes);
}

TEST(ChildCall, AnyWayTheChildEndsBadlyIsAFailureOfTheCallOnly) {
  const struct {
    const char* name;
    std::function<std::string()> work;
    const char* failure;
  } cases[] = {
      {"abort, as a library's assertion does", [] { std::abort(); return std::string(); }, "signal 6"},
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
      // The sanitizers report the crash themselves and exit with a status.
      {"a crash", [] { std::raise(SIGSEGV); return std::string(); }, "status"},
#else
      {"a crash", [] { std::raise(SIGSEGV); return std::string(); }, "signal 11"},
#endif
      {"an exception", []() -> std::string { throw std::runtime_error("no"); }, "it failed"},
      // More than the address space it is allowed: an allocation fails.
      {"a runaway in memory",
       [] {
         std::vector<std::string> hoard;
         for (;;) hoard.emplace_back(std::size_t{64} << 20, 'm');
         return std::string();
       },
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The sanitizers' own reservations leave the address space unlimited.
    if (c.failure == nullptr) continue;
#endif
    const ChildResult result = call_in_child(c.work, {std::chrono::seconds(20), std::size_t{256} << 20});
    EXPECT_FALSE(result.output.has_value());
    EXPECT_FALSE(result.failure.empty());
    if (c.failure) {
      EXPECT_NE(result.failure.find(c.failure), std::string::npos) << result.failure;
    }
  }
  // And the caller is still whole: a call after them works.
  EXPECT_EQ(call_in_child([] { return std::string("fine"); }).output, "fine");
}

TEST(ChildCall, ARunawayInTimeIsStopped) {
  const ChildResult result = call_in_child(
      [] {
        std::atomic<unsigned long> spin{0};
        for (;;) spin.fetch_add(1, std::memory_order_relaxed);
        return std::string();
      },
      {std::chrono::seconds(1), std::size_t{1} << 30});
  EXPECT_FALSE(result.output.has_value());
  EXPECT_NE(result.failure.find("signal"), std::string::npos) << result.failure;
}

}  // namespace
}  // namespace owlore
