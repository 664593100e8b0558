// The output set: the files one run writes (the results, scale factors and summary of
// `analyze`; the counts, sample sheet and truth of `simulate`), published together so that a
// crash, a kill or a failed write never leaves half of a set, and never loses the set before.
//
// How a set is published. The folder the set goes in (--outdir, say OUT in the folder PARENT)
// is replaced as a whole, in one step:
//
//   1. PARENT/.OUT.discotune.new-XXXXXX is created beside OUT, on the same file system. Every
//      other entry of OUT (anything that is not a file of this set: other prefixes' sets, the
//      user's notes) is carried into it as a hard link (a symbolic link as a copy of itself),
//      so that no byte of it is copied and it stays the same file; OUT's mode and group are
//      given to it. The set's files are written there under their own names, each flushed to
//      the disk, then the new folder itself.
//   2. renameat2(RENAME_EXCHANGE) swaps the two folders: OUT is the new folder, the old one
//      sits at the temporary name. PARENT is flushed. This is the one step that publishes.
//      (When OUT does not exist yet, the new folder is renamed to OUT instead.)
//   3. The old folder is emptied: the old set's files and the links that were carried are
//      removed, and anything that appeared in it while the set was being written is moved
//      into OUT. Then it is removed.
//
// The guarantee: at every instant OUT holds either the complete old set or the complete new
// set, each file whole, and the rest of OUT is there throughout. A crash or kill before step 2
// leaves OUT exactly as it was; one after it leaves the new set. A run that fails (a full
// disk, an I/O error) removes what it made and leaves OUT as it was (exit status 73); one that
// fails only to flush PARENT after step 2 says so (74: the new set is in place).
//
// The lock. PARENT/.OUT.discotune.lock is created and held (flock) from before the long work
// until the set is published, then removed. A second run on the same folder finds it held and
// stops at once (75), before any work, writing nothing. The lock file also records the new
// folder of a publication under way (its name and inode, and the set's names), so that the
// next run on OUT, after a crash, can tell a new folder never published (removed) from a
// replaced old one (emptied into OUT as in step 3). A replaced folder that cannot be emptied
// (a file that changed on both sides meanwhile, a failed removal) is kept as
// .OUT.discotune.kept-XXXXXX with a warning, and the next run tries again; it holds a marker
// file, so that it is known for this program's own once the lock file records another folder.
// Only this user's entries are trusted, and of those only a lock file that is empty or holds a
// record, and new or kept folders the record names, that hold the marker, or that are empty:
// anything else of those names is left alone and the run refused (cannot_write).
//
// Nested folders. A run also holds the lock of the folder above, PARENT's (beside PARENT),
// shared: a run on PARENT, which may replace PARENT and OUT in it, holds that one exclusively,
// so the two never run at once; runs on two folders in PARENT share it. The last holder removes
// it. Where it cannot be made, a run on PARENT cannot lock beside PARENT either, and publishes
// inside it, leaving OUT alone. Only a run of PARENT's owner can replace PARENT, so that lock
// file is passed over when it belongs to a third user. Deeper nesting needs no more: a run on
// OUT/a/b makes OUT/a a subfolder of OUT, and a run on OUT then publishes inside OUT (or, when
// OUT/a appeared after it looked, hands OUT/a over to the new OUT whole).
//
// Where the exchange cannot be used, the set is published inside OUT instead: when OUT is the
// working folder or holds it (the user's shell would be left in the replaced folder), when
// PARENT is not writable (the lock is then OUT/.discotune.lock), when OUT is a mount point or
// its file system cannot exchange folders, when OUT holds subfolders or special files, has ACLs
// or another owner, or holds files that cannot be hard-linked. The set is written to
// OUT/.discotune.stage-XXXXXX with hard links to the old set's files and a list of the set,
// and flushed; renaming that folder to OUT/.discotune.commit commits it; its files are then
// renamed into OUT one by one, the summary last. When one of those renames fails, the commit
// becomes OUT/.discotune.rollback and the old files are put back, so a failed run still leaves
// the old set. But a crash during those few renames leaves a mix of whole old and new files
// until the next run on OUT, which first completes the committed set (or finishes putting the
// old one back).
//
// Signals. SIGINT, SIGTERM, SIGHUP and SIGQUIT (unless ignored when the program started) still
// end the run by the same signal, but first its lock files go, and the folders it made unless it
// published; one that comes while the folder is opened or the set published takes effect when
// that is done. One OutputFolder at a time.
//
// Everything that can be checked is checked when the folder is opened, before the long work:
// the length of every name (the temporary names included) against the file system's limits,
// that OUT and the folders above it are folders, that OUT is writable, that no file of the set
// is a folder or another kind of entry a result file cannot replace. Folders above OUT that do
// not exist are created then (to hold the lock) and removed again when the run fails; OUT
// itself appears only when a set is published.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "io/number_text.hpp"  // format_double, for the files these write

namespace discotune::cli {

struct OutputFile {
  std::string name;  // a plain file name inside the output folder
  std::string content;
};

class OutputFolder {
 public:
  // Checks the folder and the names of the set (see above), takes the lock and finishes or
  // clears what a crashed run left. Throws a Failure: usage for an empty name, cannot_write
  // when the set cannot be written there, busy when another run holds the folder.
  OutputFolder(const std::string& folder, std::vector<std::string> names);
  ~OutputFolder();  // releases the lock; removes the folders it created unless it published
  OutputFolder(const OutputFolder&) = delete;
  OutputFolder& operator=(const OutputFolder&) = delete;

  // Publishes the set (the files named when the folder was opened). On a failure before the
  // set is published, throws cannot_write and the folder is as it was; when flushing the
  // published set to the disk fails, throws io_error (the new set is in place).
  void publish(const std::vector<OutputFile>& files);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Flushes standard output; throws io_error when what was written there did not get out (a
// full disk, a closed pipe reported as an error). The result files are complete by then.
void flush_standard_output();

}  // namespace discotune::cli
