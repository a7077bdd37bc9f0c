/*
 * Checks that produceInOrder may spread its chunks over workers yet hands them to the consumer in
 * ascending order, stops once the consumer returns false, and rethrows a chunk's exception when
 * that chunk's turn comes.
 */
#include "platform/ordered_chunks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

namespace kb {
namespace {

// Every chunk k produces k * k; what is consumed, in order.
std::vector<size_t> consumedSquares(size_t count, unsigned workers, size_t stopAfter = SIZE_MAX) {
  std::vector<size_t> seen;
  // With stopAfter left at SIZE_MAX the consumer does not return false, so the run ends with the
  // last chunk.
  produceInOrder<size_t>(
      count, workers, 3, [](unsigned, size_t k, size_t& result) { result = k * k; },
      [&](size_t k, size_t& result) {
        EXPECT_EQ(result, k * k);
        seen.push_back(k);
        return seen.size() < stopAfter;
      });
  return seen;
}

TEST(OrderedChunksTest, ChunksAreConsumedInOrderWithAnyNumberOfWorkers) {
  for (unsigned workers : {0u, 1u, 2u, 8u}) {
    SCOPED_TRACE(workers);
    const std::vector<size_t> seen = consumedSquares(100, workers);
    ASSERT_EQ(seen.size(), 100u);
    for (size_t k = 0; k < seen.size(); ++k) EXPECT_EQ(seen[k], k);
    EXPECT_TRUE(consumedSquares(0, workers).empty());
  }
}

TEST(OrderedChunksTest, ConsumeStopsTheWorkAndWorkersStayWithinTheWindow) {
  // Several workers add to this at once, hence the atomic.
  std::atomic<size_t> produced{0};
  size_t consumed = 0;
  produceInOrder<int>(
      1000, 4, 3, [&](unsigned, size_t, int&) { ++produced; },
      [&](size_t, int&) { return ++consumed < 5; });
  // The fifth call makes consumed 5, and 5 < 5 is false, so no sixth chunk may be consumed.
  EXPECT_EQ(consumed, 5u);
  // At most the window beyond the last chunk consumed was started.
  EXPECT_LE(produced.load(), 5u + 3u);
}

TEST(OrderedChunksTest, AnExceptionFromAChunkLeavesWhereItWouldHaveBeenConsumed) {
  for (unsigned workers : {0u, 4u}) {
    SCOPED_TRACE(workers);
    std::vector<size_t> seen;
    EXPECT_THROW(produceInOrder<int>(
                     50, workers, 4,
                     [](unsigned, size_t k, int&) {
                       if (k == 20) throw std::runtime_error("chunk 20");
                     },
                     [&](size_t k, int&) {
                       seen.push_back(k);
                       return true;
                     }),
                 std::runtime_error);
    // Chunks 0 to 19 come before the failing one, so 20 are seen even if a worker met the
    // exception earlier.
    EXPECT_EQ(seen.size(), 20u);
  }
}

}  // namespace
}  // namespace kb
