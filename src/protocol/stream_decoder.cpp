#include "protocol/stream_decoder.h"

#include <algorithm>

#include "protocol/codec.h"

namespace kestrovia {

using stream_grammar::Step;

bool StreamDecoder::IsChatFrame(BytesView frame) {
  // What makes a frame a chat line is only that its colour field converts.
  const std::size_t field_end = frame.find(kFieldSeparator, 1);
  return ParseColor(field_end == BytesView::npos ? BytesView{} : frame.substr(1, field_end - 1)).has_value();
}

bool StreamDecoder::ChatFrameMayStart(BytesView start) {
  const std::size_t field_end = start.find(kFieldSeparator, 1);
  if (field_end == BytesView::npos) return ColorFieldMayConvert(start.substr(1));
  return ParseColor(start.substr(1, field_end - 1)).has_value();
}

void StreamDecoder::Feed(BytesView read, const Sink& sink) {
  if (read.empty()) return;
  if (held_.empty()) {
    held_.assign(read.substr(Scan(read, Horizon::kMore, sink)));
  } else {
    held_.append(read);
    held_.erase(0, Scan(held_, Horizon::kMore, sink));
  }
  if (held_.empty()) Reset();
  if (held_.size() > held_limit_) CutShort(sink);
}

void StreamDecoder::Pause(const Sink& sink) {
  if (held_.empty()) return;
  held_.erase(0, Scan(held_, Horizon::kPause, sink));
  if (held_.empty()) Reset();
  lack_ = Lack::kNothing;  // until more bytes come, a pause shows nothing new
}

void StreamDecoder::Flush(const Sink& sink) {
  if (held_.empty()) return;
  Scan(held_, Horizon::kEnd, sink);
  Reset();
}

void StreamDecoder::Reset() {
  held_.clear();
  if (held_.capacity() > held_limit_) held_.shrink_to_fit();
  resume_ = {};
  shown_ = {};
  lack_ = Lack::kNothing;
  dropping_ = false;
}

std::size_t StreamDecoder::Scan(BytesView data, Horizon horizon, const Sink& sink) {
  const std::size_t n = data.size();
  std::size_t pos = 0;
  while (pos < n) {
    const bool front = pos == 0;
    const BytesView rest = data.substr(pos);
    const Step step = stream_grammar::StepAt(rest, horizon, frames_, front ? resume_ : stream_grammar::Resume{});
    if (front && step.verdict != Step::Verdict::kHold && step.verdict != Step::Verdict::kLast) {
      // The held message ends here, or is none: what a pause showed of it
      // and where its search stood are spent.
      resume_ = {};
    }
    switch (step.verdict) {
      case Step::Verdict::kMessage:
        HandOn(rest.substr(0, step.end), step.kind, front, sink);
        pos += step.end;
        break;
      case Step::Verdict::kSkip:
        pos += step.end;
        break;
      case Step::Verdict::kJunk:
        pos = stream_grammar::NextSync(data, pos + 1);
        break;
      case Step::Verdict::kHold:
        if (horizon == Horizon::kMore) {
          resume_ = step.resume;
          lack_ = step.lack;
        } else if (!front) {
          resume_ = {};
        }
        return pos;
      case Step::Verdict::kLast:
        if (horizon == Horizon::kEnd) {
          HandOnAtEnd(rest, step.kind, step.mark, front, sink);
          return n;
        }
        if (!front) resume_ = {};
        Show(rest, step.kind, step.mark, front, sink);
        return pos;
    }
    if (front) {
      shown_ = {};
      dropping_ = false;
    }
  }
  return n;
}

namespace {

// A frame of the same colour and nick with the text from `from` on.
Bytes FrameWithTextFrom(BytesView frame, std::size_t text_start, std::size_t from, std::size_t text_end) {
  Bytes out(frame.substr(0, text_start));
  out.append(frame.substr(from, text_end - from));
  out.push_back(kFrameBar);
  return out;
}

}  // namespace

void StreamDecoder::HandOn(BytesView message, Kind kind, bool front, const Sink& sink) {
  if (front && dropping_) return;
  if (!front || !shown_.Any()) {
    sink(message);
  } else if (kind == Kind::kFrame) {
    // The rest of a text shown at a pause, as a frame of its own.
    if (shown_.text_start != 0 && shown_.text_end + 1 < message.size())
      sink(FrameWithTextFrom(message, shown_.text_start, shown_.text_end, message.size() - 1));
  } else if (kind == Kind::kUserList) {
    if (message != shown_.list) sink(message);
  } else if (!shown_.once) {
    sink(message);
  }
}

void StreamDecoder::HandOnAtEnd(BytesView message, Kind kind, std::size_t mark, bool front, const Sink& sink) {
  if (kind != Kind::kFrame) {
    HandOn(message, kind, front, sink);
    return;
  }
  if (front && dropping_) return;
  if (mark == 0) {
    // Before its text: as a read of its own, when its colour converts.
    if (frames_.check(message)) sink(message);
    return;
  }
  // What has come of the text, unless a pause showed it all already.
  const std::size_t from = front && shown_.text_start != 0 ? shown_.text_end : mark;
  if (from < message.size() || !(front && shown_.Any())) sink(FrameWithTextFrom(message, mark, from, message.size()));
}

void StreamDecoder::Show(BytesView message, Kind kind, std::size_t mark, bool front, const Sink& sink) {
  if (!front) shown_ = {};
  if (dropping_ && front) return;
  switch (kind) {
    case Kind::kFrame: {
      const std::size_t from = shown_.text_start != 0 ? shown_.text_end : mark;
      if (mark == 0 || from == message.size()) return;  // no text yet, or none new
      sink(FrameWithTextFrom(message, mark, from, message.size()));
      shown_.text_start = mark;
      shown_.text_end = message.size();
      return;
    }
    case Kind::kUserList: {
      // The whole nicks so far, closed; or the whole list when it may be.
      if (mark == 0) return;
      Bytes list(message.substr(0, mark));
      if (mark != message.size()) list.push_back(kUserListMark);
      if (list == shown_.list) return;
      shown_.list = std::move(list);
      sink(shown_.list);
      return;
    }
    case Kind::kCallUp:
      if (shown_.once) return;
      shown_.once = true;
      sink(message);
      // What came of the nick stays the nick: no 0xF0 in it opens a list now.
      resume_.first_mark = 0;
      resume_.marks_from = message.size();
      return;
    case Kind::kRequest:
      if (shown_.once) return;
      shown_.once = true;
      sink(message);
      return;
    default:
      return;
  }
}

void StreamDecoder::CutShort(const Sink& sink) {
  const char kind = held_[0];
  const std::size_t last_nick_end = held_.rfind(kNickEnd);
  // A frame as it stands, a list with its whole nicks; a call-up's nick that
  // long is no nick, and is dropped.
  if (!dropping_ && !shown_.Any()) {
    if (kind == kUserListMark) {
      if (last_nick_end != Bytes::npos) sink(held_.substr(0, last_nick_end + 1) + kUserListMark);
    } else if (kind == kFrameBar) {
      sink(held_);
    }
  }
  // What finding the end needs, and no more: a frame runs to its bar, and
  // is refused there, so that its bar opens the next frame unless a message
  // follows it (a frame that never closed); a list's close stands where a
  // nick starts, so the nick after the last 0x80 is kept when short; a
  // call-up's nick runs to the next message, so its last bytes are kept (a
  // word may be cut there).
  constexpr std::size_t kKept = 32;
  Bytes rest;
  if (kind == kFrameBar) {
    rest = "|x";
  } else if (kind == kUserListMark) {
    const std::size_t tail = last_nick_end == Bytes::npos ? held_.size() : held_.size() - last_nick_end - 1;
    rest = Bytes(1, kUserListMark);
    if (last_nick_end != Bytes::npos && tail <= kKept) {
      rest.push_back(kNickEnd);
      rest.append(held_, last_nick_end + 1);
    } else {
      rest.push_back('x');
    }
  } else if (held_.starts_with(kCallUpPrefix)) {
    rest = Bytes(kCallUpPrefix) + 'x';
    rest.append(held_, held_.size() - std::min(kKept, held_.size() - kCallUpPrefix.size()));
  }
  Reset();
  held_ = std::move(rest);
  dropping_ = !held_.empty();
}

}  // namespace kestrovia
