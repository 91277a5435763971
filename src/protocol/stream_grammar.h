#pragma once
// Where the message at the front of a byte stream ends, decided from the
// bytes alone. Every rule is prefix-stable: it answers "more" when the bytes
// at hand cannot tell, and once it has answered otherwise, more bytes never
// change the answer. A stream therefore decodes the same however TCP cuts it.
//
// What a server writes, message after message with nothing between them:
//   chat frame  "|" colour "$" nick "$" text "|": no bar inside, and its
//               colour converts (the frame check)
//   user list   0xF0, each nick followed by 0x80, then 0xF0. A nick holds no
//               0x80 and no bar, and may hold 0xF0 anywhere ("đuro")
//   call-up     "CallUp:" nick; it runs to where the next message starts
//   request     "identification"
//
// A message starts at the start of the stream, where the one before it ended,
// and at the start of a read when nothing is held. A message start is a bar,
// 0xF0, "CallUp:" or a request; what starts no message is junk, skipped up to
// the next bar or 0xF0. Where the bytes allow two readings:
//   - 0xF0 where a list's nick would start closes the list when a message
//     starts right after it or the stream ends there; otherwise it is the
//     first letter of the nick.
//   - "identification" is a request when a message starts right after it or
//     the stream ends there (a run of requests counts as one start, up to 16
//     of them); "identification\r\n" is none, as in a read of its own.
//   - a call-up's nick ends at the first bar or "CallUp:" (a request is a
//     word of the nick, as in a read of its own, unless it came right after
//     a pause that showed the nick); at an empty list
//     ("\xF0\xF0" then a message start); or, when a 0x80 follows one of its
//     0xF0s (a nick holds none), at the 0xF0 that opened that list: the one
//     before which the nick stands among the list's nicks (the knocker is
//     present), else the last. "CallUp:identification" is one message, a
//     call-up that is also the request (as a read of its own is).
//   - a bar whose first bytes cannot begin a frame (a colour field that
//     cannot convert, "|CallUp:...") was a stray one: a message may start
//     right after it. A whole span that fails the frame check was a frame
//     of its own when a message starts right after it; otherwise its
//     closing bar opens the next frame.
#include <cstddef>

#include "protocol/bytes.h"

namespace kestrovia::stream_grammar {

// How far the bytes at hand reach.
enum class Horizon {
  kMore,   // more may follow
  kPause,  // the stream went quiet: decide as if it ended, but what runs to
           // the end may still go on, and a word cut by the end ("CallU")
           // may still become one
  kEnd,    // the stream ended
};

// What a message that has not ended yet lacks.
enum class Lack {
  kNothing,  // nothing a pause could show (a word, or a frame before its text)
  kEnd,      // whole if the stream stops here (a call-up, a request, a list
             // whose closing 0xF0 may still turn out to start a nick)
  kRest,     // its remaining bytes (a frame's text, a list's nicks)
};

enum class Kind { kFrame, kUserList, kCallUp, kRequest, kJunk };

// Where a held message's search resumes: positions from the message's start,
// before which the search decided nothing. Zero searches from the start.
struct Resume {
  std::size_t at = 0;             // a frame's bar search; a call-up's next position
  std::size_t searched = 0;       // a list: its search for a closing 0xF0
  bool whole_nick = false;        // a list: a 0x80 has come
  std::size_t first_mark = 0;     // a call-up: the first 0xF0 in its nick that may open a list
  std::size_t marks_from = 0;     // a call-up: where such a 0xF0 may stand (a pause showed the nick before)
  std::size_t list_searched = 0;  // a call-up: `searched` of the list that such a 0xF0 opened
};

struct Step {
  enum class Verdict {
    kMessage,  // a message runs to `end`
    kSkip,     // no message; go on at `end`, where one starts
    kJunk,     // no message; go on at the next bar or 0xF0 after the start
    kHold,     // undecided: wait for more bytes (resume, lack)
    kLast,     // runs to the end of the bytes (only when the horizon is not kMore)
  };
  Verdict verdict = Verdict::kJunk;
  Kind kind = Kind::kJunk;
  std::size_t end = 0;
  Lack lack = Lack::kNothing;
  Resume resume;
  // kLast and a held frame: a frame's text starts here (0 before it does);
  // a list's whole nicks end here (0 before the first).
  std::size_t mark = 0;
};

// Which "|...|" spans are frames to hand on.
struct FrameRules {
  // A whole span, both bars included.
  bool (*check)(BytesView frame);
  // Whether a span that starts with these bytes (its opening bar, the
  // closing one not come yet) may still pass `check`; one that cannot is no
  // frame, and its bar was a stray one.
  bool (*may_start)(BytesView start);
};

// The message at the front of `data`. `resume` continues the search of a
// message held from earlier calls; it must come from this function with a
// shorter `data` (same front) and the horizon kMore.
Step StepAt(BytesView data, Horizon horizon, const FrameRules& frames, const Resume& resume = {});

// Where the next bar or 0xF0 at or after `from` stands; data.size() if none.
std::size_t NextSync(BytesView data, std::size_t from);

}  // namespace kestrovia::stream_grammar
