#pragma once

#include <array>

// The EFF long word list (7776 words from "abacus" to "zoom", four with an inner hyphen), compiled
// in from a source cmake/EffWordList.cmake generates.
namespace EffWordList {

inline constexpr int Count = 7776;
extern const std::array<const char *, Count> Words;

} // namespace EffWordList
