// Jobs produced on worker threads and consumed, in order, on the calling
// thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace kb {

// Runs jobs 0 to count-1: produce(slot, job) on one of at most `workers`
// threads, then consume(slot, job) on the calling thread, in job order, as
// soon as that job is produced. Job j is produced into slot j % slots, and no
// job is produced more than `slots` jobs ahead of the next one consumed, which
// bounds what the slots hold. With one worker, or when no thread can be
// started, each job is produced and consumed in turn on the calling thread,
// in slot 0. The first exception of produce or consume stops the jobs not yet
// started and is rethrown once every thread has ended.
template <typename Produce, typename Consume>
void runJobsInOrder(size_t count, size_t workers, size_t slots, Produce&& produce, Consume&& consume) {
  struct Window {
    std::mutex mutex;
    // Workers wait here for a job they may start, the caller for the next
    // job to be produced.
    std::condition_variable startable;
    std::condition_variable produced;
    std::vector<char> ready;
    size_t next = 0;
    size_t consumed = 0;
    bool stop = false;
    std::exception_ptr error;
  } window;
  window.ready.assign(slots, 0);

  auto work = [&] {
    for (;;) {
      size_t job = 0;
      {
        std::unique_lock lock(window.mutex);
        window.startable.wait(lock, [&] {
          return window.stop || window.next == count || window.next < window.consumed + slots;
        });
        if (window.stop || window.next == count) return;
        job = window.next++;
      }
      try {
        produce(job % slots, job);
      } catch (...) {
        std::lock_guard lock(window.mutex);
        if (!window.error) window.error = std::current_exception();
        window.stop = true;
        window.startable.notify_all();
        window.produced.notify_all();
        return;
      }
      {
        std::lock_guard lock(window.mutex);
        window.ready[job % slots] = 1;
      }
      window.produced.notify_one();
    }
  };

  {
    std::vector<std::thread> threads;
    // Stops the workers and waits for them however the jobs end.
    struct Joiner {
      Window& window;
      std::vector<std::thread>& threads;
      ~Joiner() {
        {
          std::lock_guard lock(window.mutex);
          window.stop = true;
        }
        window.startable.notify_all();
        for (std::thread& thread : threads) thread.join();
      }
    } joiner{window, threads};

    if (workers > 1) {
      threads.reserve(workers);
      try {
        while (threads.size() < workers) threads.emplace_back(work);
      } catch (const std::system_error&) {
        // Fewer threads than asked for: the ones started do every job.
      }
    }
    if (threads.empty()) {
      for (size_t job = 0; job < count; ++job) {
        produce(0, job);
        consume(0, job);
      }
      return;
    }
    for (size_t job = 0; job < count; ++job) {
      {
        std::unique_lock lock(window.mutex);
        window.produced.wait(lock, [&] { return window.stop || window.ready[job % slots] != 0; });
        if (window.stop) break;
        window.ready[job % slots] = 0;
      }
      consume(job % slots, job);
      {
        std::lock_guard lock(window.mutex);
        window.consumed = job + 1;
      }
      window.startable.notify_all();
    }
  }
  if (window.error) std::rethrow_exception(window.error);
}

}  // namespace kb
