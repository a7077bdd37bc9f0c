#include "platform/ordered_jobs.h"

#include <algorithm>
#include <system_error>

namespace kb {

size_t workerThreadsFor(size_t most) {
  // Asked once: the answer takes a system call.
  static const size_t cores = std::max<size_t>(1, std::thread::hardware_concurrency());
  return std::clamp<size_t>(cores, 1, std::max<size_t>(1, most));
}

OrderedWorkers::~OrderedWorkers() {
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
  }
  startable_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

bool OrderedWorkers::start() {
  if (!started_) {
    started_ = true;
    if (wanted_ > 1) {
      threads_.reserve(wanted_);
      try {
        while (threads_.size() < wanted_) threads_.emplace_back([this] { work(); });
      } catch (const std::system_error&) {
        // Fewer threads than wanted: the ones started do every job.
      }
    }
  }
  return !threads_.empty();
}

void OrderedWorkers::begin(size_t count, size_t slots, void* context, Producer producer) {
  {
    std::lock_guard lock(mutex_);
    context_ = context;
    producer_ = producer;
    count_ = count;
    slots_ = slots;
    next_ = 0;
    consumed_ = 0;
    ready_.assign(slots, 0);
    error_ = nullptr;
  }
  startable_.notify_all();
}

bool OrderedWorkers::awaitProduced(size_t job) {
  std::unique_lock lock(mutex_);
  produced_.wait(lock, [&] { return error_ || ready_[job % slots_] != 0; });
  if (error_) return false;
  ready_[job % slots_] = 0;
  return true;
}

void OrderedWorkers::markConsumed(size_t job) {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    consumed_ = job + 1;
    // Workers waiting for room are woken once half the slots are free, not
    // for every one: a wake-up costs the caller a system call. The caller
    // never waits for a job that was not started while the workers sleep,
    // since they sleep only while every slot holds a job.
    wake = consumed_ % std::max<size_t>(1, slots_ / 2) == 0;
  }
  if (wake) startable_.notify_all();
}

void OrderedWorkers::end(std::exception_ptr failure) {
  std::exception_ptr error;
  {
    std::unique_lock lock(mutex_);
    next_ = count_;
    produced_.wait(lock, [&] { return running_ == 0; });
    error = error_;
    context_ = nullptr;
    producer_ = nullptr;
    count_ = 0;
    next_ = 0;
    error_ = nullptr;
  }
  if (!failure && error) std::rethrow_exception(error);
}

void OrderedWorkers::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    startable_.wait(lock, [&] { return quit_ || (next_ < count_ && next_ < consumed_ + slots_); });
    if (quit_) return;
    const size_t job = next_++;
    const size_t slot = job % slots_;
    void* const context = context_;
    const Producer producer = producer_;
    ++running_;
    lock.unlock();
    std::exception_ptr failure;
    try {
      producer(context, slot, job);
    } catch (...) {
      failure = std::current_exception();
    }
    lock.lock();
    --running_;
    if (failure) {
      if (!error_) error_ = failure;
      next_ = count_;
    } else {
      ready_[slot] = 1;
    }
    // The caller waits for this job, or for no job to be running.
    produced_.notify_one();
  }
}

}  // namespace kb
