// The children of a container written one after another into an output
// buffer; those of a large container are laid out on worker threads, a
// piece at a time, and written in order, so that the text is the same as
// when they are written one by one.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "host/output_buffer.h"
#include "platform/ordered_jobs.h"

namespace kb::host {

namespace child_pieces {

// A container with at least kParallelFrom children, written to a stream,
// has them laid out on up to kMaxWorkers threads, kChildren at a time; the
// workers stay at most two pieces each ahead of the one written.
constexpr size_t kParallelFrom = 16384;
constexpr size_t kChildren = 1024;
constexpr size_t kMaxWorkers = 8;
// The room first made for the text of one piece.
constexpr size_t kRoom = size_t{256} << 10;

}  // namespace child_pieces

// Writes the `count` children from `first`: writeChild(child, afterOthers,
// to) writes one child with what goes before it (afterOthers tells whether
// other children came first) into `to`, which may be a buffer of its own
// on another thread.
template <typename Iterator, typename WriteChild>
void writeChildren(Iterator first, size_t count, OutputBuffer& out, WriteChild writeChild) {
  using namespace child_pieces;
  const auto writeRun = [&](Iterator from, size_t n, bool afterOthers, OutputBuffer& to) {
    for (size_t i = 0; i < n; ++i, ++from) {
      writeChild(*from, afterOthers || i > 0, to);
      to.flushIfFull();
    }
  };
  // A piece laid out on a worker is not split again.
  const size_t threads = out.writesToStream() && count >= kParallelFrom ? workerThreadsFor(kMaxWorkers) : 1;
  if (threads < 2) {
    writeRun(first, count, false, out);
    return;
  }
  const size_t pieces = (count + kChildren - 1) / kChildren;
  std::vector<Iterator> starts;
  starts.reserve(pieces);
  for (size_t i = 0; i < count; ++i, ++first) {
    if (i % kChildren == 0) starts.push_back(first);
  }
  OrderedWorkers workers(threads);
  const size_t slots = 2 * threads;
  // The text of each slot's piece goes into a buffer made here, used again
  // for every piece of the slot.
  std::vector<std::string> buffers(slots);
  for (std::string& buffer : buffers) buffer.reserve(kRoom);
  workers.run(
      pieces, slots,
      [&](size_t slot, size_t k) {
        OutputBuffer piece;
        piece.text().swap(buffers[slot]);
        writeRun(starts[k], std::min(kChildren, count - k * kChildren), k > 0, piece);
        piece.text().swap(buffers[slot]);
      },
      [&](size_t slot, size_t) {
        out.append(buffers[slot]);
        out.flushIfFull();
        buffers[slot].clear();
      });
}

}  // namespace kb::host
