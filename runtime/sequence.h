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
// 1 when every per-turn file was written and the queued reports delivered;
// otherwise "Unable to successfully write game data files" and 0, with
// every host file and the message pair as they were. The files are staged
// first and renamed together; the reports count only after the renames.
int SaveGameData();

}  // namespace quillmore

#endif  // QUILLMORE_RUNTIME_SEQUENCE_H_
