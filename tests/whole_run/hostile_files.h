// Damaged property-list files for the hostile-input tests.
#pragma once

#include <string>

namespace kb::reliability {

// The first half of a binary property list.
std::string truncatedBinaryPlist();
// Reproducible bytes that are no property list.
std::string randomBytes(size_t count);
// An XML property list whose root is an array.
std::string xmlRootArray();
// A binary property list whose root dictionary holds itself as a value.
std::string binaryReferenceCycle();
// A dictionary whose value "Deep" is `depth` nested arrays.
std::string deeplyNestedBinary(size_t depth);
std::string deeplyNestedXml(size_t depth);
// A binary property list whose trailer claims 2^62 objects.
std::string binaryClaimingHugeObjectCount();
// A binary property list whose root dictionary claims 2^40 entries.
std::string binaryClaimingHugeDictionary();

}  // namespace kb::reliability
