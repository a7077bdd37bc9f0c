/*
 * Checks that OrderedWorkers hands finished jobs to the consumer in job order, each with its
 * result still in its slot, and that one set of workers serves batch after batch, even after a
 * batch that threw.
 */
#include "platform/ordered_jobs.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace kb {
namespace {

// Each job leaves its number in its slot; the consumer checks that it finds
// it there, and in order.
void runNumberedJobs(OrderedWorkers& workers, size_t count, size_t slots) {
  // With 8 threads, 1000 jobs share 16 slots, so a slot refilled before its job was consumed would
  // show another job's number.
  std::vector<size_t> slot(slots);
  std::vector<size_t> consumed;
  workers.run(
      count, slots, [&](size_t s, size_t job) { slot[s] = job; },
      [&](size_t s, size_t job) {
        EXPECT_EQ(slot[s], job);
        consumed.push_back(job);
      });
  ASSERT_EQ(consumed.size(), count);
  for (size_t job = 0; job < count; ++job) EXPECT_EQ(consumed[job], job);
}

TEST(OrderedWorkers, ConsumesEveryJobInOrderFromItsSlot) {
  for (size_t threads : {1, 2, 8}) {
    SCOPED_TRACE(threads);
    OrderedWorkers workers(threads);
    runNumberedJobs(workers, 1000, threads > 1 ? 2 * threads : 1);
    // The same workers go on to an empty batch, then to one with fewer jobs than slots.
    runNumberedJobs(workers, 0, 4);
    runNumberedJobs(workers, 3, 4);
  }
}

TEST(OrderedWorkers, AFailedJobIsRethrownAndTheWorkersRunTheNextBatch) {
  for (size_t threads : {1, 4}) {
    SCOPED_TRACE(threads);
    OrderedWorkers workers(threads);
    const size_t slots = threads > 1 ? 2 * threads : 1;
    EXPECT_THROW(workers.run(
                     100, slots,
                     [](size_t, size_t job) {
                       if (job == 37) throw std::runtime_error("produce");
                     },
                     [](size_t, size_t) {}),
                 std::runtime_error);
    EXPECT_THROW(workers.run(
                     100, slots, [](size_t, size_t) {},
                     [](size_t, size_t job) {
                       if (job == 5) throw std::runtime_error("consume");
                     }),
                 std::runtime_error);
    // A producer and a consumer have each thrown by now; a full batch shows that no error or
    // unfinished job was carried over.
    runNumberedJobs(workers, 100, slots);
  }
}

}  // namespace
}  // namespace kb
