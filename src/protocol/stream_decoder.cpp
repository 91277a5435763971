#include "protocol/stream_decoder.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "protocol/codec.h"

namespace kestrovia {
namespace {

constexpr std::array<bool, 256> MakeSyncTable() {
  std::array<bool, 256> table{};
  table[static_cast<unsigned char>(kFrameBar)] = true;
  table[static_cast<unsigned char>(kUserListMark)] = true;
  return table;
}
// The bytes that start a message wherever they stand.
constexpr std::array<bool, 256> kSync = MakeSyncTable();

enum class Match { kNo, kPartial, kFull };

// Whether `word` stands at `pos`; kPartial when the data ends inside it.
Match MatchWord(BytesView data, std::size_t pos, BytesView word) {
  const std::size_t available = std::min(word.size(), data.size() - pos);
  if (std::memcmp(data.data() + pos, word.data(), available) != 0) return Match::kNo;
  return available == word.size() ? Match::kFull : Match::kPartial;
}

std::size_t FindByte(BytesView data, std::size_t from, char byte) {
  if (from >= data.size()) return BytesView::npos;
  const void* hit = std::memchr(data.data() + from, byte, data.size() - from);
  return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - data.data()) : BytesView::npos;
}

std::size_t Relative(std::size_t at, std::size_t start) { return at > start ? at - start : 0; }

std::size_t NextSync(BytesView data, std::size_t from) {
  while (from < data.size() && !kSync[static_cast<unsigned char>(data[from])]) ++from;
  return from;
}

}  // namespace

bool StreamDecoder::IsChatFrame(BytesView frame) { return ParseChatFrame(frame).has_value(); }

void StreamDecoder::Feed(BytesView read, const Sink& sink) {
  if (read.empty()) return;
  // A frame cut by TCP goes on in the next read. When that read starts with
  // whole messages of its own, up to its end or up to a whole chat frame, the
  // frame ended with its read instead and is handed on as it stands (when
  // the frame check takes it): the rest of a text, then the closing bar and
  // the next message, never holds a whole frame, since a text holds no bar
  // and no message but a frame starts with one. The two readings are alike
  // only where a text goes on with a whole message right at the cut, as a
  // text "x CallUp:y" cut before the word and read alone; that frame then
  // loses its text.
  if (!held_.empty() && held_[0] == kFrameBar && StartsWithWholeMessages(read)) {
    if (frame_check_(held_)) sink(held_);
    held_.clear();
    resume_ = {};
  }
  Unfinished rest;
  if (held_.empty()) {
    rest = Scan(read, {}, notice_tail_, sink);
    held_.assign(read.substr(rest.start));
  } else {
    held_.append(read);
    rest = Scan(held_, resume_, false, sink);
    held_.erase(0, rest.start);
  }
  resume_ = rest.resume;
  notice_tail_ = rest.notice_tail;
  if (held_.size() > held_limit_) Flush(sink);
}

void StreamDecoder::Flush(const Sink& sink) {
  if (held_.empty()) return;
  Bytes message;
  message.swap(held_);
  const std::size_t notice_end = resume_.notice_end;
  resume_ = {};
  notice_tail_ = false;
  // A held notice ends where its read ended; what came after it is a piece
  // of "CallUp:" that no read would act on.
  sink(notice_end == 0 ? BytesView(message) : BytesView(message).substr(0, notice_end));
}

void StreamDecoder::Reset() {
  held_.clear();
  held_.shrink_to_fit();
  resume_ = {};
  notice_tail_ = false;
}

StreamDecoder::Unfinished StreamDecoder::Scan(BytesView data, const Resume& held, bool notice_tail, const Sink& sink) {
  const std::size_t n = data.size();
  std::size_t pos = 0;
  // A read that starts with bytes that start no message, after a notice that
  // its read ended, goes on with that notice's nick: those bytes are skipped
  // up to where the notice would have ended.
  if (notice_tail && StepAt(data, 0, {}).kind == Step::Kind::kJunk) {
    pos = FindNickEnd(data, 0, n).end;  // a word cut there is held as the start of a notice
    if (pos == n) return {n, {}, true};
  }
  while (pos < n) {
    const Step step = pos == 0 ? StepAt(data, 0, held) : StepAt(data, pos, {});
    switch (step.kind) {
      case Step::Kind::kMessage:
        sink(data.substr(pos, step.end - pos));
        if (step.end == n && data[pos] == kCallUpPrefix[0]) return {n, {}, true};
        pos = step.end;
        break;
      case Step::Kind::kSkip:
        pos = step.end;
        break;
      case Step::Kind::kJunk:
        pos = NextSync(data, pos + 1);
        break;
      case Step::Kind::kHold:
        return {pos,
                {Relative(step.searched, pos), Relative(step.notice_end, pos), Relative(step.pending_bar, pos)},
                false};
    }
  }
  return {n, {}, false};
}

StreamDecoder::Step StreamDecoder::StepAt(BytesView data, std::size_t pos, const Resume& held) const {
  const char c = data[pos];
  if (c == kFrameBar) return FrameStep(data, pos, held.searched);
  if (c == kUserListMark) return UserListStep(data, pos, held.searched, held.pending_bar);
  if (c == kCallUpPrefix[0]) return NoticeStep(data, pos, held.notice_end);
  if (c == kIdentificationWord[0]) return IdentificationStep(data, pos);
  return {Step::Kind::kJunk};
}

StreamDecoder::Step StreamDecoder::FrameStep(BytesView data, std::size_t pos, std::size_t searched) const {
  const std::size_t close = FindByte(data, std::max(pos + 1, searched), kFrameBar);
  if (close == BytesView::npos) return {Step::Kind::kHold, 0, data.size()};
  // "||" is no frame; its second bar opens the next one. A refused frame's
  // closing bar may open the next one too, so a bad frame never costs the next.
  if (close == pos + 1 || !frame_check_(data.substr(pos, close - pos + 1))) return {Step::Kind::kSkip, close};
  return {Step::Kind::kMessage, close + 1};
}

StreamDecoder::Step StreamDecoder::UserListStep(BytesView data, std::size_t pos, std::size_t searched,
                                                std::size_t pending_bar) const {
  const std::size_t n = data.size();
  const std::size_t from = std::max(pos + 1, searched);
  const std::size_t close = FindUserListClose(data, pos, from);
  const std::size_t limit = std::min(close, n);
  // A list from a server that passes "|" in nicks may hold one, and a list
  // cut short (a stray 0xF0) must not swallow the chat lines after it. The
  // two look alike: a bar ends the list only when a whole frame runs from it
  // and closes before the list does. Bars before `from` started no frame.
  // A held list may have left such a frame unfinished at `pending_bar`.
  std::size_t bar = pending_bar != 0 ? pending_bar : FindByte(data, from, kFrameBar);
  std::size_t next_from = pending_bar != 0 ? std::max(bar + 1, searched) : bar + 1;
  while (bar < limit) {
    const std::size_t next = FindByte(data, next_from, kFrameBar);
    if (next == BytesView::npos || next > close) {
      if (close == BytesView::npos) return {Step::Kind::kHold, 0, n, 0, bar};  // that frame may still close
      break;
    }
    if (frame_check_(data.substr(bar, next - bar + 1))) return {Step::Kind::kMessage, bar};
    bar = next;
    next_from = bar + 1;
  }
  if (close == BytesView::npos) return {Step::Kind::kHold, 0, n};
  return {Step::Kind::kMessage, close + 1};
}

StreamDecoder::NickEnd StreamDecoder::FindNickEnd(BytesView data, std::size_t from, std::size_t read_end) {
  std::size_t first_list_mark = BytesView::npos;
  bool word_cut = false;
  std::size_t end = from;
  for (; end < read_end; ++end) {
    const char b = data[end];
    if (b == kFrameBar) break;
    if (b == kUserListMark && first_list_mark == BytesView::npos) first_list_mark = end;
    if (b == kCallUpPrefix[0]) {
      const Match next = MatchWord(data, end, kCallUpPrefix);
      if (next == Match::kFull) break;
      // The data ends inside the word: the next notice, or the end of this nick.
      if (next == Match::kPartial) {
        word_cut = true;
        break;
      }
    }
  }
  // A nick may hold 0xF0 but never 0x80 (it would end the nick in a list),
  // so 0xF0 ends the nick only where a list of at least one nick opens and
  // closes in the same read: "CallUp:Mi\xF0" "a" is one nick, and so is
  // "\xF0\xF0" inside a nick, where an empty list would look the same. Of two
  // 0xF0 that could open a list, the first does; the bytes cannot tell which
  // was meant.
  for (std::size_t mark = first_list_mark; mark < end;) {
    const std::size_t close = FindUserListClose(data.substr(0, end), mark, mark + 1);
    if (close == BytesView::npos) break;
    if (close != mark + 1) return {mark, false};
    mark = close;
  }
  return {end, word_cut};
}

StreamDecoder::Step StreamDecoder::NoticeStep(BytesView data, std::size_t pos, std::size_t notice_end) {
  const Match m = MatchWord(data, pos, kCallUpPrefix);
  if (m == Match::kPartial) return {Step::Kind::kHold};
  if (m == Match::kNo) return {Step::Kind::kJunk};
  // The notice runs to the end of its read or to where another message
  // starts. A held notice's read ended at `notice_end`; the bytes after that
  // only tell whether a "CallUp:" cut by that end was one.
  const std::size_t read_end = pos == 0 && notice_end != 0 ? notice_end : data.size();
  const NickEnd nick = FindNickEnd(data, pos + kCallUpPrefix.size(), read_end);
  if (nick.word_cut) return {Step::Kind::kHold, 0, 0, read_end};
  return {Step::Kind::kMessage, nick.end};
}

StreamDecoder::Step StreamDecoder::IdentificationStep(BytesView data, std::size_t pos) {
  const Match m = MatchWord(data, pos, kIdentificationWord);
  if (m == Match::kPartial) return {Step::Kind::kHold};
  if (m == Match::kNo) return {Step::Kind::kJunk};
  // A request is the whole of its read. Followed by a byte that starts a
  // message wherever it stands, it is taken as a request merged with that
  // message; followed by other bytes ("identification\r\n") it is no
  // request, as in a read of its own. Followed by a word
  // ("identificationidentification") it is ambiguous: requests merged by TCP,
  // or one read that a single read would ignore. It is answered: a request
  // left unanswered leaves the client unidentified, and the server drops its
  // lines, while an answer too many only identifies it again.
  const std::size_t after = pos + kIdentificationWord.size();
  if (after == data.size() || kSync[static_cast<unsigned char>(data[after])]) return {Step::Kind::kMessage, after};
  Match next = MatchWord(data, after, kCallUpPrefix);
  if (next == Match::kNo) next = MatchWord(data, after, kIdentificationWord);
  if (next == Match::kPartial) return {Step::Kind::kHold};
  if (next == Match::kFull) return {Step::Kind::kMessage, after};
  return {Step::Kind::kJunk};
}

bool StreamDecoder::StartsWithWholeMessages(BytesView read) const {
  for (std::size_t pos = 0; pos < read.size();) {
    const Step step = StepAt(read, pos, {});
    if (step.kind != Step::Kind::kMessage) return false;
    if (read[pos] == kFrameBar) return true;
    pos = step.end;
  }
  return true;
}

}  // namespace kestrovia
