// The children of a container written one after another into an output
// buffer; those of a large container are laid out on worker threads, a
// piece at a time, and written in order, so that the text is the same as
// when they are written one by one.
#pragma once

#include <algorithm>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "host/output_buffer.h"
#include "platform/ordered_chunks.h"

namespace kb::host {

namespace child_pieces {

// A container with at least kParallelFrom children, written to a stream,
// has them laid out on up to kMaxWorkers threads, kChildren at a time; the
// workers stay at most kAhead pieces ahead of the one written.
constexpr size_t kParallelFrom = 16384;
constexpr size_t kChildren = 1024;
constexpr unsigned kMaxWorkers = 8;
constexpr size_t kAhead = 2 * kMaxWorkers;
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
  const size_t pieces = (count + kChildren - 1) / kChildren;
  // A piece laid out on a worker is not split again.
  const unsigned workers = out.writesToStream() && count >= kParallelFrom ? workersFor(pieces, kMaxWorkers) : 0;
  if (workers == 0) {
    writeRun(first, count, false, out);
    return;
  }
  std::vector<Iterator> starts;
  starts.reserve(pieces);
  for (size_t i = 0; i < count; ++i, ++first) {
    if (i % kChildren == 0) starts.push_back(first);
  }
  // The pieces are laid out into buffers made here, at most one per piece
  // under way, and used again: text gathered on a worker thread would take
  // fresh memory from that thread's allocator, while these reuse what this
  // one has.
  std::vector<std::string> buffers(kAhead + 1);
  std::vector<std::string*> unused;
  for (std::string& buffer : buffers) {
    buffer.reserve(kRoom);
    unused.push_back(&buffer);
  }
  std::mutex mutex;
  produceInOrder<std::string*>(
      pieces, workers, kAhead,
      [&](unsigned, size_t k, std::string*& text) {
        {
          std::lock_guard<std::mutex> hold(mutex);
          text = unused.back();
          unused.pop_back();
        }
        OutputBuffer piece;
        piece.text().swap(*text);
        writeRun(starts[k], std::min(kChildren, count - k * kChildren), k > 0, piece);
        piece.text().swap(*text);
      },
      [&](size_t, std::string*& text) {
        out.append(*text);
        out.flushIfFull();
        text->clear();
        std::lock_guard<std::mutex> hold(mutex);
        unused.push_back(text);
        return true;
      });
}

}  // namespace kb::host
