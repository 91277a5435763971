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

#include "protocol/bytes.h"
#include "protocol/stream_grammar.h"

namespace kestrovia {

class StreamDecoder {
 public:
  using Sink = std::function<void(BytesView message)>;
  // Which "|...|" spans are frames to hand on. A refused span is skipped,
  // and its closing bar may open the next frame.
  using FrameRules = stream_grammar::FrameRules;
  using Lack = stream_grammar::Lack;

  // What a client receives: a frame whose colour field converts.
  static bool IsChatFrame(BytesView frame);
  static bool ChatFrameMayStart(BytesView start);
  static constexpr FrameRules kChatFrames{&IsChatFrame, &ChatFrameMayStart};

  // A chat line typed in the window is at most 32 KiB and a user list of
  // 100,000 nicks of 32 bytes fits in 4 MiB; more held bytes than this are
  // not waited on.
  static constexpr std::size_t kDefaultHeldLimit = std::size_t{4} << 20;

  explicit StreamDecoder(std::size_t held_limit = kDefaultHeldLimit, const FrameRules& frames = kChatFrames)
      : held_limit_(held_limit), frames_(frames) {}

  // One read. Every message that it completes goes to `sink` in order; what
  // is not decided yet is held. When the held bytes would exceed the limit,
  // the message they hold is handed on as it stands (a list with its whole
  // nicks; a call-up is dropped) and the rest of it, when it comes, is
  // dropped.
  void Feed(BytesView read, const Sink& sink);

  // The stream went quiet. What is held is decided as if the stream had
  // ended there, and handed on; only what runs to the end of the bytes and
  // may still go on is shown and kept: a frame's text so far (as a frame
  // with a closing bar; its rest follows later as a frame of its own with
  // the same colour and nick), a user list (shown again when it changed), a
  // call-up or the request (shown once). What a pause showed of a call-up's
  // nick stays its nick: a 0xF0 there no longer opens a list. A word cut by
  // the end waits silently.
  void Pause(const Sink& sink);

  // The stream ended (the connection closed): everything held is handed on
  // as it stands, an unfinished frame with what it has of its text.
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

  // What a pause showed of the held message.
  struct Shown {
    std::size_t text_start = 0;  // a frame: where its text starts (0: nothing shown)
    std::size_t text_end = 0;    // a frame: where the text shown ends
    Bytes list;                  // a user list: the list last shown
    bool once = false;           // a call-up or the request: shown
    bool Any() const { return text_start != 0 || !list.empty() || once; }
  };

  // Hands on what `data` decides up to `horizon` and returns where the held
  // tail starts (data.size() when nothing is held). `data` starts with the
  // held bytes, if any. At a pause, the message that runs to the end is
  // shown and held.
  std::size_t Scan(BytesView data, Horizon horizon, const Sink& sink);
  // A message that ended; at the front, less what a pause showed of it.
  void HandOn(BytesView message, Kind kind, bool front, const Sink& sink);
  // The held message as the stream's end leaves it.
  void HandOnAtEnd(BytesView message, Kind kind, std::size_t mark, bool front, const Sink& sink);
  // The held message as a pause shows it.
  void Show(BytesView message, Kind kind, std::size_t mark, bool front, const Sink& sink);
  // More held than the limit: hands on what it holds, keeps only what
  // finding its end needs, and drops the message when it ends.
  void CutShort(const Sink& sink);

  Bytes held_;
  stream_grammar::Resume resume_;
  Shown shown_;
  bool dropping_ = false;  // the held message was cut short: drop it when it ends
  Lack lack_ = Lack::kNothing;
  std::size_t held_limit_;
  FrameRules frames_;
};

}  // namespace kestrovia
