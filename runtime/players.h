// The players of a game: numbers 1 to 11. Every per-player table of the
// host's files, the options and the settings has one entry per player.
#ifndef QUILLMORE_RUNTIME_PLAYERS_H_
#define QUILLMORE_RUNTIME_PLAYERS_H_

namespace quillmore {

inline constexpr int kPlayers = 11;

}  // namespace quillmore

#endif  // QUILLMORE_RUNTIME_PLAYERS_H_
