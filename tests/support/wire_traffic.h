#pragma once
// What a chat server writes, made up from a source of bytes: chat frames,
// user lists, call-ups and requests, with texts and nicks in Czech, Slovak,
// Polish, Hungarian and Croatian (Windows-1250), and 0xF0 ("đ") and 0x80
// ("€") wherever a message may hold them: at the start, inside and at the
// end of texts and nicks. The same bytes always give the same traffic, so a
// fuzzer's input or a seed reproduces it.
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "protocol/bytes.h"

namespace kestrovia::testing {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual std::uint8_t Next() = 0;
  // A number in [0, n), n > 0.
  std::size_t Below(std::size_t n);
  bool OneIn(std::size_t n) { return Below(n) == 0; }
};

// A fuzzer's input; zeros once it is used up.
class InputBytes final : public ByteSource {
 public:
  explicit InputBytes(BytesView input) : input_(input) {}
  std::uint8_t Next() override { return at_ < input_.size() ? static_cast<std::uint8_t>(input_[at_++]) : 0; }
  bool Exhausted() const { return at_ >= input_.size(); }

 private:
  BytesView input_;
  std::size_t at_ = 0;
};

class RandomBytes final : public ByteSource {
 public:
  explicit RandomBytes(std::uint64_t seed) : engine_(seed) {}
  std::uint8_t Next() override { return static_cast<std::uint8_t>(engine_()); }

 private:
  std::mt19937_64 engine_;
};

struct TrafficOptions {
  // Leave out what the stream's rules can only settle by a tie-break, so
  // that the messages decoded are exactly the messages made: no list nick
  // that starts with two 0xF0, no 0xF0 or 0x80 in a call-up's nick, no 0xF0
  // in the first nick of a list right after a call-up, no request right
  // after a call-up (it reads as a word of the nick).
  bool unambiguous = false;
  std::size_t max_list_nicks = 1000;
  // Longest text of a chat frame.
  std::size_t max_text_bytes = 600;
};

// `count` messages, each the bytes a server writes for it.
std::vector<Bytes> MakeTraffic(ByteSource& source, std::size_t count, const TrafficOptions& options = {});

Bytes Join(const std::vector<Bytes>& parts);

}  // namespace kestrovia::testing
