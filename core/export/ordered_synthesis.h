// Speaks a list of texts on worker threads, ahead of the one thread that
// consumes the results, and hands the results back strictly in list order.
//
// The engine is called with each text exactly once, whatever the number of
// workers, so the samples the consumer sees are the same as if it had spoken
// every text itself, one after another. At most `look_ahead` results wait
// for the consumer at any time, which bounds the memory held in samples.
//
// Owned by its consumer thread: next() and the destructor are called there.
// The destructor stops the workers after the text each is speaking and joins
// them, so no engine call outlives the object.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/speech/speech_engine.h"
#include "core/system/cancel.h"

namespace owlore {

struct SpokenText {
  std::vector<std::int16_t> samples;
  // Why the engine gave nothing for this text (its exception's message);
  // absent when it returned, even with no samples.
  std::optional<std::string> error;
};

class OrderedSynthesis {
 public:
  // texts must outlive the object. workers 0: one per processor.
  OrderedSynthesis(SpeechEngine& engine, const std::vector<const std::string*>& texts, std::string voice_id,
                   double rate_val, CancelToken cancel, unsigned workers = 0, std::size_t look_ahead = 0);
  ~OrderedSynthesis();
  OrderedSynthesis(const OrderedSynthesis&) = delete;
  OrderedSynthesis& operator=(const OrderedSynthesis&) = delete;

  // The result for the next text in order; blocks until it is ready. Throws
  // Cancelled once the token is cancelled. Call it at most once per text.
  SpokenText next();

  std::size_t worker_count() const { return threads_.size(); }

 private:
  void _work();

  SpeechEngine& engine_;
  const std::vector<const std::string*>& texts_;
  const std::string voice_id_;
  const double rate_val_;
  const CancelToken cancel_;
  const std::size_t look_ahead_;

  std::mutex mutex_;
  // condition_variable_any: the consumer's wait also wakes at a cancel.
  std::condition_variable_any changed_;
  std::size_t claimed_ = 0;                 // guarded by mutex_: texts handed to a worker
  std::size_t consumed_ = 0;                // guarded by mutex_: results taken by next()
  std::map<std::size_t, SpokenText> done_;  // guarded by mutex_: finished, not yet taken
  bool stopping_ = false;                   // guarded by mutex_
  std::vector<std::thread> threads_;
};

}  // namespace owlore
