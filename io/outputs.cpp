#include "io/outputs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <utility>

#include "io/errors.hpp"

namespace fs = std::filesystem;

namespace discotune::cli {
namespace {

// The names this code gives its own entries. Beside the output folder OUT: the lock, the new
// folder of a publication and a replaced folder that keeps entries it could not hand back.
// Inside OUT, for the publication inside the folder: the staged set, the committed set, and a
// committed set being taken back; in these, the old set's files kept aside and the list of the
// set's files.
constexpr const char* kLockTag = ".discotune.lock";
constexpr const char* kNewTag = ".discotune.new-";
constexpr const char* kKeptTag = ".discotune.kept-";
constexpr const char* kStageTag = ".discotune.stage-";
constexpr const char* kCommitName = ".discotune.commit";
constexpr const char* kRollbackName = ".discotune.rollback";
constexpr const char* kPreviousName = ".previous";
constexpr const char* kManifestName = ".set";
constexpr std::size_t kSuffixLength = 6;
// The longest name made beside OUT, less OUT's own name: "." + OUT + ".discotune.kept-XXXXXX".
constexpr std::size_t kBesideOverhead = 1 + 16 + kSuffixLength;
constexpr const char* kJournalMark = "discotune publication";
// A replaced folder kept beside the target holds this file, with this text, from the moment it
// is kept: with its owner, it tells this program's own recovery folders from anything else of
// that name (planted in a shared folder above, say), which is left alone.
constexpr const char* kMarkerName = ".discotune.recovery";
constexpr const char* kMarkerText = "a replaced output folder kept by discotune\n";

// A file descriptor, closed when it goes.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

std::string reason(int error) { return std::strerror(error); }

// A name or path as a message shows it: control bytes escaped, and past 60 bytes cut to its
// first 40 (at a character boundary).
std::string shown(const std::string& text) {
  constexpr std::size_t kLongest = 60;
  constexpr std::size_t kKept = 40;
  std::string head = text;
  if (text.size() > kLongest) {
    std::size_t cut = kKept;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0U) == 0x80U) --cut;
    head = text.substr(0, cut);
  }
  std::string out;
  for (const char c : head) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20U || byte == 0x7FU) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  if (head.size() < text.size()) out += "...";
  return out;
}

[[noreturn]] void fail(const std::string& where, const std::string& what, int error) {
  throw Failure(ExitStatus::cannot_write, where + ": " + what + ": " + reason(error));
}

[[noreturn]] void refuse(const std::string& where, const std::string& what) {
  throw Failure(ExitStatus::cannot_write, where + ": " + what);
}

void warn(const std::string& message) {
  std::fprintf(stderr, "discotune: warning: %s\n", message.c_str());
}

bool contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

bool starts_with(const std::string& text, const std::string& start) {
  return text.compare(0, start.size(), start) == 0;
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool entry_stat(int dir, const std::string& name, struct stat& st) {
  return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// Whether this run's user owns an entry: only then is an entry of this program's names its own.
bool ours(const struct stat& st) { return st.st_uid == ::geteuid(); }

// A folder opened for reading its entries and flushing it; a symbolic link is not followed.
Fd open_folder(int at, const std::string& name) {
  return Fd(::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// Flushes a folder's entries to the disk; a folder opened only as a path cannot be flushed and
// counts as flushed.
bool flush_folder(int fd) { return ::fsync(fd) == 0 || errno == EBADF || errno == EINVAL; }

// The entries of a folder but "." and ".."; nothing when it cannot be read to the end.
std::optional<std::vector<std::string>> entries_of(int dir) {
  const int copy = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (copy < 0) return std::nullopt;
  DIR* stream = ::fdopendir(copy);
  if (stream == nullptr) {
    ::close(copy);
    return std::nullopt;
  }
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* entry = ::readdir(stream)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
    errno = 0;
  }
  const bool complete = errno == 0;
  ::closedir(stream);
  if (!complete) return std::nullopt;
  return names;
}

std::optional<std::string> link_text(int dir, const std::string& name) {
  std::string text(256, '\0');
  for (;;) {
    const ssize_t n = ::readlinkat(dir, name.c_str(), text.data(), text.size());
    if (n < 0) return std::nullopt;
    if (static_cast<std::size_t>(n) < text.size()) {
      text.resize(static_cast<std::size_t>(n));
      return text;
    }
    text.resize(text.size() * 2);
  }
}

// Removes an entry and, for a folder, everything in it; best effort. The folders are removed
// last, the deepest first.
void remove_tree(int dir, const std::string& name) {
  std::vector<std::string> pending{name};  // paths below `dir`
  std::vector<std::string> folders;
  while (!pending.empty()) {
    const std::string path = pending.back();
    pending.pop_back();
    struct stat st {};
    if (!entry_stat(dir, path, st)) continue;
    if (!S_ISDIR(st.st_mode)) {
      ::unlinkat(dir, path.c_str(), 0);
      continue;
    }
    folders.push_back(path);
    const Fd sub = open_folder(dir, path);
    if (!sub) continue;
    for (const std::string& entry : entries_of(sub.get()).value_or(std::vector<std::string>{})) {
      pending.push_back(path + "/" + entry);
    }
  }
  for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
    ::unlinkat(dir, it->c_str(), AT_REMOVEDIR);
  }
}

std::string random_suffix() {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[kSuffixLength];
  if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    // No entropy at hand: the process id and the clock tell runs apart as well.
    const auto seed = static_cast<unsigned long>(::getpid()) * 2654435761UL ^
                      static_cast<unsigned long>(std::clock());
    for (std::size_t i = 0; i < kSuffixLength; ++i)
      bytes[i] = static_cast<unsigned char>(seed >> (5 * i));
  }
  std::string suffix;
  for (const unsigned char b : bytes) suffix += kAlphabet[b % (sizeof kAlphabet - 1)];
  return suffix;
}

// Creates a folder named `base` + a random suffix in `dir`; returns its name.
std::string make_unique_folder(int dir, const std::string& base, mode_t mode,
                               const std::string& where) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = base + random_suffix();
    if (::mkdirat(dir, name.c_str(), mode) == 0) return name;
    if (errno != EEXIST) fail(where, "cannot create the temporary folder " + shown(name), errno);
  }
  fail(where, "cannot create a temporary folder", EEXIST);
}

// Removes a temporary folder when it goes, unless it was handed on.
class TemporaryFolder {
 public:
  TemporaryFolder(int dir, std::string name) : dir_(dir), name_(std::move(name)) {}
  ~TemporaryFolder() {
    if (!name_.empty()) remove_tree(dir_, name_);
  }
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;
  void keep() { name_.clear(); }

 private:
  int dir_;
  std::string name_;
};

bool write_all(int fd, const std::string& content) {
  const char* data = content.data();
  std::size_t left = content.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

// Writes a new file in `dir` and flushes it to the disk.
void write_new_file(int dir, const OutputFile& file, const std::string& where) {
  Fd fd(
      ::openat(dir, file.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!fd) fail(where, "cannot create " + shown(file.name), errno);
  if (!write_all(fd.get(), file.content)) fail(where, "cannot write " + shown(file.name), errno);
  if (::fsync(fd.get()) != 0) fail(where, "cannot flush " + shown(file.name), errno);
  if (::close(fd.release()) != 0) fail(where, "cannot write " + shown(file.name), errno);
}

// Whether a folder holds the marker of a kept folder: this user's regular file with its text.
bool holds_marker(int folder) {
  const Fd fd(::openat(folder, kMarkerName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  const std::size_t size = std::strlen(kMarkerText);
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || !ours(st) ||
      static_cast<std::size_t>(st.st_size) != size) {
    return false;
  }
  std::string text(size, '\0');
  return ::pread(fd.get(), text.data(), size, 0) == static_cast<ssize_t>(size) &&
         text == kMarkerText;
}

// Extended attributes other than the security labels (which a new folder gets from where it
// is): access control lists and the user's own, which a new folder would not have.
bool has_own_attributes(int fd) {
  const ssize_t size = ::flistxattr(fd, nullptr, 0);
  if (size <= 0) return size < 0 && errno != ENOTSUP;
  std::string list(static_cast<std::size_t>(size), '\0');
  const ssize_t got = ::flistxattr(fd, list.data(), list.size());
  if (got < 0) return true;
  list.resize(static_cast<std::size_t>(got));
  for (std::size_t at = 0; at < list.size();) {
    const std::string name = list.c_str() + at;
    if (!starts_with(name, "security.")) return true;
    at += name.size() + 1;
  }
  return false;
}

// Whether a new folder can take the old one's place looking the same: this user owns it, it
// has no access control lists or user attributes, and every entry but the set's files is a
// file or a symbolic link (which can be carried over without copying).
bool can_be_replaced(int old_folder, const std::vector<std::string>& set) {
  struct stat o {};
  if (::fstat(old_folder, &o) != 0 || o.st_uid != ::geteuid()) return false;
  if (has_own_attributes(old_folder)) return false;
  const auto names = entries_of(old_folder);
  if (!names) return false;
  for (const std::string& name : *names) {
    struct stat st {};
    if (contains(set, name) || !entry_stat(old_folder, name, st)) continue;
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) return false;
  }
  return true;
}

// An error that says the step is not possible here (a permission, a feature of the file
// system), not that the disk failed.
bool not_possible_here(int error) {
  return error == EPERM || error == EACCES || error == EMLINK || error == EXDEV ||
         error == ENOTSUP || error == EINVAL || error == ENOSYS || error == EBUSY;
}

// Gives the new folder the old one's mode and group: 0, or the error that prevented it (EPERM
// when it cannot look the same).
int adopt_attributes(int old_folder, int fresh) {
  struct stat o {};
  struct stat f {};
  if (::fstat(old_folder, &o) != 0 || ::fstat(fresh, &f) != 0) return errno;
  if (o.st_uid != f.st_uid || has_own_attributes(fresh)) return EPERM;
  if (o.st_gid != f.st_gid && ::fchown(fresh, static_cast<uid_t>(-1), o.st_gid) != 0) {
    return errno;
  }
  if (::fchmod(fresh, o.st_mode & 07777) != 0 || ::fstat(fresh, &f) != 0) return errno;
  return f.st_gid == o.st_gid && (f.st_mode & 07777) == (o.st_mode & 07777) ? 0 : EPERM;
}

// Carries every entry of the old folder but the set's files into the new one: files as hard
// links, symbolic links as copies. 0, or the error that stopped it (EPERM for an entry that
// cannot be carried: a subfolder, a special file).
int carry_entries(int old_folder, int fresh, const std::vector<std::string>& set) {
  const auto names = entries_of(old_folder);
  if (!names) return errno;
  for (const std::string& name : *names) {
    if (contains(set, name)) continue;
    struct stat st {};
    if (!entry_stat(old_folder, name, st)) {
      if (errno == ENOENT) continue;  // gone meanwhile
      return errno;
    }
    if (S_ISREG(st.st_mode)) {
      if (::linkat(old_folder, name.c_str(), fresh, name.c_str(), 0) != 0) return errno;
    } else if (S_ISLNK(st.st_mode)) {
      const auto text = link_text(old_folder, name);
      if (!text || ::symlinkat(text->c_str(), fresh, name.c_str()) != 0) return errno;
    } else {
      return EPERM;
    }
  }
  return 0;
}

// Hands one entry of a replaced folder back: the old set's files and what was carried are
// removed, what appeared there meanwhile is moved into the output folder. False when it stays
// (a name the output folder has for something else).
bool hand_back(int old_folder, int target, const std::string& name,
               const std::vector<std::string>& set) {
  struct stat so {};
  if (!entry_stat(old_folder, name, so)) return errno == ENOENT;
  if (contains(set, name) && (S_ISREG(so.st_mode) || S_ISLNK(so.st_mode))) {
    return ::unlinkat(old_folder, name.c_str(), 0) == 0;
  }
  struct stat sn {};
  if (!entry_stat(target, name, sn)) {
    if (errno != ENOENT) return false;
    if (::renameat2(old_folder, name.c_str(), target, name.c_str(), RENAME_NOREPLACE) == 0) {
      return true;
    }
    return errno == EINVAL && ::renameat(old_folder, name.c_str(), target, name.c_str()) == 0;
  }
  if (S_ISREG(so.st_mode) && same_file(so, sn)) {
    return ::unlinkat(old_folder, name.c_str(), 0) == 0;
  }
  if (S_ISLNK(so.st_mode) && S_ISLNK(sn.st_mode)) {
    const auto a = link_text(old_folder, name);
    const auto b = link_text(target, name);
    return a && b && *a == *b && ::unlinkat(old_folder, name.c_str(), 0) == 0;
  }
  return false;
}

// What a publication under way records in the lock file before it can publish: the new
// folder's name and identity and the set's names ("new"); or, when a replaced folder could not
// be emptied, that folder's ("replaced"). Fields are separated by NUL bytes, which no name
// holds.
struct Journal {
  std::string kind;
  std::string folder;
  dev_t device = 0;
  ino_t inode = 0;
  std::vector<std::string> set;
};

bool write_journal(int fd, const Journal& j) {
  std::string text = std::string(kJournalMark) + '\0' + j.kind + '\0' + j.folder + '\0' +
                     std::to_string(j.device) + '\0' + std::to_string(j.inode) + '\0';
  for (const std::string& name : j.set) text += name + '\0';
  if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0) return false;
  return write_all(fd, text) && ::fsync(fd) == 0;
}

Journal read_journal(int fd) {
  std::string text;
  char buffer[4096];
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    at += n;
  }
  std::vector<std::string> fields;
  for (std::size_t start = 0, end = 0; (end = text.find('\0', start)) != std::string::npos;
       start = end + 1) {
    fields.push_back(text.substr(start, end - start));
  }
  Journal j;
  if (fields.size() < 5 || fields[0] != kJournalMark) return j;
  j.kind = fields[1];
  j.folder = fields[2];
  j.device = static_cast<dev_t>(std::strtoull(fields[3].c_str(), nullptr, 10));
  j.inode = static_cast<ino_t>(std::strtoull(fields[4].c_str(), nullptr, 10));
  j.set.assign(fields.begin() + 5, fields.end());
  return j;
}

bool identifies(const Journal& j, const struct stat& st) {
  return st.st_dev == j.device && st.st_ino == j.inode;
}

// The list of a set published inside the folder: each file's name and what was there before
// it: 'p' an old file, kept aside in .previous; 'n' nothing; 'u' an old file that could not be
// kept aside. NUL-separated.
using Manifest = std::vector<std::pair<std::string, char>>;

std::string manifest_text(const Manifest& m) {
  std::string text;
  for (const auto& [name, kind] : m) text += name + '\0' + kind + '\0';
  return text;
}

std::optional<Manifest> read_manifest(int dir) {
  const Fd fd(::openat(dir, kManifestName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return std::nullopt;
  std::string text;
  char buffer[4096];
  for (ssize_t n = 0; (n = ::read(fd.get(), buffer, sizeof buffer)) != 0;) {
    if (n < 0) return std::nullopt;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  Manifest m;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\0', at);
    if (end == std::string::npos || end + 3 > text.size()) return std::nullopt;
    m.emplace_back(text.substr(at, end - at), text[end + 1]);
    at = end + 3;
  }
  return m;
}

// Removes a commit or a rollback folder whose work is done, its list last: a run after a crash
// during this finds either the list, and does the (done) work again, or no list.
void remove_finished(int folder, const char* name) {
  const Fd dir = open_folder(folder, name);
  if (dir) {
    for (const std::string& entry : entries_of(dir.get()).value_or(std::vector<std::string>{})) {
      if (entry != kManifestName) remove_tree(dir.get(), entry);
    }
  }
  remove_tree(folder, name);
}

// True when the working folder is `folder` or lies inside it.
bool holds_working_folder(const fs::path& folder) {
  std::error_code ec;
  const fs::path cwd = fs::canonical(fs::current_path(ec), ec);
  if (ec) return false;
  return std::mismatch(folder.begin(), folder.end(), cwd.begin(), cwd.end()).first == folder.end();
}

// The signals that end a run from outside: SIGINT, SIGTERM, SIGHUP and SIGQUIT. Each still ends
// it as it would (by the same signal, so the status is 128 + its number), but first the run's
// lock files and the folders it made go. The handler does only what is safe there (flock,
// fstat, unlinkat, rmdir), on the state of the one output folder open. While that state
// changes (the folder is opened, the set published, the locks released: a section), a signal
// is noted and acted on when the section ends, so that it never sees half a change, and a
// publication is never cut short by it.
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
std::atomic<int> signal_phase{0};  // 0: no section; 1: in a section; 2: the run is ending
volatile std::sig_atomic_t noted_signal = 0;
int section_depth = 0;  // sections nest; the output folder is used from one thread
void (*clean_up_run)(void*) = nullptr;
void* run_to_clean_up = nullptr;

[[noreturn]] void end_by_signal(int sig) {
  sigset_t ending;
  sigemptyset(&ending);
  for (const int other : kEndingSignals) sigaddset(&ending, other);
  ::pthread_sigmask(SIG_BLOCK, &ending, nullptr);
  if (clean_up_run != nullptr) clean_up_run(run_to_clean_up);
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(sig, &fallback, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  ::raise(sig);  // pending until unblocked
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::_exit(128 + sig);
}

// Waits for the thread that is ending the run.
[[noreturn]] void wait_for_the_end() {
  for (;;) ::pause();
}

void on_ending_signal(int sig) {
  int phase = 0;
  if (signal_phase.compare_exchange_strong(phase, 2)) end_by_signal(sig);
  if (phase == 1) {
    noted_signal = sig;
    return;
  }
  wait_for_the_end();
}

// Installed once; a signal ignored when the program started (nohup, a background job) stays
// ignored.
void install_signal_handlers() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  struct sigaction action {};
  action.sa_handler = on_ending_signal;
  sigemptyset(&action.sa_mask);
  for (const int sig : kEndingSignals) sigaddset(&action.sa_mask, sig);
  action.sa_flags = SA_RESTART;
  for (const int sig : kEndingSignals) {
    struct sigaction before {};
    if (::sigaction(sig, nullptr, &before) == 0 && before.sa_handler != SIG_IGN) {
      ::sigaction(sig, &action, nullptr);
    }
  }
}

// A section (see above): signals are noted, and acted on when the outermost section ends.
class SignalSection {
 public:
  SignalSection() {
    if (section_depth++ > 0) return;
    int phase = 0;
    if (!signal_phase.compare_exchange_strong(phase, 1)) wait_for_the_end();
  }
  ~SignalSection() {
    if (--section_depth > 0) return;
    signal_phase.store(0);
    if (const int sig = noted_signal) {
      int phase = 0;
      if (signal_phase.compare_exchange_strong(phase, 2)) end_by_signal(sig);
      wait_for_the_end();
    }
  }
  SignalSection(const SignalSection&) = delete;
  SignalSection& operator=(const SignalSection&) = delete;
};

// A lock file held: the folder it is in, its name there, and the file the lock is on.
struct HeldLock {
  Fd folder;
  std::string name;
  Fd fd;
};

// Whether an open lock file is one of this program's: empty, or a journal (whole or cut short
// by a crash while it was written).
bool holds_a_journal_or_nothing(int fd) {
  const std::string mark = kJournalMark;
  std::string text(mark.size(), '\0');
  const ssize_t n = ::pread(fd, text.data(), text.size(), 0);
  return n >= 0 &&
         text.compare(0, static_cast<std::size_t>(n), mark, 0, static_cast<std::size_t>(n)) == 0;
}

}  // namespace

struct OutputFolder::State {
  std::string where;  // the folder as the user gave it, for messages
  fs::path target;    // absolute, its existing part with symbolic links resolved
  std::string name;   // its last component
  std::vector<std::string> set;
  std::size_t missing_parents = 0;  // folders above the target that do not exist yet
  std::vector<fs::path> created;    // those this run made, outermost first
  Fd parent;                        // the folder holding the target
  HeldLock lock;                    // the target's, held exclusively
  HeldLock enclosing;               // the folder above's, held shared
  uid_t above_owner = 0;            // the owner of the folder above the target
  bool lock_inside = false;         // the lock is in the target: the parent is not writable
  bool keep_lock_file = false;      // it records a replaced folder still to be emptied
  bool published = false;

  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() {
    const SignalSection section;
    clean_up();
    if (run_to_clean_up == this) {
      clean_up_run = nullptr;
      run_to_clean_up = nullptr;
    }
  }

  // What a run leaves when it ends: no lock, and, unless it published, none of the folders it
  // made. Only calls that are safe in a signal handler (see the handler below).
  void clean_up() {
    release_locks();
    if (!published) {
      for (auto it = created.rbegin(); it != created.rend(); ++it) ::rmdir(it->c_str());
    }
  }

  // The lock file is removed while it is held: a run that opened it meanwhile finds, once it
  // holds it, that the path names another file, and takes the new one. The folder above's is
  // removed by the last run that holds it, and only when no run recorded anything in it.
  void release_locks() {
    if (lock.fd && !keep_lock_file) ::unlinkat(lock.folder.get(), lock.name.c_str(), 0);
    lock.fd.reset();
    struct stat held {};
    struct stat now {};
    if (enclosing.fd && ::flock(enclosing.fd.get(), LOCK_EX | LOCK_NB) == 0 &&
        ::fstat(enclosing.fd.get(), &held) == 0 && held.st_size == 0 && ours(held) &&
        entry_stat(enclosing.folder.get(), enclosing.name, now) && same_file(held, now)) {
      ::unlinkat(enclosing.folder.get(), enclosing.name.c_str(), 0);
    }
    enclosing.fd.reset();
  }

  std::string beside(const char* tag) const { return "." + name + tag; }

  void resolve(const std::string& folder);
  void check_names() const;
  void create_parents();
  enum class Hold { exclusive, shared };
  Fd open_lock_file(int folder, const std::string& file, const std::string& path,
                    bool shared) const;
  bool take_lock(Fd folder, const std::string& file, const fs::path& path, Hold hold,
                 HeldLock& held);
  void hold_enclosing_lock();
  void lock_folder_for_the_run();
  void check_target() const;
  void check_set_entries(int folder) const;
  void recover();
  void finish_replaced(const std::string& old_name, int target_fd,
                       const std::vector<std::string>& old_set);
  int roll_forward(int folder, std::string& failed) const;
  bool roll_back(int folder) const;
  void recover_beside(bool exists, const struct stat& target_st);
  enum class Found { unpublished, replaced, kept, removed };
  Found judge_beside(const std::string& entry, const struct stat& st, const Journal& journal,
                     const struct stat* target_st) const;
  std::string keep_replaced(const std::string& old_name, int old_folder,
                            const std::vector<std::string>& old_set);
  void recover_inside() const;
  enum class Step { published, inside, again };
  Step publish_by_exchange(const std::vector<OutputFile>& files);
  Fd open_new_folder(const std::string& fresh_name);
  bool take_on_old_folder(int old_folder, int fresh) const;
  void write_set(int fresh, const std::vector<OutputFile>& files) const;
  Step put_in_place(const std::string& fresh_name, bool exists) const;
  void publish_inside(const std::vector<OutputFile>& files);
};

// The absolute target, with the part that exists resolved (so that two spellings of one
// folder share a lock); each existing component must be a folder.
void OutputFolder::State::resolve(const std::string& folder) {
  std::error_code ec;
  fs::path path = fs::absolute(folder, ec).lexically_normal();
  if (ec) fail(where, "cannot find the output folder", ec.value());
  if (!path.has_filename()) path = path.parent_path();  // a trailing '/'
  std::vector<fs::path> missing;
  fs::path existing = path;
  for (;;) {
    struct stat st {};
    const int error = ::stat(existing.c_str(), &st) == 0 ? 0 : errno;
    if (error == 0) {
      if (!S_ISDIR(st.st_mode)) {
        refuse(where,
               "cannot create the output folder: " + shown(existing.string()) + " is not a folder");
      }
      break;
    }
    if (error != ENOENT && error != ENOTDIR) {
      fail(where, "cannot reach the output folder: " + shown(existing.string()), error);
    }
    struct stat link {};
    if (error == ENOENT && ::lstat(existing.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
      refuse(where, "cannot create the output folder: " + shown(existing.string()) +
                        " is a symbolic link whose target does not exist");
    }
    // ENOTDIR: a component above is a file; going up finds it, to name it.
    if (error == ENOENT) missing.push_back(existing.filename());
    existing = existing.parent_path();
  }
  target = fs::canonical(existing, ec);
  if (ec) fail(where, "cannot reach the output folder", ec.value());
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) target /= *it;
  missing_parents = missing.empty() ? 0 : missing.size() - 1;
  if (target == target.root_path()) refuse(where, "the root folder cannot be the output folder");
  name = target.filename().string();
}

// Every name this run will make must fit the file system's limits, checked now rather than
// after the long work.
void OutputFolder::State::check_names() const {
  fs::path existing = target;
  std::error_code ec;
  while (!fs::exists(existing, ec)) existing = existing.parent_path();
  long name_max = ::pathconf(existing.c_str(), _PC_NAME_MAX);
  if (name_max <= 0) name_max = NAME_MAX;
  const auto limit = static_cast<std::size_t>(name_max);
  for (const std::string& file : set) {
    if (file.size() > limit) {
      refuse(where, "the file name " + shown(file) + " is " + std::to_string(file.size()) +
                        " bytes, more than the " + std::to_string(limit) +
                        " the file system allows: shorten --prefix");
    }
  }
  if (name.size() + kBesideOverhead > limit) {
    refuse(where, "the output folder's name is " + std::to_string(name.size()) +
                      " bytes; at most " + std::to_string(limit - kBesideOverhead) +
                      " leave room for the temporary names beside it");
  }
  std::size_t longest = 0;
  for (const std::string& file : set) longest = std::max(longest, file.size());
  // The deepest path made: OUT/.discotune.stage-XXXXXX/FILE.
  const std::size_t deepest =
      target.string().size() + 1 + std::strlen(kStageTag) + kSuffixLength + 1 + longest;
  if (deepest >= PATH_MAX) {
    refuse(where, "the paths of the result files would be longer than the system's " +
                      std::to_string(PATH_MAX) + " bytes");
  }
}

// The folders above the target that do not exist yet are made now, to hold the lock; they are
// removed again if no set is published.
void OutputFolder::State::create_parents() {
  std::vector<fs::path> chain;
  fs::path p = target.parent_path();
  for (std::size_t i = 0; i < missing_parents; ++i, p = p.parent_path()) chain.push_back(p);
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    if (::mkdir(it->c_str(), 0777) == 0) {
      created.push_back(*it);
    } else if (errno != EEXIST) {
      fail(where, "cannot create the output folder: " + shown(it->string()), errno);
    }
  }
}

// Opens the lock file `file` of `folder` (shown as `path`), creating it; a shared lock needs no
// more than reading a file that exists. No file when it cannot be made there and does not
// exist (or, shared, its name is too long to exist). Refuses a file that cannot be a lock of
// this user's: a link, not a regular file, another user's (for the exclusive lock).
Fd OutputFolder::State::open_lock_file(int folder, const std::string& file, const std::string& path,
                                       bool shared) const {
  const std::string left_alone = ": it is left alone; remove it to run on this folder";
  const std::string foreign = path + " belongs to another user, so it is not this run's lock";
  // The folder above can be replaced only by a run of its owner's: a third user's lock file
  // there is no one's and is passed over (as in a shared sticky folder, where anyone may make
  // one to keep every run out).
  const auto passed_over = [&](const struct stat& st) {
    return shared && !ours(st) && st.st_uid != above_owner;
  };
  struct stat found {};
  if (entry_stat(folder, file, found) && passed_over(found)) return Fd();
  constexpr int kFlags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  Fd fd(::openat(folder, file.c_str(), O_RDWR | O_CREAT | kFlags, 0644));
  if (!fd && (errno == EACCES || errno == EPERM || errno == EROFS)) {
    if (shared) fd = Fd(::openat(folder, file.c_str(), O_RDONLY | kFlags));
    struct stat st {};
    if (!fd && entry_stat(folder, file, st) && !ours(st)) refuse(where, foreign + left_alone);
    if (!fd) return fd;
  }
  if (!fd && errno == ENAMETOOLONG && shared) return fd;
  if (!fd && errno == ELOOP) {
    refuse(where, path + " is a symbolic link, not a lock file of discotune's" + left_alone);
  }
  if (!fd) fail(where, "cannot create the lock file " + path, errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) fail(where, "cannot lock the output folder", errno);
  if (passed_over(st)) return Fd();
  if (!S_ISREG(st.st_mode)) {
    refuse(where, path + " is not a regular file, so not a lock file of discotune's" + left_alone);
  }
  if (!shared && !ours(st)) refuse(where, foreign + left_alone);
  return fd;
}

// Takes the lock in `file` of `folder` (shown as `path`): exclusively for the target, shared
// for the folder above it. False when the file does not exist and cannot be made there (or,
// for the folder above, is a third user's). Only
// this user's lock files of this program's are used (see open_lock_file); the exclusive one
// must also be empty or hold a record.
bool OutputFolder::State::take_lock(Fd folder, const std::string& file, const fs::path& path,
                                    Hold hold, HeldLock& held) {
  const std::string shown_path = shown(path.string());
  const bool shared = hold == Hold::shared;
  for (int attempt = 0; attempt < 100; ++attempt) {
    Fd fd = open_lock_file(folder.get(), file, shown_path, shared);
    if (!fd) return false;
    // A run that is removing a lock file it was the last to hold keeps it for a moment.
    int tries = 0;
    while (::flock(fd.get(), (shared ? LOCK_SH : LOCK_EX) | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK) fail(where, "cannot lock the output folder", errno);
      if (++tries == 20) {
        throw Failure(ExitStatus::busy,
                      where + ": another discotune run is writing to " +
                          (shared ? shown(target.parent_path().string()) +
                                        ", the folder that holds this output folder"
                                  : std::string("this output folder or a folder inside it")) +
                          " (it holds " + shown_path + "); try again when it has finished");
      }
      ::usleep(5000);
    }
    struct stat st {};
    struct stat now {};
    if (::fstat(fd.get(), &st) != 0 || !entry_stat(folder.get(), file, now) ||
        !same_file(st, now)) {
      continue;  // removed or replaced meanwhile: the path names the lock
    }
    if (!shared && !holds_a_journal_or_nothing(fd.get())) {
      refuse(where, shown_path +
                        " holds something other than discotune's lock records: it is "
                        "left alone; remove it to run on this folder");
    }
    held.folder = std::move(folder);
    held.name = file;
    held.fd = std::move(fd);
    return true;
  }
  fail(where, "cannot lock the output folder", EAGAIN);
}

// A run on the folder above holds that folder's lock exclusively while it may replace the
// folder, and this run's folder with it; this run holds the same lock shared, so that the two
// never run at once (the one that comes second stops at once). Where that lock file cannot be
// made, a run on the folder above cannot make it either: it locks inside its folder and
// publishes inside it, which leaves this run's folder alone.
void OutputFolder::State::hold_enclosing_lock() {
  const fs::path above = target.parent_path();
  if (above == above.root_path()) return;
  const fs::path outer = above.parent_path();
  Fd folder(::open(outer.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) folder = Fd(::open(outer.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return;
  struct stat above_st {};
  if (::fstat(parent.get(), &above_st) != 0) return;
  above_owner = above_st.st_uid;
  const std::string file = "." + above.filename().string() + kLockTag;
  take_lock(std::move(folder), file, outer / file, Hold::shared, enclosing);
}

void OutputFolder::State::lock_folder_for_the_run() {
  const fs::path above = target.parent_path();
  parent = Fd(::open(above.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parent) parent = Fd(::open(above.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!parent) fail(where, "cannot reach the output folder", errno);
  hold_enclosing_lock();  // first: nothing is made in the folder above before it is held
  Fd beside_folder(::fcntl(parent.get(), F_DUPFD_CLOEXEC, 0));
  if (take_lock(std::move(beside_folder), beside(kLockTag), above / beside(kLockTag),
                Hold::exclusive, lock)) {
    return;
  }
  // The folder above cannot be written: the set can still be published inside the target.
  struct stat st {};
  if (!entry_stat(parent.get(), name, st)) {
    refuse(where, "cannot create the output folder: " + shown(above.string()) + " is not writable");
  }
  Fd inside = open_folder(parent.get(), name);
  lock_inside = true;
  if (!inside ||
      !take_lock(std::move(inside), kLockTag, target / kLockTag, Hold::exclusive, lock)) {
    refuse(where, "the output folder is not writable");
  }
}

// A file of the set may replace a file or a symbolic link, nothing else.
void OutputFolder::State::check_set_entries(int folder) const {
  for (const std::string& file : set) {
    struct stat st {};
    if (!entry_stat(folder, file, st) || S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) continue;
    refuse(where, shown(file) + " is " +
                      (S_ISDIR(st.st_mode) ? std::string("a folder") : "not a regular file") +
                      ", which a result file cannot replace: move it away or choose another "
                      "--prefix");
  }
}

void OutputFolder::State::check_target() const {
  struct stat st {};
  if (!entry_stat(parent.get(), name, st)) {
    if (errno != ENOENT) fail(where, "cannot reach the output folder", errno);
    return;
  }
  if (!S_ISDIR(st.st_mode)) {
    refuse(where,
           "cannot create the output folder: " + shown(target.string()) + " is not a folder");
  }
  if (::faccessat(parent.get(), name.c_str(), R_OK | W_OK | X_OK, AT_EACCESS) != 0) {
    fail(where, "the output folder is not writable", errno);
  }
  const Fd folder = open_folder(parent.get(), name);
  if (!folder) fail(where, "cannot open the output folder", errno);
  check_set_entries(folder.get());
}

// Keeps a replaced folder that could not be emptied: marked (so that it is known for this
// program's own once the lock file's record names another folder), renamed to a kept name and
// recorded in the lock file for the next run. Returns the name it is kept under.
std::string OutputFolder::State::keep_replaced(const std::string& old_name, int old_folder,
                                               const std::vector<std::string>& old_set) {
  if (!holds_marker(old_folder)) {
    try {
      write_new_file(old_folder, {kMarkerName, kMarkerText}, where);
    } catch (const Failure&) {
      // Without its marker it is still known from the lock file until the next publication.
    }
  }
  std::string keep_name = old_name;
  if (!starts_with(old_name, beside(kKeptTag))) {
    const std::string wanted = beside(kKeptTag) + random_suffix();
    if (::renameat2(parent.get(), old_name.c_str(), parent.get(), wanted.c_str(),
                    RENAME_NOREPLACE) == 0) {
      keep_name = wanted;
    }
  }
  // The next run empties it further; the lock file tells it which files were the old set's.
  struct stat st {};
  if (::fstat(old_folder, &st) == 0 &&
      write_journal(lock.fd.get(), {"replaced", keep_name, st.st_dev, st.st_ino, old_set})) {
    keep_lock_file = true;
  }
  return keep_name;
}

// Moves the entries of a replaced folder back into the target (see hand_back), then removes
// it. What cannot be handed back stays, in a folder named for it, with a warning.
void OutputFolder::State::finish_replaced(const std::string& old_name, int target_fd,
                                          const std::vector<std::string>& old_set) {
  const Fd old_folder = open_folder(parent.get(), old_name);
  if (!old_folder) return;
  std::vector<std::string> kept;
  if (const auto names = entries_of(old_folder.get())) {
    for (const std::string& n : *names) {
      if (n != kMarkerName && !hand_back(old_folder.get(), target_fd, n, old_set)) {
        kept.push_back(n);
      }
    }
  } else {
    kept.emplace_back("(its entries could not be read)");
  }
  flush_folder(target_fd);
  int removal_error = 0;
  if (kept.empty()) {
    if (holds_marker(old_folder.get())) ::unlinkat(old_folder.get(), kMarkerName, 0);
    if (::unlinkat(parent.get(), old_name.c_str(), AT_REMOVEDIR) == 0) {
      flush_folder(parent.get());
      return;
    }
    removal_error = errno;
  }
  const std::string keep_name = keep_replaced(old_name, old_folder.get(), old_set);
  std::string what;
  for (const std::string& n : kept) what += (what.empty() ? "" : ", ") + shown(n);
  what = kept.empty() ? "could not be removed (" + reason(removal_error) + ")"
                      : "could not be emptied (" + what + ")";
  warn(where + ": the replaced output folder " + what + "; it is kept as " +
       shown((target.parent_path() / keep_name).string()) +
       ", and the next run on this folder tries again");
}

// Moves the committed set of a publication inside the folder into place: each of its files
// not moved yet, in the set's order (the summary last, for a reader that watches for it); then
// removes what is left of the commit. 0, or the error of the rename that failed, whose file
// is then named in `failed`.
int OutputFolder::State::roll_forward(int folder, std::string& failed) const {
  const Fd commit = open_folder(folder, kCommitName);
  if (!commit) return errno == ENOENT ? 0 : errno;
  const auto manifest = read_manifest(commit.get());
  if (!manifest) {
    remove_tree(folder, kCommitName);  // the list goes last: all was moved
    return 0;
  }
  for (const auto& entry : *manifest) {
    const std::string& file = entry.first;
    struct stat st {};
    if (!entry_stat(commit.get(), file, st)) continue;  // moved already
    if (::renameat(commit.get(), file.c_str(), folder, file.c_str()) != 0) {
      failed = file;
      return errno;
    }
  }
  flush_folder(folder);
  remove_finished(folder, kCommitName);
  flush_folder(folder);
  return 0;
}

// Puts the old set back after a roll forward failed: the commit is renamed to the rollback,
// then each file already moved into place gives way to the old one kept aside (or to nothing,
// where there was none). Each step can be done again, so a run after a crash finishes it.
// False when not all of the old set could be put back.
bool OutputFolder::State::roll_back(int folder) const {
  if (::renameat(folder, kCommitName, folder, kRollbackName) != 0 && errno != ENOENT) {
    return false;
  }
  const Fd back = open_folder(folder, kRollbackName);
  if (!back) return errno == ENOENT;
  const auto manifest = read_manifest(back.get());
  if (!manifest) {
    remove_tree(folder, kRollbackName);  // the list goes last: all was put back
    return true;
  }
  const Fd previous = open_folder(back.get(), kPreviousName);
  bool whole = true;
  for (const auto& [file, before] : *manifest) {
    struct stat st {};
    const bool moved = !entry_stat(back.get(), file, st);
    if (before == 'p') {
      // Renaming a name onto another name of the same file does nothing: a file never moved
      // stays as it is.
      if (previous && entry_stat(previous.get(), file, st) &&
          ::renameat(previous.get(), file.c_str(), folder, file.c_str()) != 0) {
        whole = false;
      }
    } else if (before == 'n') {
      if (moved && ::unlinkat(folder, file.c_str(), 0) != 0 && errno != ENOENT) whole = false;
    } else if (moved) {
      whole = false;  // the old file could not be kept aside
    }
  }
  if (!whole) return false;
  flush_folder(folder);
  remove_finished(folder, kRollbackName);
  flush_folder(folder);
  return true;
}

// A new folder beside the target that was never published is removed; a replaced one is
// emptied into the target.
void OutputFolder::State::recover_beside(bool exists, const struct stat& target_st) {
  const Journal journal = read_journal(lock.fd.get());
  const std::vector<std::string> entries =
      entries_of(parent.get()).value_or(std::vector<std::string>{});
  for (const std::string& entry : entries) {
    const bool tagged = starts_with(entry, beside(kNewTag)) || starts_with(entry, beside(kKeptTag));
    struct stat st {};
    if (!tagged || !entry_stat(parent.get(), entry, st) || !S_ISDIR(st.st_mode)) continue;
    const Found found = judge_beside(entry, st, journal, exists ? &target_st : nullptr);
    if (found == Found::unpublished) {
      remove_tree(parent.get(), entry);
    } else if (found != Found::removed && exists) {  // kept until there is a target
      const Fd now = open_folder(parent.get(), name);
      if (now) {
        finish_replaced(entry, now.get(),
                        found == Found::replaced ? journal.set : std::vector<std::string>{});
      }
    }
  }
}

// What a folder of this program's names beside the target is: one the lock file's record names
// (a new folder never published, or the folder a run replaced, whose old set the record
// gives), a kept folder it no longer names (with the marker), or an empty one made just before
// a crash (now removed). Refuses anything else, which is left alone: another user's, or one
// this program did not make.
OutputFolder::State::Found OutputFolder::State::judge_beside(const std::string& entry,
                                                             const struct stat& st,
                                                             const Journal& journal,
                                                             const struct stat* target_st) const {
  const std::string path = shown((target.parent_path() / entry).string());
  if (!ours(st)) {
    refuse(where, path +
                      " belongs to another user, so it is not this run's to recover: it is left "
                      "alone; remove it to run on this folder");
  }
  const bool named = entry == journal.folder;
  if (named && journal.kind == "new" && identifies(journal, st)) return Found::unpublished;
  if (named &&
      ((journal.kind == "new" && target_st != nullptr && identifies(journal, *target_st)) ||
       (journal.kind == "replaced" && identifies(journal, st)))) {
    return Found::replaced;
  }
  const Fd folder = open_folder(parent.get(), entry);
  if (folder && holds_marker(folder.get())) return Found::kept;
  if (::unlinkat(parent.get(), entry.c_str(), AT_REMOVEDIR) == 0) return Found::removed;
  refuse(where, path +
                    " is not a folder this program kept (it has no marker of discotune's): it is "
                    "left alone; move it away to run on this folder");
}

// A staged set is removed, a committed one moved into place, one being taken back taken back.
void OutputFolder::State::recover_inside() const {
  const Fd folder = open_folder(parent.get(), name);
  if (!folder) return;
  struct stat st {};
  for (const char* own : {kCommitName, kRollbackName}) {
    if (entry_stat(folder.get(), own, st) && !ours(st)) {
      refuse(where, shown((target / own).string()) +
                        " belongs to another user, so it is not this run's to finish: it is left "
                        "alone; remove it to run on this folder");
    }
  }
  if (entry_stat(folder.get(), kRollbackName, st) && !roll_back(folder.get())) {
    refuse(where, "a run before this one could not put the old set back: see " +
                      std::string(kRollbackName) + " inside the output folder");
  }
  if (const auto names = entries_of(folder.get())) {
    for (const std::string& entry : *names) {
      if (starts_with(entry, kStageTag) && entry_stat(folder.get(), entry, st) && ours(st)) {
        remove_tree(folder.get(), entry);
      }
    }
  }
  std::string failed;
  if (const int error = roll_forward(folder.get(), failed)) {
    fail(where,
         "cannot finish the set a run before this one committed (" + shown(failed) +
             " cannot be moved into place)",
         error);
  }
}

// Finishes what a run that was killed or crashed while publishing left.
void OutputFolder::State::recover() {
  struct stat target_st {};
  const bool exists = entry_stat(parent.get(), name, target_st) && S_ISDIR(target_st.st_mode);
  if (!lock_inside) recover_beside(exists, target_st);
  if (exists) recover_inside();
}

// Opens the new folder beside the target and records it in the lock file, so that a run after
// a crash knows it for this run's own.
Fd OutputFolder::State::open_new_folder(const std::string& fresh_name) {
  Fd fresh = open_folder(parent.get(), fresh_name);
  struct stat fresh_st {};
  if (!fresh || ::fstat(fresh.get(), &fresh_st) != 0) {
    fail(where, "cannot open the temporary folder " + shown(fresh_name), errno);
  }
  if (!write_journal(lock.fd.get(), {"new", fresh_name, fresh_st.st_dev, fresh_st.st_ino, set})) {
    fail(where, "cannot record the publication in the lock file", errno);
  }
  return fresh;
}

// Makes the new folder look like the old one: its mode and group, and every entry but the
// set's files. False when this folder or file system does not allow it (the set is then
// published inside instead).
bool OutputFolder::State::take_on_old_folder(int old_folder, int fresh) const {
  int error = adopt_attributes(old_folder, fresh);
  if (error == 0) error = carry_entries(old_folder, fresh, set);
  if (error != 0 && not_possible_here(error)) return false;
  if (error != 0) fail(where, "cannot carry the folder's other files into the new one", error);
  return true;
}

// Writes the set's files into the new folder and flushes it.
void OutputFolder::State::write_set(int fresh, const std::vector<OutputFile>& files) const {
  for (const OutputFile& file : files) write_new_file(fresh, file, where);
  if (!flush_folder(fresh)) fail(where, "cannot flush the new output folder", errno);
}

// Puts the new folder in the target's place: exchanged with the old folder, or renamed to a
// name that must stay free (with a plain rename where the file system has no such rename).
// `published` once it is in place.
OutputFolder::State::Step OutputFolder::State::put_in_place(const std::string& fresh_name,
                                                            bool exists) const {
  const unsigned flags = exists ? RENAME_EXCHANGE : RENAME_NOREPLACE;
  if (::renameat2(parent.get(), fresh_name.c_str(), parent.get(), name.c_str(), flags) == 0) {
    return Step::published;
  }
  const int error = errno;
  if (!exists && (error == EEXIST || error == ENOTEMPTY)) return Step::again;
  if (!exists && error == EINVAL) {
    if (::renameat(parent.get(), fresh_name.c_str(), parent.get(), name.c_str()) != 0) {
      fail(where, "cannot publish the new set", errno);
    }
  } else if (exists && not_possible_here(error)) {
    return Step::inside;
  } else {
    fail(where, "cannot publish the new set", error);
  }
  return Step::published;
}

// Publishes by exchanging the target with a new folder beside it (see the header). `inside`
// when this folder or file system does not allow it; `again` when the target appeared while
// the first set for it was being written.
OutputFolder::State::Step OutputFolder::State::publish_by_exchange(
    const std::vector<OutputFile>& files) {
  struct stat old_st {};
  const bool exists = entry_stat(parent.get(), name, old_st);
  if (exists && !S_ISDIR(old_st.st_mode)) {
    refuse(where,
           "cannot create the output folder: " + shown(target.string()) + " is not a folder");
  }
  Fd old_folder;
  if (exists) {
    old_folder = open_folder(parent.get(), name);
    if (!old_folder) fail(where, "cannot open the output folder", errno);
    if (!can_be_replaced(old_folder.get(), set)) return Step::inside;
  }
  const std::string fresh_name = make_unique_folder(parent.get(), beside(kNewTag), 0777, where);
  TemporaryFolder guard(parent.get(), fresh_name);
  const Fd fresh = open_new_folder(fresh_name);
  if (exists && !take_on_old_folder(old_folder.get(), fresh.get())) return Step::inside;
  write_set(fresh.get(), files);
  if (const Step step = put_in_place(fresh_name, exists); step != Step::published) return step;
  guard.keep();
  published = true;
  const int flushed = flush_folder(parent.get()) ? 0 : errno;
  if (exists) {
    const Fd now = open_folder(parent.get(), name);
    if (now) finish_replaced(fresh_name, now.get(), set);
  }
  if (flushed != 0) {
    throw Failure(ExitStatus::io_error, where +
                                            ": the new set is in place, but flushing the folder "
                                            "to the disk failed: " +
                                            reason(flushed));
  }
  return Step::published;
}

// Publishes inside the target: the set is staged with the old set's files kept aside (hard
// links) and its list, committed by one rename, then moved into place; when a move fails, the
// old set is put back (see the header).
void OutputFolder::State::publish_inside(const std::vector<OutputFile>& files) {
  const Fd folder = open_folder(parent.get(), name);
  if (!folder) fail(where, "cannot open the output folder", errno);
  const std::string stage = make_unique_folder(folder.get(), kStageTag, 0700, where);
  TemporaryFolder guard(folder.get(), stage);
  const Fd staged = open_folder(folder.get(), stage);
  if (!staged) fail(where, "cannot open the temporary folder " + stage, errno);
  for (const OutputFile& file : files) write_new_file(staged.get(), file, where);
  if (::mkdirat(staged.get(), kPreviousName, 0700) != 0) {
    fail(where, "cannot create the temporary folder " + stage + "/" + kPreviousName, errno);
  }
  const Fd previous = open_folder(staged.get(), kPreviousName);
  Manifest manifest;
  for (const OutputFile& file : files) {
    struct stat st {};
    char before = 'n';
    if (entry_stat(folder.get(), file.name, st)) {
      before = 'p';
      if (!previous ||
          ::linkat(folder.get(), file.name.c_str(), previous.get(), file.name.c_str(), 0) != 0) {
        if (!not_possible_here(errno)) fail(where, "cannot keep the old set aside", errno);
        before = 'u';
      }
    }
    manifest.emplace_back(file.name, before);
  }
  write_new_file(staged.get(), {kManifestName, manifest_text(manifest)}, where);
  if (!flush_folder(previous.get()) || !flush_folder(staged.get())) {
    fail(where, "cannot flush the staged set", errno);
  }
  if (::renameat(folder.get(), stage.c_str(), folder.get(), kCommitName) != 0) {
    fail(where, "cannot commit the new set", errno);
  }
  guard.keep();
  published = true;
  const int flushed = flush_folder(folder.get()) ? 0 : errno;
  std::string failed;
  if (const int error = roll_forward(folder.get(), failed)) {
    published = false;
    const std::string what = "cannot move " + shown(failed) + " into place";
    if (roll_back(folder.get())) fail(where, what + " (the old set is back)", error);
    fail(where,
         what +
             " and the old set cannot all be put back (the next run on this folder tries "
             "again)",
         error);
  }
  if (flushed != 0) {
    throw Failure(ExitStatus::io_error, where +
                                            ": the new set is in place, but flushing the folder "
                                            "to the disk failed: " +
                                            reason(flushed));
  }
}

OutputFolder::OutputFolder(const std::string& folder, std::vector<std::string> names)
    : state_(std::make_unique<State>()) {
  install_signal_handlers();
  const SignalSection section;
  State& s = *state_;
  if (run_to_clean_up != nullptr) throw std::logic_error("OutputFolder: one at a time");
  run_to_clean_up = state_.get();
  clean_up_run = [](void* run) { static_cast<State*>(run)->clean_up(); };
  if (folder.empty()) {
    throw Failure(ExitStatus::usage, "--outdir is empty: give the folder for the result files");
  }
  s.where = shown(folder);
  s.set = std::move(names);
  s.resolve(folder);
  s.check_names();
  s.create_parents();
  s.lock_folder_for_the_run();
  s.check_target();
  s.recover();
}

OutputFolder::~OutputFolder() = default;

void OutputFolder::publish(const std::vector<OutputFile>& files) {
  const SignalSection section;
  State& s = *state_;
  for (const OutputFile& file : files) {
    if (!contains(s.set, file.name)) throw std::logic_error("publish: a file outside the set");
  }
  s.check_target();  // again: the folder may have changed during the long work
  for (int attempt = 0; attempt < 3; ++attempt) {
    struct stat target_st {};
    struct stat parent_st {};
    const bool exists = entry_stat(s.parent.get(), s.name, target_st);
    const bool mount_point =
        exists && ::fstat(s.parent.get(), &parent_st) == 0 && parent_st.st_dev != target_st.st_dev;
    if (s.lock_inside || mount_point || holds_working_folder(s.target)) break;
    const State::Step step = s.publish_by_exchange(files);
    if (step == State::Step::published) {
      s.release_locks();
      return;
    }
    if (step == State::Step::inside) break;
  }
  s.publish_inside(files);
  s.release_locks();
}

void flush_standard_output() {
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
    const int error = errno;
    throw Failure(ExitStatus::io_error, "standard output: cannot write: " + reason(error) +
                                            " (the result files are complete)");
  }
}

}  // namespace discotune::cli
