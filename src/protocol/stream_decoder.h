#pragma once
// Cuts the byte stream of one connection into messages. TCP keeps no write
// boundaries: one read may hold several messages or part of one. Each message
// cut here is handed on as if it had been a read of its own, so the rules for
// a single read apply to it unchanged.
//
// Where a message starts: at the start of the stream, right after the
// message before it, and at the start of a read when nothing is held. Bytes
// there that start no message are junk, skipped up to the next "|" or 0xF0,
// the only bytes that start a message wherever they stand; a word inside junk
// ("xidentification") is part of the junk. The one exception is the rest of
// a notice's nick that a read end cut off: it ends as the notice would have.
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
  // next read tells which. A held frame whose next read starts with whole
  // messages of its own is handed on as it stands before them.
  void Feed(BytesView read, const Sink& sink);

  // Hands on the held bytes, if any, as one read of their own (for a
  // connection that closed or a message that stopped arriving).
  void Flush(const Sink& sink);

  void Reset();
  bool Holding() const { return !held_.empty(); }
  std::size_t HeldSize() const { return held_.size(); }

 private:
  // Where the search of a held message resumes; positions count from its
  // start, 0 is none.
  struct Resume {
    std::size_t searched = 0;     // bytes before it were searched and decided nothing
    std::size_t notice_end = 0;   // a held notice whose read ended inside a possible "CallUp:": that end
    std::size_t pending_bar = 0;  // a held list: the bar of a frame inside it that may still close
  };
  // What the bytes at one position are.
  struct Step {
    enum class Kind {
      kMessage,  // a message runs to `end`
      kSkip,     // no message here; go on at `end`, where one may start
      kJunk,     // no message here; go on at the next "|" or 0xF0 after it
      kHold,     // unfinished: wait for the next read
    };
    Kind kind;
    std::size_t end = 0;
    // kHold: as in Resume, but counted from the start of the data.
    std::size_t searched = 0;
    std::size_t notice_end = 0;
    std::size_t pending_bar = 0;
  };
  struct Unfinished {
    std::size_t start;  // where the unfinished tail starts in the data
    Resume resume;      // counted from `start`
    bool notice_tail;   // the data ended with a notice's nick
  };
  struct NickEnd {
    std::size_t end;  // where a notice's nick ends
    bool word_cut;    // at a "CallUp:" that the data ends inside
  };

  // Emits what is complete in `data`; returns the unfinished tail. `held`
  // applies to a held message at the start of `data`.
  Unfinished Scan(BytesView data, const Resume& held, bool notice_tail, const Sink& sink);
  // The message at `pos`, one step per kind.
  Step StepAt(BytesView data, std::size_t pos, const Resume& held) const;
  Step FrameStep(BytesView data, std::size_t pos, std::size_t searched) const;
  Step UserListStep(BytesView data, std::size_t pos, std::size_t searched, std::size_t pending_bar) const;
  static Step NoticeStep(BytesView data, std::size_t pos, std::size_t notice_end);
  // A nick from `from` runs to `read_end`, a "|", a list that closes in the
  // read, or the next "CallUp:".
  static NickEnd FindNickEnd(BytesView data, std::size_t from, std::size_t read_end);
  static Step IdentificationStep(BytesView data, std::size_t pos);
  // Whether `read` is whole messages up to its end or up to a whole chat frame.
  bool StartsWithWholeMessages(BytesView read) const;

  Bytes held_;
  Resume resume_;
  // The last read ended with a notice's nick, which the next may go on with.
  bool notice_tail_ = false;
  std::size_t held_limit_;
  FrameCheck frame_check_;
};

}  // namespace kestrovia
