// Where a cluster keeps a key: the hash slot of a key (hash tags honoured) and the keys a
// command names.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace ubff::redis {

inline constexpr int kSlotCount = 16384;

// The slot of `key`: CRC16 of the key, or of its hash tag (the text between the first "{" and the
// next "}", when not empty), modulo 16384.
uint16_t KeySlot(std::string_view key);

// Whether a command's name is `upper` (written in capitals), in any letter case.
bool NameIs(std::string_view name, std::string_view upper);

// How a command names its keys.
enum class KeyShape {
  kNone,     // no key (PING, CLUSTER ...): any node answers
  kFirst,    // argv[1]
  kAll,      // every argument a key, each answering a count (DEL, UNLINK, EXISTS, TOUCH)
  kCounted,  // EVAL, EVALSHA: argv[2] keys from argv[3]
};

KeyShape ShapeOf(std::span<const std::string_view> argv);

// The keys of a command, as its shape says (a malformed key count gives none).
std::vector<std::string_view> KeysOf(std::span<const std::string_view> argv);

}  // namespace ubff::redis
