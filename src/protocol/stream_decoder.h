#pragma once
// Cuts the byte stream of one connection into messages. TCP keeps no write
// boundaries: one read may hold several messages or part of one. Each message
// cut here is handed on as if it had been a read of its own, so the rules for
// a single read apply to it unchanged.
//
// What a server writes decodes the same however TCP cuts it: where a message
// ends is decided from the bytes alone (protocol/stream_grammar.h), and what
// the bytes at hand cannot decide yet is held. Recovery from a broken sender
// (junk, a frame that never closes) comes second and never changes that.
#include <cstddef>
#include <functional>
#include <vector>

#include "protocol/bytes.h"
#include "protocol/stream_grammar.h"

namespace kestrovia {

class StreamDecoder {
 public:
  using Sink = std::function<void(BytesView message)>;
  // Decides whether a "|...|" span is a frame to hand on. A refused span is
  // skipped, and its closing bar may open the next frame.
  using FrameCheck = stream_grammar::FrameCheck;
  using Lack = stream_grammar::Lack;

  // What a client receives: a frame whose colour field converts.
  static bool IsChatFrame(BytesView frame);

  // A chat line typed in the window is at most 32 KiB and a user list of
  // 100,000 nicks fits in 1 MiB; more held bytes than this are not waited on.
  static constexpr std::size_t kDefaultHeldLimit = std::size_t{1} << 20;

  explicit StreamDecoder(std::size_t held_limit = kDefaultHeldLimit, FrameCheck frame_check = &IsChatFrame)
      : held_limit_(held_limit), frame_check_(frame_check) {}

  // One read. Every message that it completes goes to `sink` in order; what
  // is not decided yet is held. When the held bytes would exceed the limit,
  // they are handed on as they stand instead.
  void Feed(BytesView read, const Sink& sink);

  // The stream went quiet. What is held is shown as far as it can be: a
  // call-up, a request or a user list as if the stream had ended there, a
  // frame's text so far (as a frame with a closing bar). It stays held, and
  // what later bytes add to it is handed on then: the rest of a text as a
  // frame of its own with the same colour and nick, a list again when it
  // changed. Nothing is handed on twice.
  void Pause(const Sink& sink);

  // The stream ended (the connection closed): everything held is handed on,
  // an unfinished list as it stands, an unfinished frame with what it has of
  // its text.
  void Flush(const Sink& sink);

  void Reset();

  // What the held message lacks, so that the caller knows how long to wait
  // before a pause: nothing (after a pause, or when a pause would show
  // nothing), its end, or its rest.
  Lack Lacks() const { return lack_; }
  bool Holding() const { return !held_.empty(); }
  std::size_t HeldSize() const { return held_.size(); }

 private:
  using Horizon = stream_grammar::Horizon;
  using Kind = stream_grammar::Kind;

  // What a pause showed of one message among the held bytes.
  struct Shown {
    std::size_t at = 0;          // where the message starts in the held bytes
    std::size_t text_start = 0;  // a frame: where its text starts
    std::size_t text_end = 0;    // a frame: where the text shown ends
    Bytes list;                  // a user list: the list last shown
  };

  // Hands on what `data` completes, the stream's end included when
  // `horizon` is kEnd; returns where the held tail starts (data.size() when
  // nothing is held). `data` starts with the held bytes, if any.
  std::size_t Scan(BytesView data, Horizon horizon, const Sink& sink);
  // A message that ended at `at`, less what a pause showed of it.
  void HandOn(std::size_t at, BytesView message, Kind kind, const Sink& sink);
  // The held message at `at`, run to the end of the stream.
  void HandOnAtEnd(std::size_t at, BytesView message, Kind kind, std::size_t mark, const Sink& sink);
  // A message at `at` as a pause shows it.
  void Show(std::size_t at, BytesView message, Kind kind, std::size_t mark, const Sink& sink);
  // What a pause showed of the message at `at`, or nullptr; forgets what it
  // showed of messages before it.
  Shown* ShownAt(std::size_t at);

  Bytes held_;
  stream_grammar::Resume resume_;
  std::vector<Shown> shown_;  // by position
  Lack lack_ = Lack::kNothing;
  std::size_t held_limit_;
  FrameCheck frame_check_;
};

}  // namespace kestrovia
