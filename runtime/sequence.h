// The load and save sequence: the one place that names every reader and
// writer of the host files, in their fixed order, with the rule for which
// results count. Each reader may rely on those before it.
#ifndef QUILLMORE_RUNTIME_SEQUENCE_H_
#define QUILLMORE_RUNTIME_SEQUENCE_H_

namespace quillmore {

// 1 when every game-wide file was read; otherwise "Unable to read global game data" and 0.
int LoadGlobalGameData();
// 1 when the per-turn files were read; otherwise "Unable to read game data files" and 0.
int LoadGameData();
// 1 when every per-turn file was written; otherwise
// "Unable to successfully write game data files" and 0.
int SaveGameData();

}  // namespace quillmore

#endif  // QUILLMORE_RUNTIME_SEQUENCE_H_
