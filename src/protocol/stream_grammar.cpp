#include "protocol/stream_grammar.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "protocol/codec.h"

namespace kestrovia::stream_grammar {
namespace {

enum class Answer {
  kNo,
  kYes,
  kMore,       // the bytes at hand cannot tell
  kIfStopped,  // yes, if the stream stops where the bytes end (horizon kPause)
};

constexpr std::size_t kNone = BytesView::npos;

std::size_t FindByte(BytesView data, std::size_t from, char byte) {
  if (from >= data.size()) return kNone;
  const void* hit = std::memchr(data.data() + from, byte, data.size() - from);
  return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - data.data()) : kNone;
}

enum class Match { kNo, kCut, kFull };

// Whether `word` stands at `at`; kCut when the bytes end inside it.
Match MatchWord(BytesView data, std::size_t at, BytesView word) {
  const std::size_t available = std::min(word.size(), data.size() - at);
  if (std::memcmp(data.data() + at, word.data(), available) != 0) return Match::kNo;
  return available == word.size() ? Match::kFull : Match::kCut;
}

// Whether `word` stands at `at`, asked to end the message before it. A word
// cut by the end of the bytes may still be one until the stream has ended;
// at a pause it counts only where `cut_counts` (after a request, whose
// answer should not wait for the rest of what follows it).
Answer WordStarts(BytesView data, std::size_t at, BytesView word, Horizon horizon, bool cut_counts = false) {
  switch (MatchWord(data, at, word)) {
    case Match::kFull:
      return Answer::kYes;
    case Match::kCut:
      if (horizon == Horizon::kMore) return Answer::kMore;
      return horizon == Horizon::kPause && cut_counts ? Answer::kYes : Answer::kNo;
    case Match::kNo:
      break;
  }
  return Answer::kNo;
}

// How many requests in a row a request's look ahead reads through before it
// takes the next one for a message start unseen: enough for any run a server
// sends, few enough that a flood of requests costs little more than reading.
constexpr int kRequestsLookedThrough = 16;

// Whether a message starts right after a request's word: a bar, 0xF0, the
// start of "CallUp:", or a further request (itself followed by one; after
// kRequestsLookedThrough of them, the start of the word is enough).
Answer StartsAfterRequest(BytesView data, std::size_t at, Horizon horizon) {
  for (int requests = 0;; ++requests) {
    const char c = data[at];
    if (c == kFrameBar || c == kUserListMark) return Answer::kYes;
    if (c == kCallUpPrefix[0]) return WordStarts(data, at, kCallUpPrefix, horizon, true);
    if (c != kIdentificationWord[0]) return Answer::kNo;
    if (requests == kRequestsLookedThrough || MatchWord(data, at, kIdentificationWord) != Match::kFull) {
      return WordStarts(data, at, kIdentificationWord, horizon, true);
    }
    at += kIdentificationWord.size();
    if (at == data.size()) return horizon == Horizon::kMore ? Answer::kMore : Answer::kYes;
  }
}

// Whether a request stands at `at`. kIfStopped: the word ends the bytes at
// a pause. A cut word is kMore until the stream has ended or paused.
Answer RequestAt(BytesView data, std::size_t at, Horizon horizon) {
  switch (MatchWord(data, at, kIdentificationWord)) {
    case Match::kNo:
      return Answer::kNo;
    case Match::kCut:
      return horizon == Horizon::kMore ? Answer::kMore : Answer::kNo;
    case Match::kFull:
      break;
  }
  const std::size_t after = at + kIdentificationWord.size();
  if (after == data.size()) {
    if (horizon == Horizon::kMore) return Answer::kMore;
    return horizon == Horizon::kPause ? Answer::kIfStopped : Answer::kYes;
  }
  return StartsAfterRequest(data, after, horizon);
}

// Whether a message starts at `at`, asked to end the message before it.
Answer StartsAt(BytesView data, std::size_t at, Horizon horizon) {
  if (at == data.size()) return horizon == Horizon::kMore ? Answer::kMore : Answer::kYes;
  const char c = data[at];
  if (c == kFrameBar || c == kUserListMark) return Answer::kYes;
  if (c == kCallUpPrefix[0]) return WordStarts(data, at, kCallUpPrefix, horizon);
  if (c == kIdentificationWord[0]) {
    const Answer request = RequestAt(data, at, horizon);
    return request == Answer::kIfStopped ? Answer::kYes : request;
  }
  return Answer::kNo;
}

// The 0xF0 at `at`, where a list's nick would start: whether it closes the list.
Answer ListClosesAt(BytesView data, std::size_t at, Horizon horizon) {
  const std::size_t after = at + 1;
  if (after == data.size() && horizon == Horizon::kPause) return Answer::kIfStopped;
  return StartsAt(data, after, horizon);
}

struct ListScan {
  enum class How {
    kClosed,           // by the 0xF0 before `end`
    kClosedIfStopped,  // by the last byte, if the stream stops there
    kCutShort,         // a bar at `end` comes before the close
    kHold,             // undecided: 0xF0s from `searched` on are to be looked at
    kOpen,             // the bytes end before it closes (horizon not kMore)
  };
  How how;
  std::size_t end = 0;
  std::size_t searched = 0;
};

// The list opened by the 0xF0 at `open`. Only a 0xF0 where a nick starts
// (right after the opening one or after a 0x80, which ends every nick) may
// close it, so the scan looks at 0xF0s alone; `searched` resumes a held scan
// (an absolute position; zero to start after the opening 0xF0).
ListScan ScanList(BytesView data, std::size_t open, Horizon horizon, std::size_t searched) {
  const std::size_t n = data.size();
  std::size_t from = std::max(open + 1, searched);
  // A nick holds no bar, so the first bar ends the list at the latest.
  const std::size_t bar = FindByte(data, from, kFrameBar);
  const BytesView before_bar = data.substr(0, bar == kNone ? n : bar);
  for (;;) {
    const std::size_t mark = FindByte(before_bar, from, kUserListMark);
    if (mark == kNone) {
      if (bar != kNone) return {ListScan::How::kCutShort, bar};
      if (horizon == Horizon::kMore) return {ListScan::How::kHold, 0, n};
      return {ListScan::How::kOpen, n};
    }
    if (mark == open + 1 || data[mark - 1] == kNickEnd) {
      switch (ListClosesAt(data, mark, horizon)) {
        case Answer::kYes:
          return {ListScan::How::kClosed, mark + 1};
        case Answer::kIfStopped:
          return {ListScan::How::kClosedIfStopped, n};
        case Answer::kMore:
          return {ListScan::How::kHold, 0, mark};
        case Answer::kNo:
          break;  // the first letter of a nick
      }
    }
    from = mark + 1;
  }
}

// Where the last whole nick of a list ends: after its 0x80; 0 before the first.
std::size_t WholeNicksEnd(BytesView list) {
  const std::size_t last = list.rfind(kNickEnd);
  return last == kNone ? 0 : last + 1;
}

Step Hold(Kind kind, Lack lack, const Resume& resume, std::size_t mark = 0) {
  Step step;
  step.verdict = Step::Verdict::kHold;
  step.kind = kind;
  step.lack = lack;
  step.resume = resume;
  step.mark = mark;
  return step;
}

Step Ends(Step::Verdict verdict, Kind kind, std::size_t end, std::size_t mark = 0) {
  Step step;
  step.verdict = verdict;
  step.kind = kind;
  step.end = end;
  step.mark = mark;
  return step;
}

Step Junk() { return Ends(Step::Verdict::kJunk, Kind::kJunk, 0); }

// Where the text of an unfinished frame starts, when its colour converts and
// its nick is whole; 0 otherwise. Only the frame's first bytes are looked at:
// a nick longer than that shows when its frame closes.
std::size_t FrameTextStart(BytesView data) {
  constexpr std::size_t kLookedAt = 1024;
  const BytesView head = data.substr(0, std::min(data.size(), kLookedAt));
  const std::size_t color_end = FindByte(head, 1, kFieldSeparator);
  if (color_end == kNone || !ParseColor(head.substr(1, color_end - 1))) return 0;
  const std::size_t nick_end = FindByte(head, color_end + 1, kFieldSeparator);
  return nick_end == kNone ? 0 : nick_end + 1;
}

Step FrameStep(BytesView data, Horizon horizon, const FrameRules& frames, const Resume& resume) {
  const std::size_t close = FindByte(data, std::max<std::size_t>(1, resume.at), kFrameBar);
  // A stray bar, known from the frame's first bytes; only a short start is
  // looked at (a colour field is a few bytes), so that a long held one costs
  // nothing more per read.
  constexpr std::size_t kStartLookedAt = 64;
  const BytesView start = data.substr(0, std::min({close == kNone ? data.size() : close, data.size(), kStartLookedAt}));
  if (start.size() > 1 && !frames.may_start(start)) return Ends(Step::Verdict::kSkip, Kind::kFrame, 1);
  if (close == kNone) {
    const std::size_t text = FrameTextStart(data);
    if (horizon == Horizon::kMore) {
      Resume next;
      next.at = data.size();
      // A pause shows a text that has begun; before that it has nothing to show.
      const Lack lack = text != 0 && text < data.size() ? Lack::kRest : Lack::kNothing;
      return Hold(Kind::kFrame, lack, next, text);
    }
    return Ends(Step::Verdict::kLast, Kind::kFrame, data.size(), text);
  }
  // "||" is no frame; its second bar opens the next one.
  if (close == 1) return Ends(Step::Verdict::kSkip, Kind::kFrame, close);
  if (frames.check(data.substr(0, close + 1))) return Ends(Step::Verdict::kMessage, Kind::kFrame, close + 1);
  // A refused frame: when a message starts right after it, it was a frame
  // of its own; otherwise its closing bar may open the next frame, so a bad
  // frame never costs the next message. At a pause that waits for more.
  const Answer after = StartsAt(data, close + 1, horizon == Horizon::kPause ? Horizon::kMore : horizon);
  if (after == Answer::kYes) return Ends(Step::Verdict::kSkip, Kind::kFrame, close + 1);
  if (after == Answer::kMore) {
    Resume next;
    next.at = close;
    return Hold(Kind::kFrame, Lack::kNothing, next);
  }
  return Ends(Step::Verdict::kSkip, Kind::kFrame, close);
}

Step UserListStep(BytesView data, Horizon horizon, const Resume& resume) {
  const ListScan list = ScanList(data, 0, horizon, resume.searched);
  switch (list.how) {
    case ListScan::How::kClosed:
    case ListScan::How::kCutShort:
      return Ends(Step::Verdict::kMessage, Kind::kUserList, list.end);
    case ListScan::How::kClosedIfStopped:
      return Ends(Step::Verdict::kLast, Kind::kUserList, data.size(), data.size());
    case ListScan::How::kOpen:
      return Ends(Step::Verdict::kLast, Kind::kUserList, data.size(), WholeNicksEnd(data));
    case ListScan::How::kHold:
      break;
  }
  Resume next;
  next.searched = list.searched;
  // Whether a whole nick has come, looked for in the new bytes only.
  next.whole_nick = resume.whole_nick || FindByte(data, std::max<std::size_t>(1, resume.searched), kNickEnd) != kNone;
  // Held at a 0xF0 that may close it: whole unless a nick follows.
  const bool at_close = list.searched < data.size();
  const Lack lack = at_close ? Lack::kEnd : next.whole_nick ? Lack::kRest : Lack::kNothing;
  return Hold(Kind::kUserList, lack, next);
}

// A call-up's nick held 0xF0s (`marks`) before the 0x80 at `nick_end`: one
// of them opened the list whose first nick ends there. The one before
// which the nick stands among the list's nicks is it, since the knocker is
// present; failing that, the last, since a nick holds "đ" inside as often
// as a list's first nick does, and a server that sends a nick starting
// with 0xF0 in a list is rare. The list's nicks are sorted by length, and
// each mark gives a knocker of a length of its own, so every nick is
// compared once at most: a crafted call-up costs linear time.
std::size_t ListOpener(BytesView data, std::size_t nick, const std::vector<std::size_t>& marks, std::size_t nick_end,
                       std::size_t list_end) {
  std::vector<BytesView> others;
  for (std::size_t at = nick_end + 1; at < list_end;) {
    const std::size_t end = FindByte(data.substr(0, list_end), at, kNickEnd);
    if (end == kNone) break;
    others.push_back(data.substr(at, end - at));
    at = end + 1;
  }
  const auto shorter = [](BytesView a, BytesView b) { return a.size() < b.size(); };
  std::sort(others.begin(), others.end(), shorter);
  for (const std::size_t mark : marks) {
    const BytesView knocker = data.substr(nick, mark - nick);
    if (knocker.size() == nick_end - mark - 1 && knocker == data.substr(mark + 1, knocker.size())) return mark;
    const auto [first, last] = std::equal_range(others.begin(), others.end(), knocker, shorter);
    if (std::find(first, last, knocker) != last) return mark;
  }
  return marks.back();
}

// Where the next bar or "CallUp:" stands at or after `from`; kNone when the
// bytes end first (or inside the word).
std::size_t NextHardEnd(BytesView data, std::size_t from) {
  const std::size_t bar = FindByte(data, from, kFrameBar);
  const std::size_t word = data.find(kCallUpPrefix, from);
  return std::min(bar, word);
}

Step CallUpStep(BytesView data, Horizon horizon, const Resume& resume) {
  switch (MatchWord(data, 0, kCallUpPrefix)) {
    case Match::kNo:
      return Junk();
    case Match::kCut:
      if (horizon == Horizon::kEnd) return Junk();
      return Hold(Kind::kCallUp, Lack::kNothing, {});
    case Match::kFull:
      break;
  }
  const std::size_t n = data.size();
  const std::size_t nick = kCallUpPrefix.size();
  // The first 0xF0 of the nick so far: a list may have opened there or at
  // a later one, which a 0x80 tells (a nick holds none).
  std::size_t first_mark = resume.first_mark;
  const auto hold = [&](std::size_t at, std::size_t list_searched = 0) {
    Resume next;
    next.at = at;
    next.first_mark = first_mark;
    next.marks_from = resume.marks_from;
    next.list_searched = list_searched;
    return Hold(Kind::kCallUp, Lack::kEnd, next);
  };
  const auto ends = [](std::size_t at) { return Ends(Step::Verdict::kMessage, Kind::kCallUp, at); };
  // The next bar or "CallUp:" after the nick's first 0x80 ends the nick, so
  // it is the same for every later 0x80: looked for once. A list that cannot
  // close before it cannot when opened at a later 0xF0 either (its nicks
  // start where the earlier one's do), so one failed scan answers for all.
  std::size_t hard = kNone;
  bool hard_known = false;
  bool no_list_before_hard = false;
  for (std::size_t at = std::max(nick, resume.at); at < n; ++at) {
    const char c = data[at];
    if (c == kFrameBar) return ends(at);
    if (c == kCallUpPrefix[0]) {
      const Answer word = WordStarts(data, at, kCallUpPrefix, horizon);
      if (word == Answer::kYes) return ends(at);
      if (word == Answer::kMore) return hold(at);
    } else if (c == kIdentificationWord[0] && at == resume.marks_from) {
      // Right where a pause showed the nick up to, a request is one: what
      // came after a quiet spell and starts a message is a message.
      const Answer request = StartsAt(data, at, horizon);
      if (request == Answer::kMore) return hold(at);
      if (request == Answer::kYes) return ends(at);
    } else if (c == kNickEnd) {
      if (first_mark == 0) continue;  // a byte of the nick
      // The lists that may have opened at the nick's 0xF0s all go on alike
      // from here: where the first one ends, each does. It must end before
      // the next bar or "CallUp:", which would end the nick otherwise.
      const bool resuming = at == resume.at && resume.list_searched != 0;
      const std::size_t searched = resuming ? resume.list_searched : 0;
      if (!hard_known) {
        hard = NextHardEnd(data, std::max(at, searched >= 6 ? searched - 6 : 0));
        hard_known = hard != kNone;
      }
      if (no_list_before_hard) {
        first_mark = 0;
        continue;
      }
      const ListScan list = hard == kNone ? ScanList(data, first_mark, horizon, searched)
                                          : ScanList(data.substr(0, hard), first_mark, Horizon::kEnd, searched);
      if (list.how == ListScan::How::kHold) return hold(at, list.searched);
      if (list.how == ListScan::How::kCutShort || (hard != kNone && list.how == ListScan::How::kOpen)) {
        no_list_before_hard = true;
        first_mark = 0;  // no list: the nick goes on
        continue;
      }
      std::vector<std::size_t> marks;
      for (std::size_t mark = first_mark; mark < at; ++mark) {
        if (data[mark] == kUserListMark) marks.push_back(mark);
      }
      const std::size_t list_end = list.how == ListScan::How::kClosed ? list.end - 1 : n;
      return ends(ListOpener(data, nick, marks, at, list_end));
    } else if (c == kUserListMark) {
      if (at < resume.marks_from) continue;
      if (first_mark == 0) first_mark = at;
      // "\xF0\xF0" may be an empty list.
      if (at + 1 == n) {
        if (horizon == Horizon::kMore) return hold(at);
        continue;
      }
      if (data[at + 1] != kUserListMark) continue;
      const Answer closes = ListClosesAt(data, at + 1, horizon);
      if (closes == Answer::kYes || closes == Answer::kIfStopped) return ends(at);
      if (closes == Answer::kMore) return hold(at);
    }
  }
  if (horizon == Horizon::kMore) return hold(n);
  return Ends(Step::Verdict::kLast, Kind::kCallUp, n);
}

Step RequestStep(BytesView data, Horizon horizon) {
  if (horizon != Horizon::kEnd && MatchWord(data, 0, kIdentificationWord) == Match::kCut) {
    return Hold(Kind::kRequest, Lack::kNothing, {});
  }
  switch (RequestAt(data, 0, horizon)) {
    case Answer::kYes:
      return Ends(Step::Verdict::kMessage, Kind::kRequest, kIdentificationWord.size());
    case Answer::kIfStopped:
      return Ends(Step::Verdict::kLast, Kind::kRequest, data.size());
    case Answer::kMore:
      return Hold(Kind::kRequest, Lack::kEnd, {});
    case Answer::kNo:
      break;
  }
  return Junk();
}

constexpr std::array<bool, 256> MakeSyncTable() {
  std::array<bool, 256> table{};
  table[static_cast<unsigned char>(kFrameBar)] = true;
  table[static_cast<unsigned char>(kUserListMark)] = true;
  return table;
}
constexpr std::array<bool, 256> kSync = MakeSyncTable();

}  // namespace

Step StepAt(BytesView data, Horizon horizon, const FrameRules& frames, const Resume& resume) {
  const char c = data[0];
  if (c == kFrameBar) return FrameStep(data, horizon, frames, resume);
  if (c == kUserListMark) return UserListStep(data, horizon, resume);
  if (c == kCallUpPrefix[0]) return CallUpStep(data, horizon, resume);
  if (c == kIdentificationWord[0]) return RequestStep(data, horizon);
  return Junk();
}

std::size_t NextSync(BytesView data, std::size_t from) {
  while (from < data.size() && !kSync[static_cast<unsigned char>(data[from])]) ++from;
  return from;
}

}  // namespace kestrovia::stream_grammar
