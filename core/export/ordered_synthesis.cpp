/*
 * Workers claim text indexes under one mutex, speak them unlocked and park the results in a map,
 * from which next() takes them by index. One condition variable serves both sides: a finished
 * result wakes the consumer, and a taken one opens room for another claim.
 */
#include "core/export/ordered_synthesis.h"

#include <algorithm>

namespace owlore {

// A look_ahead of 0 becomes four results per requested worker, so 3 workers may run 12 ahead.
OrderedSynthesis::OrderedSynthesis(SpeechEngine& engine, const std::vector<const std::string*>& texts,
                                   std::string voice_id, double rate_val, CancelToken cancel, unsigned workers,
                                   std::size_t look_ahead)
    : engine_(engine),
      texts_(texts),
      voice_id_(std::move(voice_id)),
      rate_val_(rate_val),
      cancel_(std::move(cancel)),
      look_ahead_(look_ahead ? look_ahead : 4 * std::max(1u, workers ? workers : std::thread::hardware_concurrency())) {
  if (workers == 0) workers = std::max(1u, std::thread::hardware_concurrency());
  workers = static_cast<unsigned>(std::min<std::size_t>(workers, std::max<std::size_t>(1, texts.size())));
  threads_.reserve(workers);
  try {
    for (unsigned i = 0; i < workers; ++i) threads_.emplace_back([this] { _work(); });
  } catch (...) {
    // A thread that cannot be started leaves fewer workers; none at all is a failure.
    if (threads_.empty()) throw;
  }
}

OrderedSynthesis::~OrderedSynthesis() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void OrderedSynthesis::_work() {
  for (;;) {
    std::size_t index = 0;
    {
      std::unique_lock lock(mutex_);
      // With look_ahead_ 4 and two results taken, indexes up to 5 may be claimed; index 6 waits
      // for the next take.
      changed_.wait(lock, [&] {
        return stopping_ || claimed_ >= texts_.size() || claimed_ < consumed_ + look_ahead_;
      });
      if (stopping_ || claimed_ >= texts_.size()) return;
      index = claimed_++;
    }
    SpokenText result;
    // An exception leaving a thread function would end the process, so failures travel to the
    // consumer as text.
    try {
      result.samples = engine_.synthesize(*texts_[index], voice_id_, rate_val_, cancel_);
    } catch (const Cancelled&) {
      result.error = "cancelled";
    } catch (const std::exception& e) {
      result.error = e.what();
    } catch (...) {
      result.error = "unknown error";
    }
    {
      std::lock_guard lock(mutex_);
      done_.emplace(index, std::move(result));
    }
    changed_.notify_all();
  }
}

SpokenText OrderedSynthesis::next() {
  std::unique_lock lock(mutex_);
  if (!changed_.wait(lock, cancel_.stop_token(), [&] { return done_.count(consumed_) > 0; })) throw Cancelled();
  // The wait also succeeds when a result is ready and the token already cancelled, hence this
  // second check.
  cancel_.throw_if_cancelled();
  auto node = done_.extract(consumed_);
  ++consumed_;
  lock.unlock();
  changed_.notify_all();
  return std::move(node.mapped());
}

}  // namespace owlore
