#pragma once
// What a claimed nick becomes before anybody else sees it. A nick travels
// raw inside user lists, chat frames and call-up notices, so a byte or word
// that those messages treat specially would let one client forge messages
// at everybody else's end; and a nick that shows as nothing, or like
// somebody else's, would let it pass for the server or for that user. Pure
// functions; no state, no I/O.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include "protocol/bytes.h"

namespace kestrovia::server {

// The nick as it is shown: control bytes, '$', '|' and the list's nick end
// become '?'; a no-break space is a space; soft hyphens and the bytes the
// code page leaves undefined (they print as nothing) go; spaces are trimmed
// and runs of them made one; then it is cut to `max_bytes`, a list mark at
// its start becomes '?', and so does the colon of any "CallUp:" inside (a
// receiver would cut a second call-up notice there).
Bytes VisibleForm(BytesView nick, std::size_t max_bytes);

// Two visible forms that look alike have the same key: Windows-1250 letters
// folded to lower case.
Bytes LookalikeKey(BytesView visible);

// "identification" in any case and spacing: as a knocker's nick it would
// read as the identification request after "CallUp:".
bool IsReservedNick(BytesView visible);

// The nick the server gives a claim that shows as nothing.
inline constexpr std::string_view kNamelessNick = "host";

struct NickChoice {
  enum class Why { kAsClaimed, kNotUsable, kTaken };
  Bytes shown;    // what everybody sees
  Bytes claimed;  // the claim's visible form without numbering, for the notice
  // kTaken: the claim looks like somebody else's nick; kNotUsable: it had
  // to be changed (or is reserved, or shows as nothing).
  Why why = Why::kAsClaimed;
};

// The nick for a claim, given which lookalike keys other users hold: the
// visible form, without any numbering " (N)" at its end (in any spacing, and
// with any number of parentheses around N: all look like the server's own);
// a claim that shows as nothing gets kNamelessNick; one that is reserved,
// or looks like a nick somebody else holds, is numbered "nick (2)",
// "nick (3)", ... within `max_bytes`.
NickChoice ChooseNick(BytesView claimed, std::size_t max_bytes, const std::function<bool(BytesView key)>& taken);

// How the server speaks to one client: a chat frame with an empty nick in
// grey, which every client shows as an ordinary line. No client can send
// one: no nick is empty.
inline constexpr std::int32_t kServerColor = 0x808080;
Bytes ServerLine(BytesView text);

// The line that tells a client which nick the others see when it is not the
// one it claimed.
Bytes NickChangedNotice(const NickChoice& choice);

}  // namespace kestrovia::server
