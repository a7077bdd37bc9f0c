// Jobs produced on worker threads and consumed, in order, on the calling
// thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace kb {

// The worker threads to ask for, for work that can keep up to `most` busy:
// no more than the machine runs at once, and at least 1.
size_t workerThreadsFor(size_t most);

// Up to a given number of worker threads, started when first needed and
// kept until the workers are destroyed, that run batches of jobs for one
// caller thread. They serve every batch of one task (the binary writer runs
// several for one value), and the jobs work in slots that the caller
// prepares, so that the workers need not allocate: memory a worker thread
// allocates comes from an allocator heap of its own, which the calling
// thread's later allocations do not reuse.
class OrderedWorkers {
 public:
  explicit OrderedWorkers(size_t workers) : wanted_(workers) {}
  OrderedWorkers(const OrderedWorkers&) = delete;
  OrderedWorkers& operator=(const OrderedWorkers&) = delete;
  ~OrderedWorkers();

  // The number of workers wanted; at most 1 means the caller's thread only.
  size_t wanted() const { return wanted_; }

  // Runs jobs 0 to count-1: produce(slot, job) on one of the workers, then
  // consume(slot, job) on the calling thread, in job order, as soon as that
  // job is produced. Job j is produced into slot j % slots, and no job is
  // produced more than `slots` jobs ahead of the next one consumed, which
  // bounds what the slots hold. With at most one worker, or when no thread
  // can be started, each job is produced and consumed in turn on the calling
  // thread, in slot 0. The first exception of produce or consume stops the
  // jobs not yet started and is rethrown once none is running.
  template <typename Produce, typename Consume>
  void run(size_t count, size_t slots, Produce&& produce, Consume&& consume) {
    if (!start()) {
      for (size_t job = 0; job < count; ++job) {
        produce(0, job);
        consume(0, job);
      }
      return;
    }
    begin(count, slots, &produce, [](void* p, size_t slot, size_t job) { (*static_cast<Produce*>(p))(slot, job); });
    try {
      for (size_t job = 0; job < count; ++job) {
        if (!awaitProduced(job)) break;
        consume(job % slots, job);
        markConsumed(job);
      }
    } catch (...) {
      end(std::current_exception());
      throw;
    }
    end(nullptr);
  }

 private:
  using Producer = void (*)(void* context, size_t slot, size_t job);

  // Starts the threads unless they run already; false when there are none.
  bool start();
  void begin(size_t count, size_t slots, void* context, Producer producer);
  // Waits for `job`; false when the batch stopped on an exception.
  bool awaitProduced(size_t job);
  void markConsumed(size_t job);
  // Ends the batch once no job is being produced; rethrows the first
  // exception of a worker unless `failure` is given.
  void end(std::exception_ptr failure);
  void work();

  const size_t wanted_;
  bool started_ = false;
  std::vector<std::thread> threads_;

  std::mutex mutex_;
  // Workers wait here for a job they may start, the caller for the next job
  // to be produced or for the last one to end.
  std::condition_variable startable_;
  std::condition_variable produced_;
  bool quit_ = false;
  // The current batch.
  void* context_ = nullptr;
  Producer producer_ = nullptr;
  size_t count_ = 0;
  size_t slots_ = 0;
  size_t next_ = 0;
  size_t consumed_ = 0;
  size_t running_ = 0;
  std::vector<char> ready_;
  std::exception_ptr error_;
};

}  // namespace kb
