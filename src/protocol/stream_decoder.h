#pragma once
// Cuts the byte stream of one connection into messages. TCP keeps no write
// boundaries: one read may hold several messages or part of one. Each message
// cut here is handed on as if it had been a read of its own, so the rules for
// a single read apply to it unchanged.
#include <cstddef>
#include <functional>

#include "protocol/bytes.h"

namespace kestrovia {

class StreamDecoder {
 public:
  using Sink = std::function<void(BytesView message)>;
  // Decides whether a "|...|" span is a frame to hand on. A refused span is
  // skipped, and its closing bar may open the next frame.
  using FrameCheck = bool (*)(BytesView frame);

  // What a client receives: a frame whose colour field converts.
  static bool IsChatFrame(BytesView frame);

  // A chat line typed in the window is at most 32 KiB and a user list of
  // 100,000 nicks fits in 1 MiB; more held bytes than this are not waited on.
  static constexpr std::size_t kDefaultHeldLimit = std::size_t{1} << 20;

  explicit StreamDecoder(std::size_t held_limit = kDefaultHeldLimit, FrameCheck frame_check = &IsChatFrame)
      : held_limit_(held_limit), frame_check_(frame_check) {}

  // One read. Every whole message in it (together with what was held) goes
  // to `sink` in order. An unfinished message at the end is held; when the
  // held bytes would exceed the limit they are handed on as they are instead.
  // A call-up notice ends with its read, but when that read ends with the
  // start of what may be the next notice's "CallUp:" it is held until the
  // next read tells which.
  void Feed(BytesView read, const Sink& sink);

  // Hands on the held bytes, if any, as one read of their own (for a
  // connection that closed or a message that stopped arriving).
  void Flush(const Sink& sink);

  void Reset();
  bool Holding() const { return !held_.empty(); }
  std::size_t HeldSize() const { return held_.size(); }

 private:
  struct Unfinished {
    std::size_t start;        // where the unfinished tail starts in the data
    std::size_t notice_end;   // see held_notice_end_, counted from `start`
  };
  // Emits what is complete in `data`; returns the unfinished tail.
  Unfinished Scan(BytesView data, std::size_t search_from, std::size_t notice_end, const Sink& sink);

  Bytes held_;
  // Bytes of the held message already searched for its closing byte.
  std::size_t held_searched_ = 0;
  // When held_ starts with a call-up notice whose read ended inside a
  // possible "CallUp:": where that read ended; 0 otherwise.
  std::size_t held_notice_end_ = 0;
  std::size_t held_limit_;
  FrameCheck frame_check_;
};

}  // namespace kestrovia
