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

void StreamDecoder::Feed(BytesView read, const Sink& sink) {
  if (read.empty()) return;
  std::size_t rest = 0;
  if (held_.empty()) {
    rest = Scan(read, Horizon::kMore, sink);
    held_.assign(read.substr(rest));
  } else {
    held_.append(read);
    rest = Scan(held_, Horizon::kMore, sink);
    held_.erase(0, rest);
  }
  if (held_.empty()) {
    Reset();
  } else if (rest != 0) {
    // What a pause showed is of messages before the held ones; positions now
    // count from the new start.
    std::erase_if(shown_, [rest](const Shown& s) { return s.at < rest; });
    for (Shown& s : shown_) s.at -= rest;
  }
  if (held_.size() > held_limit_) {
    // Not waited on: handed on as it stands, and what follows of it is junk.
    Bytes held = std::move(held_);
    Reset();
    sink(held);
  }
}

void StreamDecoder::Pause(const Sink& sink) {
  const BytesView data = held_;
  for (std::size_t pos = 0; pos < data.size();) {
    const BytesView rest = data.substr(pos);
    const Step step =
        stream_grammar::StepAt(rest, Horizon::kPause, frame_check_, pos == 0 ? resume_ : stream_grammar::Resume{});
    if (step.verdict == Step::Verdict::kMessage) {
      Show(pos, rest.substr(0, step.end), step.kind, step.end, sink);
      pos += step.end;
    } else if (step.verdict == Step::Verdict::kSkip) {
      pos += step.end;
    } else if (step.verdict == Step::Verdict::kJunk) {
      pos = stream_grammar::NextSync(data, pos + 1);
    } else {
      if (step.verdict == Step::Verdict::kLast) Show(pos, rest, step.kind, step.mark, sink);
      break;
    }
  }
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
  shown_.clear();
  lack_ = Lack::kNothing;
}

std::size_t StreamDecoder::Scan(BytesView data, Horizon horizon, const Sink& sink) {
  const std::size_t n = data.size();
  std::size_t pos = 0;
  while (pos < n) {
    const BytesView rest = data.substr(pos);
    const Step step =
        stream_grammar::StepAt(rest, horizon, frame_check_, pos == 0 ? resume_ : stream_grammar::Resume{});
    switch (step.verdict) {
      case Step::Verdict::kMessage:
        HandOn(pos, rest.substr(0, step.end), step.kind, sink);
        pos += step.end;
        break;
      case Step::Verdict::kSkip:
        pos += step.end;
        break;
      case Step::Verdict::kJunk:
        pos = stream_grammar::NextSync(data, pos + 1);
        break;
      case Step::Verdict::kHold:
        resume_ = step.resume;
        lack_ = step.lack;
        return pos;
      case Step::Verdict::kLast:  // only at the stream's end
        HandOnAtEnd(pos, rest, step.kind, step.mark, sink);
        return n;
    }
  }
  return n;
}

StreamDecoder::Shown* StreamDecoder::ShownAt(std::size_t at) {
  if (shown_.empty()) return nullptr;
  std::erase_if(shown_, [at](const Shown& s) { return s.at < at; });
  return !shown_.empty() && shown_.front().at == at ? &shown_.front() : nullptr;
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

void StreamDecoder::HandOn(std::size_t at, BytesView message, Kind kind, const Sink& sink) {
  const Shown* shown = ShownAt(at);
  if (shown == nullptr) {
    sink(message);
  } else if (kind == Kind::kFrame) {
    // The rest of a text shown at a pause, as a frame of its own.
    if (shown->text_start != 0 && shown->text_end + 1 < message.size())
      sink(FrameWithTextFrom(message, shown->text_start, shown->text_end, message.size() - 1));
  } else if (kind == Kind::kUserList) {
    if (message != shown->list) sink(message);
  }
  // A call-up or a request was shown once, and stays so.
  if (shown != nullptr) shown_.erase(shown_.begin());
}

void StreamDecoder::HandOnAtEnd(std::size_t at, BytesView message, Kind kind, std::size_t mark, const Sink& sink) {
  if (kind != Kind::kFrame) {
    HandOn(at, message, kind, sink);
    return;
  }
  // What has come of the text, unless a pause showed it all already.
  if (mark == 0) return;
  const Shown* shown = ShownAt(at);
  const std::size_t from = shown != nullptr && shown->text_start != 0 ? shown->text_end : mark;
  if (from < message.size()) sink(FrameWithTextFrom(message, mark, from, message.size()));
}

void StreamDecoder::Show(std::size_t at, BytesView message, Kind kind, std::size_t mark, const Sink& sink) {
  if (kind == Kind::kJunk) return;
  auto it = std::find_if(shown_.begin(), shown_.end(), [at](const Shown& s) { return s.at >= at; });
  const bool known = it != shown_.end() && it->at == at;
  if (!known) {
    Shown fresh;
    fresh.at = at;
    it = shown_.insert(it, std::move(fresh));
  }
  Shown& shown = *it;
  switch (kind) {
    case Kind::kFrame: {
      if (mark == 0) break;  // nothing of its text yet
      const std::size_t from = shown.text_start != 0 ? shown.text_end : mark;
      if (from < message.size()) sink(FrameWithTextFrom(message, mark, from, message.size()));
      shown.text_start = mark;
      shown.text_end = message.size();
      return;
    }
    case Kind::kUserList: {
      // The whole nicks so far, closed; or the whole list when it may be.
      if (mark == 0) break;
      Bytes list(message.substr(0, mark));
      if (mark != message.size()) list.push_back(kUserListMark);
      if (list != shown.list) {
        shown.list = std::move(list);
        sink(shown.list);
      }
      return;
    }
    default:
      if (!known) sink(message);
      return;
  }
  if (!known) shown_.erase(it);
}

}  // namespace kestrovia
