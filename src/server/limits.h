#pragma once
// Every bound the server keeps: those in Limits, with defaults that a LAN
// chat of a few thousand users never reaches, can each be changed on the
// command line (zero means "no limit" where a field says so); the fixed
// ones follow them. Constants that only tune the write path (how writes are
// gathered, chunked and spaced) are named where they work:
// flush_scheduler.cpp, write_pool.cpp, output_queue.cpp, session.cpp; so is
// the one-second tick of chat_server.cpp.
#include <chrono>
#include <cstddef>
#include <vector>

#include "server/cidr.h"

namespace kestrovia::server {

struct Limits {
  // Connections held at once; 0: the descriptor limit less a reserve, so
  // that the server can always accept a newcomer and refuse it.
  std::size_t max_clients = 0;
  // Connections from one address at once (0: no limit): enough for a
  // terminal server or a NAT of a hundred users.
  std::size_t max_clients_per_address = 128;
  // Connections that have not identified yet: in total, from one address,
  // from one IPv4 /24 and from one IPv6 /64 (0: no limit). A newcomer
  // beyond one of them takes the place of the oldest unidentified
  // connection within that bound, so that no crowd of silent connections
  // can keep it out.
  std::size_t max_unidentified = 1024;
  std::size_t max_unidentified_per_address = 8;
  std::size_t max_unidentified_per_24 = 64;
  std::size_t max_unidentified_per_64 = 64;
  // New connections one address may open: a burst, then this many a second
  // (0: no limit).
  std::size_t connects_per_second_per_address = 5;
  std::size_t connect_burst_per_address = 20;
  // Ranges whose addresses skip the caps per address and per prefix (a
  // terminal server, a NAT); and, when any are given, the only ranges that
  // may connect at all.
  std::vector<Cidr> trusted;
  std::vector<Cidr> allowed;
  // Seconds a connection may stay without identifying.
  std::size_t registration_timeout_s = 30;

  // Chat lines, call-ups and renames one client may send: a burst, then this
  // many a second (0: no limit). A client over its budget is not read from until
  // it has budget again; TCP holds it back.
  std::size_t lines_per_second = 10;
  std::size_t line_burst = 20;
  // Chat lines relayed to everybody, for the whole room: a burst, then this
  // many a second (0: no limit). Over it, the senders who sent the most in
  // the last seconds wait first (room_budget.h).
  std::size_t room_lines_per_second = 20;
  std::size_t room_line_burst = 40;
  // One knock per sender and target in this many milliseconds; more are
  // dropped.
  std::size_t call_up_interval_ms = 2000;
  // Longest chat frame taken from an identified client; a longer one is
  // dropped. Before identification only 1 KiB is held.
  std::size_t max_line_bytes = 16 * 1024;

  // Output waiting for one client, counted in real bytes; a client over it is
  // dropped. All queues together stay within the budget: the largest queue
  // goes first.
  std::size_t max_queue_bytes = 1024 * 1024;
  std::size_t output_budget_bytes = 64 * 1024 * 1024;
  // The kernel's buffers per client (it doubles the values asked for).
  std::size_t send_buffer_bytes = 32 * 1024;
  std::size_t receive_buffer_bytes = 32 * 1024;

  // Nick length in bytes, and how often a client may rename itself.
  std::size_t max_nick_bytes = 32;
  std::size_t rename_interval_ms = 2000;
  // Shortest time between two user lists sent to everybody, and the bytes a
  // second that lists to everybody may take (they go to every user, so
  // their cost grows with the square of the users; a LAN link is shared
  // with everything else).
  std::size_t user_list_interval_ms = 250;
  std::size_t user_list_bytes_per_second = 1024 * 1024;
  // A peer that stops answering (no FIN, no RST) is dropped after this many
  // seconds (TCP keepalive and user timeout).
  std::size_t dead_peer_timeout_s = 120;

  // Threads that write a turn's output side by side (0: one per processor,
  // at most four).
  std::size_t write_threads = 0;
};

// The fixed bounds, the same for every server.

// The prefixes whose unidentified connections are capped together.
inline constexpr unsigned kIpv4PrefixBits = 24;
inline constexpr unsigned kIpv6PrefixBits = 64;
// How long a sender's lines are remembered for the room's fair share: a
// line counts for about this long.
inline constexpr auto kRoomMemory = std::chrono::seconds(10);
// A line the room held back is offered again after this long at the
// soonest (later when the sender's own pace says so).
inline constexpr auto kRoomRetry = std::chrono::milliseconds(20);

// Bytes held of an unfinished message before a client has identified: an
// identification frame with the longest nick fits with room to spare.
inline constexpr std::size_t kUnidentifiedHeldBytes = 1024;
// Bytes a connection may send in all before it identifies. A chat program
// sends one short frame when asked; whoever sends this much without one is
// flooding, and reading it would only spend the loop on it.
inline constexpr std::size_t kUnidentifiedReadBytes = 16 * 1024;
// Work for one client in one turn of the event loop: bytes read from its
// socket (before identification only kUnidentifiedHeldBytes) and messages
// handled. A client that sends a flood of tiny frames gets its share of the
// loop, not all of it.
inline constexpr std::size_t kReadBytesPerTurn = 8 * 1024;
inline constexpr std::size_t kMessagesPerTurn = 64;
// Knocks remembered per sender, for the pace per target.
inline constexpr std::size_t kCallUpsRemembered = 16;
// Knocks one target receives in a call-up interval from all senders
// together: a crowd of senders, each knocking once, would otherwise ring
// one user's bell without end.
inline constexpr std::size_t kCallUpsPerTarget = 3;
// Descriptors kept free of clients by the default --max-clients: the
// listening socket, the event loop's own, standard streams, and one to
// accept a newcomer and refuse it.
inline constexpr std::size_t kReservedDescriptors = 64;
// Out of descriptors or memory, a pending connection stays queued in the
// kernel and is taken again after this long; accepting again at once would
// only spin.
inline constexpr auto kAcceptRetryDelay = std::chrono::milliseconds(100);
// Log lines a host can cause at will come at most once in this time; lines
// a crowd can cause (connections accepted, closed to make room) at most this
// many a second, the rest only counted.
inline constexpr auto kThrottledLogInterval = std::chrono::seconds(1);
inline constexpr std::size_t kConnectsLoggedPerSecond = 100;
inline constexpr std::size_t kMadeRoomLoggedPerSecond = 20;
// Identifications, renames and disconnections: a churn of connections
// causes them as fast as connects.
inline constexpr std::size_t kSessionLinesLoggedPerSecond = 100;
// A chat line costs one token of its sender's line budget, and one more per
// this many bytes, so that long lines are paced by their bytes as well
// (every line is copied to every user).
inline constexpr std::size_t kLineCostBytes = 512;
// How far below empty the room's budget lets its lightest sender go, in
// lines, at least: with a small burst, senders of different weights would
// otherwise fall within one line of each other and wait alike.
inline constexpr double kRoomLeastDepth = 10;
// Bytes of a nick written into one log line ("..." marks the cut).
inline constexpr std::size_t kPrintableBytes = 64;

}  // namespace kestrovia::server
