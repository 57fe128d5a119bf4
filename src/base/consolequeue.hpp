// The texts waiting for the console's writer thread: in the order they were
// written, bounded, with a count of the lines that did not fit.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace console {

enum class Stream { out, err };

struct Piece {
  Stream stream;
  std::string text;
};

struct Backlog {
  std::vector<Piece> pieces;
  std::size_t bytes = 0;     // of the texts in pieces
  std::size_t dropped = 0;   // lines left out since the last note about them
  std::uint64_t queued = 0;  // pieces ever queued, notes included
};

// How far the console may fall behind before lines that requests cause are dropped.
inline constexpr std::size_t backlogCapacity = 1 << 20;

// Whether size more bytes fit; a text larger than the capacity fits an empty backlog.
bool fits(const Backlog& backlog, std::size_t size, std::size_t capacity = backlogCapacity);

// Queues piece (one line), or drops and counts it when it does not fit. A
// line queued after dropped ones has the note about them queued before it.
bool queueOrDrop(Backlog& backlog, Piece piece, std::size_t capacity = backlogCapacity);

// Queues piece whatever its size.
void queue(Backlog& backlog, Piece piece);

// Everything queued, in order, ending with the note about lines dropped
// since the last queued one; the backlog is left empty.
std::vector<Piece> takeAll(Backlog& backlog);

// The standard error line that says how many lines were dropped.
std::string droppedNote(std::size_t count);

// For a console that has fallen behind: leaves out each redraw of a line
// (a text starting with "\r", without a line end) of stream that the next
// piece redraws again at least as wide, so that the screen ends the same.
void coalesceRedraws(std::vector<Piece>& pieces, Stream stream);

}  // namespace console
