// Work on a large value cut into chunks: the chunks are produced on worker
// threads and consumed on the calling thread in their order, so that the
// outcome is the same as doing them one after the other.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace kb {

// The worker threads worth starting for `chunks` chunks: at most `most` and
// at most as many as the machine runs at once; 0 when fewer than two would.
inline unsigned workersFor(size_t chunks, unsigned most) {
  const size_t workers = std::min<size_t>({most, std::thread::hardware_concurrency(), chunks});
  return workers < 2 ? 0 : static_cast<unsigned>(workers);
}

// Calls produce(worker, k, result) for every chunk k in [0, count) on
// `workers` threads (worker is the thread's number, so that each thread can
// keep state of its own), and consume(k, result) on the calling thread in
// order of k. Workers stay at most `ahead` chunks ahead of the chunk being
// consumed, so that results waiting take bounded memory; a result is
// destroyed once consumed. `consume` answers false to stop: no further chunk
// is started, and those under way are finished and dropped. Without workers,
// or when no thread can be started, each chunk is produced on the calling
// thread (as worker 0) just before it is consumed. An exception from
// `produce` is rethrown where its chunk would have been consumed; every
// worker has stopped before anything leaves this function.
template <typename Result, typename Produce, typename Consume>
void produceInOrder(size_t count, unsigned workers, size_t ahead, Produce&& produce, Consume&& consume) {
  struct Slot {
    Result result;
    std::exception_ptr thrown;
    bool ready = false;  // guarded by `mutex`
  };
  std::vector<Slot> slots(count);
  // Guarded by `mutex`: the next chunk to start, the chunks consumed, and
  // whether to stop.
  std::mutex mutex;
  std::condition_variable changed;
  size_t next = 0;
  size_t consumed = 0;
  bool stop = false;

  auto work = [&](unsigned worker) {
    for (;;) {
      size_t k = 0;
      {
        std::unique_lock<std::mutex> hold(mutex);
        changed.wait(hold, [&] { return stop || next == count || next < consumed + ahead; });
        if (stop || next == count) return;
        k = next++;
      }
      Slot& slot = slots[k];
      try {
        produce(worker, k, slot.result);
      } catch (...) {
        slot.thrown = std::current_exception();
      }
      {
        std::lock_guard<std::mutex> hold(mutex);
        slot.ready = true;
      }
      changed.notify_all();
    }
  };

  std::vector<std::thread> threads;
  threads.reserve(workers);
  for (unsigned w = 0; w < workers; ++w) {
    try {
      threads.emplace_back(work, w);
    } catch (const std::system_error&) {
      // No more threads to be had: those started do the work.
      break;
    }
  }
  struct StopAndJoin {
    std::vector<std::thread>& threads;
    std::mutex& mutex;
    std::condition_variable& changed;
    bool& stop;
    ~StopAndJoin() {
      {
        std::lock_guard<std::mutex> hold(mutex);
        stop = true;
      }
      changed.notify_all();
      for (std::thread& thread : threads) thread.join();
    }
  } stopAndJoin{threads, mutex, changed, stop};

  for (size_t k = 0; k < count; ++k) {
    Slot& slot = slots[k];
    if (threads.empty()) {
      produce(0u, k, slot.result);
    } else {
      std::unique_lock<std::mutex> hold(mutex);
      changed.wait(hold, [&slot] { return slot.ready; });
    }
    if (slot.thrown) std::rethrow_exception(slot.thrown);
    const bool goOn = consume(k, slot.result);
    slot.result = Result();
    if (!goOn) return;
    if (!threads.empty()) {
      {
        std::lock_guard<std::mutex> hold(mutex);
        consumed = k + 1;
      }
      changed.notify_all();
    }
  }
}

}  // namespace kb
