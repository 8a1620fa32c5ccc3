/*
 * Turns a command into the keys it names, and a key into its slot. ShapeOf sorts the command by
 * its name and argument count, and KeysOf reads the arguments by that shape. KeySlot works on one
 * key at a time and keeps no state; its checksum table is built at compile time.
 */
#include "redis/slots.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>

namespace ubff::redis {
namespace {

// CRC16-CCITT (XMODEM: polynomial 0x1021, initial 0), the cluster's key hash.
constexpr std::array<uint16_t, 256> MakeCrcTable() {
  std::array<uint16_t, 256> table{};
  for (int i = 0; i < 256; ++i) {
    // The index starts in the top byte and is shifted out bit by bit: for 1, 0x0100 reaches 0x8000
    // after seven shifts, and the eighth leaves 0x1021.
    auto crc = static_cast<uint16_t>(i << 8);
    for (int bit = 0; bit < 8; ++bit) {
      crc = static_cast<uint16_t>((crc & 0x8000) != 0 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    table[static_cast<size_t>(i)] = crc;
  }
  return table;
}

constexpr auto kCrcTable = MakeCrcTable();

uint16_t Crc16(std::string_view data) {
  uint16_t crc = 0;
  for (const char c : data) {
    crc = static_cast<uint16_t>((crc << 8) ^ kCrcTable[((crc >> 8) ^ static_cast<uint8_t>(c)) & 0xff]);
  }
  return crc;
}

}  // namespace

bool NameIs(std::string_view name, std::string_view upper) {
  return std::ranges::equal(name, upper, [](char a, char b) {
    return std::toupper(static_cast<unsigned char>(a)) == b;
  });
}

uint16_t KeySlot(std::string_view key) {
  if (const auto open = key.find('{'); open != std::string_view::npos) {
    // "{user1}.a" hashes "user1" and "foo{{bar}}" hashes "{bar", while "{}x" has an empty tag and
    // is hashed whole.
    if (const auto close = key.find('}', open + 1); close != std::string_view::npos && close > open + 1) {
      key = key.substr(open + 1, close - open - 1);
    }
  }
  // The mask equals a modulo only because kSlotCount is a power of two.
  return Crc16(key) & (kSlotCount - 1);
}

KeyShape ShapeOf(std::span<const std::string_view> argv) {
  if (argv.size() < 2) return KeyShape::kNone;
  const std::string_view name = argv[0];
  for (const std::string_view keyless : {"PING", "CLUSTER", "INFO", "ASKING", "SCRIPT", "ECHO", "TIME", "COMMAND"}) {
    if (NameIs(name, keyless)) return KeyShape::kNone;
  }
  for (const std::string_view counted : {"EVAL", "EVALSHA", "EVAL_RO", "EVALSHA_RO", "FCALL", "FCALL_RO"}) {
    if (NameIs(name, counted)) return KeyShape::kCounted;
  }
  for (const std::string_view all : {"DEL", "UNLINK", "EXISTS", "TOUCH"}) {
    if (NameIs(name, all)) return KeyShape::kAll;
  }
  // A name in none of the lists is taken to have its key first; the size check above guarantees
  // that argv[1] exists.
  return KeyShape::kFirst;
}

std::vector<std::string_view> KeysOf(std::span<const std::string_view> argv) {
  switch (ShapeOf(argv)) {
    case KeyShape::kNone:
      return {};
    case KeyShape::kFirst:
      return {argv[1]};
    case KeyShape::kAll:
      return {argv.begin() + 1, argv.end()};
    case KeyShape::kCounted: {
      if (argv.size() < 3) return {};
      size_t count = 0;
      const auto text = argv[2];
      const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), count);
      // The whole text must be a number, and the count must fit the arguments left. EVAL, script,
      // "2", a, b, x has three left and gives a and b; "2x", "-1" or "4" there gives none. The
      // size check above keeps the subtraction from wrapping.
      if (ec != std::errc() || end != text.data() + text.size() || count > argv.size() - 3) return {};
      return {argv.begin() + 3, argv.begin() + 3 + static_cast<std::ptrdiff_t>(count)};
    }
  }
  return {};
}

}  // namespace ubff::redis
