#pragma once
// What the units of the definitions share inside the core: the source parser (definition_sources.cpp),
// the signature table (signature_table.cpp) and the compiled files (definitions.cpp).
#include "kvctl/core/definitions.h"

#include <cstdint>
#include <string>
#include <utility>

namespace kv::detail {

// The keys of the pattern signatures in a source, with their kinds.
extern const std::pair<const char*, SigKind> kPatternKeys[8];

// A decimal integer, blanks around it allowed.
bool ParseInt(const std::string& s, std::int64_t& v);
// The table's order: size, then hash, then pest.
bool SignatureLess(const HashSignature& a, const HashSignature& b);
bool SameSignature(const HashSignature& a, const HashSignature& b);
// Pests by id, hashes in the table's order, and the distinct sizes.
void Normalize(Definitions& d);
// A table entry's key and pest.
SignatureTable::Key EntryKey(const char* e);
std::int32_t EntryPest(const char* e);

} // namespace kv::detail
