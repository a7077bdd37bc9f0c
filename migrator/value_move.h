// Moving a stored value from one domain to another.
#pragma once

#include <string>

#include "platform/interfaces/preference_store.h"

namespace kb {

// Who flushes the source domain of a move: the move itself, or its caller,
// once after several moves out of the same domain.
enum class SourceFlush { Now, ByCaller };

// Moves `key` from `source` to `destination` so that a crash at any point
// keeps the value in at least one of them: `value`, what the destination is
// to hold, is written there and the destination synchronised; then the key
// is deleted from `source`, which is synchronised unless `flush` leaves that
// to the caller. With `value` absent (the destination keeps a value of its
// own) the destination is neither written nor synchronised. An absent handle
// takes no write and no flush.
void moveValue(const std::string& key, OptionalValue value, const DomainRef& source, const DomainRef& destination,
               SourceFlush flush = SourceFlush::Now);

}  // namespace kb
