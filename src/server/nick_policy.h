#pragma once
// What a claimed nick becomes before anybody else sees it. A nick travels
// raw inside user lists, chat frames and call-up notices, so a byte or word
// that those messages treat specially would let one client forge messages
// at everybody else's end. Pure functions; no state, no I/O.
#include <cstddef>
#include <cstdint>
#include <functional>

#include "protocol/bytes.h"

namespace kestrovia::server {

// Cut to `max_bytes`; the list delimiters, control bytes, '$' and '|' become
// '?', and so does the colon of any "CallUp:" inside (a receiver would cut a
// second call-up notice there, seeming to come from whoever follows).
Bytes CleanNick(BytesView claimed, std::size_t max_bytes);

// "identification" as a knocker's nick reads as the identification request
// after "CallUp:", so nobody may be called that.
bool IsReservedNick(BytesView nick);

// `clean` when nobody else has it and it is not reserved, else the first
// free "nick (2)", "nick (3)", ... within `max_bytes`.
Bytes UniqueNick(BytesView clean, std::size_t max_bytes, const std::function<bool(BytesView)>& taken);

// How the server speaks to one client: a chat frame with an empty nick in
// grey, which every client shows as an ordinary line.
inline constexpr std::int32_t kServerColor = 0x808080;

// The line that tells a client which nick the others see when it is not the
// one it claimed.
Bytes NickChangedNotice(BytesView claimed, BytesView shown, bool was_taken);

}  // namespace kestrovia::server
