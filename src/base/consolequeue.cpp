// The bounded queue of console texts and its count of dropped lines.
#include "base/consolequeue.hpp"

#include <string_view>
#include <utility>

namespace console {

// Keeps a backlog's byte total, drop count and running piece count in step while texts enter
// singly and leave all at once. A refused line is only counted; the next accepted line or the next
// emptying turns that count into a note. Nothing here locks, so threads sharing a backlog must
// serialize their calls.
bool fits(const Backlog& backlog, std::size_t size, std::size_t capacity) {
  return backlog.pieces.empty() || backlog.bytes + size <= capacity;
}

bool queueOrDrop(Backlog& backlog, Piece piece, std::size_t capacity) {
  if (!fits(backlog, piece.text.size(), capacity)) {
    ++backlog.dropped;
    return false;
  }
  if (backlog.dropped != 0) {
    // The note skips the capacity check, so bytes may end above capacity by its length.
    queue(backlog, {Stream::err, droppedNote(backlog.dropped)});
    backlog.dropped = 0;
  }
  queue(backlog, std::move(piece));
  return true;
}

void queue(Backlog& backlog, Piece piece) {
  backlog.bytes += piece.text.size();
  ++backlog.queued;
  backlog.pieces.push_back(std::move(piece));
}

std::vector<Piece> takeAll(Backlog& backlog) {
  std::vector<Piece> taken = std::move(backlog.pieces);
  // A moved-from vector has no guaranteed content, hence the explicit clear.
  backlog.pieces.clear();
  backlog.bytes = 0;
  if (backlog.dropped != 0) {
    taken.push_back({Stream::err, droppedNote(backlog.dropped)});
    // This note bypasses queue(), so it is counted here to keep queued complete.
    ++backlog.queued;
    backlog.dropped = 0;
  }
  return taken;
}

std::string droppedNote(std::size_t count) {
  return "console: " + std::to_string(count) + (count == 1 ? " line" : " lines") +
         " dropped while the console was not taking output\n";
}

void coalesceRedraws(std::vector<Piece>& pieces, Stream stream) {
  const auto redraw = [stream](const Piece& piece) {
    return piece.stream == stream && std::string_view(piece.text).starts_with('\r') &&
           piece.text.find('\n') == std::string::npos;
  };
  std::vector<Piece> kept;
  kept.reserve(pieces.size());
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    // Sizes are bytes: "\r10%" before "\r100%" goes, but "\r100%" before "\r5%" stays, because its
    // tail would remain visible.
    const bool overdrawn = i + 1 < pieces.size() && redraw(pieces[i]) && redraw(pieces[i + 1]) &&
                           pieces[i + 1].text.size() >= pieces[i].text.size();
    if (!overdrawn) kept.push_back(std::move(pieces[i]));
  }
  pieces = std::move(kept);
}

}  // namespace console
