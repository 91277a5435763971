#include "protocol/stream_decoder.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "protocol/codec.h"

namespace kestrovia {
namespace {

constexpr std::array<bool, 256> MakeStartTable() {
  std::array<bool, 256> table{};
  table[static_cast<unsigned char>(kFrameBar)] = true;
  table[static_cast<unsigned char>(kUserListMark)] = true;
  table[static_cast<unsigned char>(kCallUpPrefix[0])] = true;
  table[static_cast<unsigned char>(kIdentificationWord[0])] = true;
  return table;
}
constexpr std::array<bool, 256> kMayStart = MakeStartTable();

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

// Whether another message starts at `pos` (used to end a notice or an
// identification request that is followed by more bytes).
Match StartsMessage(BytesView data, std::size_t pos) {
  const char c = data[pos];
  if (c == kFrameBar || c == kUserListMark) return Match::kFull;
  const Match call_up = MatchWord(data, pos, kCallUpPrefix);
  if (call_up != Match::kNo) return call_up;
  return MatchWord(data, pos, kIdentificationWord);
}

}  // namespace

bool StreamDecoder::IsChatFrame(BytesView frame) { return ParseChatFrame(frame).has_value(); }

void StreamDecoder::Feed(BytesView read, const Sink& sink) {
  if (read.empty()) return;
  Unfinished rest;
  if (held_.empty()) {
    rest = Scan(read, 0, 0, sink);
    held_.assign(read.substr(rest.start));
  } else {
    held_.append(read);
    rest = Scan(held_, held_searched_, held_notice_end_, sink);
    held_.erase(0, rest.start);
  }
  held_searched_ = held_.size();
  held_notice_end_ = rest.notice_end;
  if (held_.size() > held_limit_) Flush(sink);
}

void StreamDecoder::Flush(const Sink& sink) {
  if (held_.empty()) return;
  Bytes message;
  message.swap(held_);
  const std::size_t notice_end = held_notice_end_;
  held_searched_ = 0;
  held_notice_end_ = 0;
  // A held notice ends where its read ended; what came after it is a piece
  // of "CallUp:" that no read would act on.
  sink(notice_end == 0 ? BytesView(message) : BytesView(message).substr(0, notice_end));
}

void StreamDecoder::Reset() {
  held_.clear();
  held_.shrink_to_fit();
  held_searched_ = 0;
  held_notice_end_ = 0;
}

StreamDecoder::Unfinished StreamDecoder::Scan(BytesView data, std::size_t search_from, std::size_t notice_end,
                                              const Sink& sink) {
  const std::size_t n = data.size();
  std::size_t pos = 0;
  while (pos < n) {
    while (pos < n && !kMayStart[static_cast<unsigned char>(data[pos])]) ++pos;
    if (pos == n) break;
    // Only the first message of a held tail was searched before.
    const std::size_t from = std::max(pos + 1, pos == 0 ? search_from : 0);

    const char c = data[pos];
    if (c == kFrameBar) {
      const std::size_t close = FindByte(data, from, kFrameBar);
      if (close == BytesView::npos) return {pos, 0};
      if (close == pos + 1) {  // "||" is no frame; its second bar opens the next one
        ++pos;
        continue;
      }
      const BytesView frame = data.substr(pos, close - pos + 1);
      if (frame_check_(frame)) {
        sink(frame);
        pos = close + 1;
      } else {
        pos = close;  // malformed: its closing bar may open the next frame
      }
      continue;
    }

    if (c == kUserListMark) {
      // A nick cannot hold "|" (the frame format cannot carry it), so a bar
      // inside an unclosed list means the list was cut short.
      std::size_t end = std::min(FindByte(data, from, kUserListMark), n);
      end = std::min(FindByte(data.substr(0, end), from, kFrameBar), end);
      if (end == n) return {pos, 0};
      if (data[end] == kUserListMark) {
        sink(data.substr(pos, end - pos + 1));
        pos = end + 1;
      } else {
        sink(data.substr(pos, end - pos));
        pos = end;
      }
      continue;
    }

    if (c == kCallUpPrefix[0]) {
      const Match m = MatchWord(data, pos, kCallUpPrefix);
      if (m == Match::kPartial) return {pos, 0};
      if (m == Match::kNo) {
        ++pos;
        continue;
      }
      // The notice runs to the end of its read or to where another message
      // starts. A held notice's read ended at `notice_end`; the bytes after
      // that only tell whether a "CallUp:" cut by that end was one.
      const std::size_t read_end = pos == 0 && notice_end != 0 ? notice_end : n;
      std::size_t end = pos + kCallUpPrefix.size();
      for (; end < read_end; ++end) {
        const char b = data[end];
        if (b == kFrameBar || b == kUserListMark) break;
        if (b == kCallUpPrefix[0]) {
          const Match next = MatchWord(data, end, kCallUpPrefix);
          if (next == Match::kFull) break;
          // The data ends inside the word: the next notice, or the end of this nick.
          if (next == Match::kPartial) return {pos, read_end - pos};
        }
      }
      sink(data.substr(pos, end - pos));
      pos = end;
      continue;
    }

    // c is the first letter of "identification"
    const Match m = MatchWord(data, pos, kIdentificationWord);
    if (m == Match::kPartial) return {pos, 0};
    if (m == Match::kNo) {
      ++pos;
      continue;
    }
    const std::size_t after = pos + kIdentificationWord.size();
    const Match next = after == n ? Match::kFull : StartsMessage(data, after);
    if (next == Match::kPartial) return {pos, 0};
    if (next == Match::kFull) {
      sink(data.substr(pos, kIdentificationWord.size()));
      pos = after;
    } else {
      ++pos;  // followed by other bytes: not a request
    }
  }
  return {n, 0};
}

}  // namespace kestrovia
