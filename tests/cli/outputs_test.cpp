// The output set under faults. A preloaded library (tests/faults/fault_shim.c) kills the program,
// or makes the call fail, at each file-system call it makes in turn; after each, the output
// folder holds the complete old set or the complete new set and the user's other files, a
// failed run has left nothing behind, and the next run cleans up whatever a killed one left.
// Also: the lock that keeps a second run off the folder, a failed write to standard output, a
// read error in the count table, and names at the file system's limit.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "cli_support.hpp"

namespace discotune::cli_test {
namespace {

const fs::path kShim = DISCOTUNE_FAULT_SHIM;
constexpr int kCannotWrite = 73;
constexpr int kIoError = 74;
constexpr int kBusy = 75;
constexpr int kKilled = 128 + SIGKILL;

const std::vector<std::string> kAnalyzeSet{"discotune.results.tsv", "discotune.scale_factors.tsv",
                                           "discotune.summary.json"};
const std::vector<std::string> kSimulateSet{"simulated.counts.tsv", "simulated.samples.csv",
                                            "simulated.truth.tsv"};

// Everything under a folder, hidden entries included: files by name, folders with a trailing
// '/', symbolic links as "name -> text".
std::set<std::string> entries_under(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string name = entry.path().lexically_relative(folder).string();
    if (entry.is_symlink()) {
      names.insert(name + " -> " + fs::read_symlink(entry.path()).string());
    } else {
      names.insert(entry.is_directory() ? name + "/" : name);
    }
  }
  return names;
}

// The environment that preloads the fault library: `what` ("kill", "stop", "fail") at call
// `at`, and the log of the calls counted written to `log`.
Launch faulty(long at, const std::string& what, const fs::path& log = {}) {
  const char* asan = std::getenv("ASAN_OPTIONS");
  Launch launch;
  launch.env = {
      "LD_PRELOAD=" + kShim.string(),
      // The sanitizers' runtime must come first unless told otherwise.
      "ASAN_OPTIONS=" + std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0"};
  if (at > 0) {
    launch.env.push_back("DISCOTUNE_FAULT_AT=" + std::to_string(at));
    launch.env.push_back("DISCOTUNE_FAULT_DO=" + what);
  }
  if (!log.empty()) launch.env.push_back("DISCOTUNE_FAULT_COUNT=" + log.string());
  return launch;
}

// The calls a run makes, counted on a copy of `work` in `scratch` (so `work` is left as it was):
// the run with `args` there, logged to `log`, into `steps`.
void record_calls(const fs::path& work, const fs::path& scratch, const fs::path& log,
                  const std::vector<std::string>& args, std::vector<std::string>& steps) {
  fs::copy(work, scratch, fs::copy_options::recursive);
  ASSERT_EQ(run_program(args, scratch, faulty(0, "", log)).status, 0);
  steps = lines_of(read_file(log));
}

std::vector<std::string> analyze_args(int seed, const std::string& outdir = "out",
                                      const std::string& inputs = "inputs") {
  return std::vector<std::string>{"analyze",
                                  "--counts",
                                  inputs + "/simulated.counts.tsv",
                                  "--samples",
                                  inputs + "/simulated.samples.csv",
                                  "--quiet",
                                  "--threads",
                                  "1",
                                  "--outdir",
                                  outdir,
                                  "--seed",
                                  std::to_string(seed)} +
         short_chains(5, 50);
}

std::vector<std::string> simulate_args(int seed, const std::string& outdir = "out") {
  return {"simulate", "--outdir", outdir, "--units", "50", "--seed", std::to_string(seed)};
}

// The inputs, and the sets an old run (seed 1) and a new run (seed 2) write, made once.
class Sets {
 public:
  static const Sets& get() {
    static const Sets sets;
    return sets;
  }
  const fs::path& inputs() const { return inputs_; }
  const std::map<std::string, std::string>& of(int seed) const { return files_.at(seed); }

 private:
  Sets() {
    inputs_ = dir_ / "inputs";
    const Outcome sim = run_program(
        {"simulate", "--outdir", "inputs", "--units", "200", "--seed", "3"}, dir_.path());
    if (sim.status != 0) throw std::runtime_error("simulate failed");
    for (const int seed : {1, 2}) {
      const TempDir run;
      fs::copy(inputs_, run / "inputs");
      if (run_program(analyze_args(seed), run.path()).status != 0 ||
          run_program(simulate_args(seed, "sim"), run.path()).status != 0) {
        throw std::runtime_error("a reference run failed");
      }
      for (const std::string& name : kAnalyzeSet)
        files_[seed][name] = read_file(run / "out" / name);
      for (const std::string& name : kSimulateSet) {
        files_[seed][name] = read_file(run / "sim" / name);
      }
    }
  }
  TempDir dir_;
  fs::path inputs_;
  std::map<int, std::map<std::string, std::string>> files_;
};

// Which run wrote the set in `folder`: "absent" (no folder), "none" (no file of the set),
// "seed 1", "seed 2", or a list of what each file is where they disagree or one is damaged.
// A summary is known by its seed (it also holds timings); a file both runs write alike
// (the scale factors) agrees with either.
std::string set_in(const fs::path& folder, const std::vector<std::string>& set) {
  if (!fs::exists(folder)) return "absent";
  std::set<std::string> seen;
  std::string each;
  for (const std::string& name : set) {
    std::string version = "missing";
    const fs::path path = folder / name;
    if (fs::exists(path)) {
      const std::string text = read_file(path);
      version = "damaged";
      for (const int seed : {1, 2}) {
        const std::string& reference = Sets::get().of(seed).at(name);
        const bool summary = name.size() > 5 && name.substr(name.size() - 5) == ".json";
        bool same = text == reference;
        if (summary) {
          const json j = json::parse(text, nullptr, false);
          same = !j.is_discarded() && j.contains("seeds") && j["seeds"]["seed"] == seed;
        }
        if (same) version = version == "damaged" ? "seed " + std::to_string(seed) : "either";
      }
    }
    each += name + "=" + version + " ";
    if (version != "either") seen.insert(version);
  }
  if (seen.size() == 1 && *seen.begin() == "missing") return "none";
  if (seen.size() == 1) return *seen.begin();
  return each;
}

struct Scenario {
  const char* name;
  const char* outdir;
  bool simulate;   // the set of `simulate`, else of `analyze`
  bool old_set;    // the folder holds a set (seed 1), a note and a link to it before the run
  bool subfolder;  // and a subfolder: the set is then published inside the folder
  bool from_inside = false;  // the run's working folder is the output folder (--outdir .), so
                             // the set is published inside it too
  bool sticky = false;       // the folder above is shared: world-writable, sticky (as /tmp)
};

void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

class Faults : public testing::TestWithParam<Scenario> {
 protected:
  const std::vector<std::string>& set() const {
    return GetParam().simulate ? kSimulateSet : kAnalyzeSet;
  }
  std::vector<std::string> args(int seed) const {
    if (GetParam().from_inside) {
      return GetParam().simulate ? simulate_args(seed, ".") : analyze_args(seed, ".", "../inputs");
    }
    const std::string outdir = GetParam().outdir;
    return GetParam().simulate ? simulate_args(seed, outdir) : analyze_args(seed, outdir);
  }
  // Where the runs start: the output folder itself, or the folder above it.
  fs::path cwd(const TempDir& work) const {
    return GetParam().from_inside ? work / GetParam().outdir : work.path();
  }

  // A run of another set (another prefix) on the folder: it finishes what a killed run left
  // before it writes its own set, which is then removed again.
  void recover(const TempDir& work) const {
    const std::vector<std::string> other{"recovery.counts.tsv", "recovery.samples.csv",
                                         "recovery.truth.tsv"};
    const std::string outdir = GetParam().from_inside ? "." : GetParam().outdir;
    const Outcome o = run_program(
        {"simulate", "--outdir", outdir, "--units", "20", "--seed", "9", "--prefix", "recovery"},
        cwd(work));
    ASSERT_EQ(o.status, 0) << o;
    for (const std::string& name : other) fs::remove(work / GetParam().outdir / name);
  }

  // A folder as the run finds it.
  void prepare(const TempDir& work) const {
    fs::copy(Sets::get().inputs(), work / "inputs");
    const fs::path out = work / GetParam().outdir;
    if (GetParam().from_inside) fs::create_directories(out);
    if (GetParam().sticky) {
      fs::create_directories(out.parent_path());
      fs::permissions(out.parent_path(), fs::perms::all | fs::perms::sticky_bit);
    }
    if (!GetParam().old_set) return;
    fs::create_directories(out);
    for (const std::string& name : set()) write_file(out / name, Sets::get().of(1).at(name));
    write_file(out / "notes.txt", "kept\n");
    fs::create_symlink("notes.txt", out / "notes.link");
    if (GetParam().subfolder) {
      fs::create_directory(out / "plots");
      write_file(out / "plots" / "figure.txt", "mine\n");
    }
  }

  // The user's files are there as they were.
  void expect_other_files(const fs::path& out) const {
    if (!GetParam().old_set) return;
    EXPECT_EQ(read_file(out / "notes.txt"), "kept\n");
    EXPECT_EQ(fs::read_symlink(out / "notes.link"), "notes.txt");
    if (GetParam().subfolder) {
      EXPECT_EQ(read_file(out / "plots" / "figure.txt"), "mine\n");
    }
  }

  // What a run that published its set leaves: what was there, the output folder (and the
  // folders above it) and the set's files.
  std::set<std::string> published(std::set<std::string> before) const {
    fs::path folder;
    for (const auto& part : fs::path(GetParam().outdir)) {
      folder /= part;
      before.insert(folder.string() + "/");
    }
    for (const std::string& name : set()) before.insert((folder / name).string());
    return before;
  }

  // The calls the run makes that change the file system, by name.
  std::vector<std::string> calls() const {
    const TempDir work;
    const TempDir logs;
    prepare(work);
    const Outcome o = run_program(args(2), cwd(work), faulty(0, "", logs / "calls"));
    EXPECT_EQ(o.status, 0) << o;
    return lines_of(read_file(logs / "calls"));
  }
};

// Each call in turn: the run is killed just before it, or it fails. Killed: the folder holds
// the old or the new set whole (inside the folder, a kill among the final renames may leave a
// mix of whole files, with the committed set that the next run completes), and once a run of
// another set has opened the folder, the old or the new set whole in every case. Failed: the
// run either published (a step whose failure it survives or reports with 74) or failed with 73
// and left everything exactly as it was. After either, a run without faults publishes its set
// and leaves nothing else behind.
TEST_P(Faults, EveryCallKilledOrFailedLosesNothingAndLeavesNothing) {
  const std::vector<std::string> steps = calls();
  ASSERT_GT(steps.size(), 10u);
  const std::string old_state = GetParam().old_set ? "seed 1" : "absent";
  for (std::size_t at = 1; at <= steps.size(); ++at) {
    for (const std::string what : {"kill", "fail"}) {
      SCOPED_TRACE(what + " at call " + std::to_string(at) + " (" + steps[at - 1] + ")");
      const TempDir work;
      prepare(work);
      const fs::path out = work / GetParam().outdir;
      const std::set<std::string> before = entries_under(work.path());
      const Outcome o = run_program(args(2), cwd(work), faulty(static_cast<long>(at), what));
      const std::string state = set_in(out, set());
      const bool inside = GetParam().subfolder || GetParam().from_inside;
      if (what == "kill") {
        ASSERT_EQ(o.status, kKilled) << o;
        if (inside && fs::exists(out / ".discotune.commit")) {
          EXPECT_EQ(state.find("damaged"), std::string::npos) << state;
          EXPECT_EQ(state.find("missing"), std::string::npos) << state;
        } else {
          EXPECT_TRUE(state == old_state || state == "seed 2") << state;
        }
        recover(work);
        const std::string recovered = set_in(out, set());
        EXPECT_TRUE(recovered == old_state || recovered == "seed 2" ||
                    (old_state == "absent" && recovered == "none"))
            << "after recovery: " << recovered;
      } else if (o.status == 0 || o.status == kIoError) {
        EXPECT_EQ(state, "seed 2") << o;
      } else {
        EXPECT_EQ(o.status, kCannotWrite) << o;
        EXPECT_EQ(lines_of(without_warnings(o.err)).size(), 1u) << o;
        EXPECT_EQ(entries_under(work.path()), before) << o;
      }
      if (fs::exists(out)) expect_other_files(out);

      const Outcome next = run_program(args(2), cwd(work));
      ASSERT_EQ(next.status, 0) << next;
      EXPECT_EQ(set_in(out, set()), "seed 2");
      EXPECT_EQ(entries_under(work.path()), published(before));
      expect_other_files(out);
      if (testing::Test::HasFailure()) return;  // one step's report is enough
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sets, Faults,
    testing::Values(
        Scenario{"analyze_first_run", "out", false, false, false},
        Scenario{"analyze_first_run_in_new_folders", "new/deeper/out", false, false, false},
        Scenario{"analyze_rerun_folder_exchanged", "out", false, true, false},
        Scenario{"analyze_rerun_published_inside", "out", false, true, true},
        Scenario{"analyze_rerun_in_the_working_folder", "out", false, true, false, true},
        Scenario{"analyze_rerun_inside_another_output_folder", "out/sub", false, true, false},
        Scenario{"analyze_rerun_in_a_shared_sticky_folder", "shared/out", false, true, false, false,
                 true},
        Scenario{"simulate_rerun_folder_exchanged", "out", true, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Two runs at once on one folder, or on a folder and a folder inside it: the first, stopped
// while it holds its folder (just before it writes its set), and a second, which stops at once
// with its own status, names the lock the first holds and writes nothing; the first then
// finishes, and so does the second when it is run again, each leaving the other's set whole.
struct Overlap {
  const char* name;
  const char* first;   // the first run's --outdir, which holds an old set (seed 2) when "out"
  const char* second;  // the second run's
  const char* holder;  // the second run's message: whose folder is held
};

void PrintTo(const Overlap& c, std::ostream* os) { *os << c.name; }

class OutputLock : public testing::TestWithParam<Overlap> {};

INSTANTIATE_TEST_SUITE_P(Runs, OutputLock,
                         testing::Values(Overlap{"same_folder", "out", "out",
                                                 "this output folder or a folder inside it"},
                                         Overlap{"outer_folder_first", "out", "out/sub",
                                                 "the folder that holds this output folder"},
                                         Overlap{"inner_folder_first", "out/sub", "out",
                                                 "this output folder or a folder inside it"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(OutputLock, ASecondRunStopsAtOnceAndWritesNothing) {
  const Overlap& c = GetParam();
  const TempDir work;
  const TempDir scratch;
  const TempDir logs;
  fs::copy(Sets::get().inputs(), work / "inputs");
  ASSERT_EQ(run_program(analyze_args(2), work.path()).status, 0);
  // The first run's calls, on a copy of the folder: it is stopped at the first folder it makes
  // after its locks, the new folder of its set.
  std::vector<std::string> steps;
  ASSERT_NO_FATAL_FAILURE(
      record_calls(work.path(), scratch.path(), logs / "calls", analyze_args(1, c.first), steps));
  const auto mkdir = std::find(steps.begin(), steps.end(), "mkdirat");
  ASSERT_NE(mkdir, steps.end());

  const Child first = start_program(analyze_args(1, c.first), work.path(),
                                    faulty(mkdir - steps.begin() + 1, "stop"));
  ASSERT_EQ(wait_program(first, true).status, 128 + SIGSTOP);
  const std::set<std::string> before = entries_under(work.path());
  const Outcome second = run_program(analyze_args(2, c.second), work.path());
  const std::set<std::string> after_second = entries_under(work.path());
  ::kill(first.pid, SIGCONT);
  const Outcome first_done = wait_program(first);

  EXPECT_EQ(second.status, kBusy) << second;
  EXPECT_EQ(second.out, "");
  const std::string expected =
      "discotune: error: " + std::string(c.second) + ": another discotune run is writing to ";
  EXPECT_EQ(second.err.rfind(expected, 0), 0u) << second.err;
  EXPECT_NE(second.err.find(c.holder), std::string::npos) << second.err;
  EXPECT_NE(second.err.find("/.out.discotune.lock); try again when it has finished"),
            std::string::npos)
      << second.err;
  EXPECT_EQ(lines_of(second.err).size(), 1u);
  EXPECT_EQ(after_second, before);
  EXPECT_EQ(first_done.status, 0) << first_done;
  EXPECT_EQ(set_in(work / c.first, kAnalyzeSet), "seed 1");

  ASSERT_EQ(run_program(analyze_args(2, c.second), work.path()).status, 0);
  EXPECT_EQ(set_in(work / c.second, kAnalyzeSet), "seed 2");
  if (std::string(c.first) != c.second) {
    EXPECT_EQ(set_in(work / c.first, kAnalyzeSet), "seed 1");
  }
  for (const std::string& entry : entries_under(work.path())) {
    EXPECT_EQ(entry.find(".discotune."), std::string::npos) << entry;
  }
}

// A run two levels down (out/a/b) stopped just before it writes its set, and a rerun on out:
// out holds the subfolder a, so the rerun publishes inside out, and both sets are whole.
TEST(OutputLock, ARunTwoLevelsDownAndARunOnTheOuterFolderBothPublish) {
  const TempDir work;
  const TempDir scratch;
  const TempDir logs;
  fs::copy(Sets::get().inputs(), work / "inputs");
  ASSERT_EQ(run_program(analyze_args(2), work.path()).status, 0);
  std::vector<std::string> steps;
  ASSERT_NO_FATAL_FAILURE(
      record_calls(work.path(), scratch.path(), logs / "calls", analyze_args(1, "out/a/b"), steps));
  // Its first folder made is out/a (to hold its lock), the second the new folder of its set.
  const auto first_mkdir = std::find(steps.begin(), steps.end(), "mkdir");
  const auto mkdir = std::find(steps.begin(), steps.end(), "mkdirat");
  ASSERT_NE(first_mkdir, steps.end());
  ASSERT_NE(mkdir, steps.end());

  const Child inner = start_program(analyze_args(1, "out/a/b"), work.path(),
                                    faulty(mkdir - steps.begin() + 1, "stop"));
  ASSERT_EQ(wait_program(inner, true).status, 128 + SIGSTOP);
  const Outcome outer = run_program(analyze_args(1), work.path());
  ::kill(inner.pid, SIGCONT);
  const Outcome inner_done = wait_program(inner);
  EXPECT_EQ(outer.status, 0) << outer;
  EXPECT_EQ(inner_done.status, 0) << inner_done;
  EXPECT_EQ(set_in(work / "out", kAnalyzeSet), "seed 1");
  EXPECT_EQ(set_in(work / "out/a/b", kAnalyzeSet), "seed 1");
  for (const std::string& entry : entries_under(work.path())) {
    EXPECT_EQ(entry.find(".discotune."), std::string::npos) << entry;
  }
}

// The lock of the folder above, held by something other than a run (here the test itself): when
// it is this user's (or the folder's owner's), the run on the folder inside stops at once,
// naming it; when it is a third user's, whose runs could not replace that folder, it is passed
// over and left as it is.
TEST(OutputLock, TheFolderAbovesLockIsHonouredUnlessItIsAThirdUsers) {
  for (const bool third_user : {false, true}) {
    SCOPED_TRACE(third_user ? "a third user's" : "this user's");
    if (third_user && ::geteuid() != 0) GTEST_SKIP() << "needs root to give a file away";
    const TempDir work;
    fs::copy(Sets::get().inputs(), work / "inputs");
    fs::create_directory(work / "out");
    const fs::path above_lock = work / ".out.discotune.lock";
    write_file(above_lock, "");
    if (third_user) {
      ASSERT_EQ(::chown(above_lock.c_str(), 65534, 65534), 0);
    }
    const int held = ::open(above_lock.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    const std::set<std::string> before = entries_under(work.path());
    const Outcome o = run_program(analyze_args(1, "out/sub"), work.path());
    ::close(held);
    EXPECT_TRUE(fs::exists(above_lock));
    if (third_user) {
      EXPECT_EQ(o.status, 0) << o;
      EXPECT_EQ(set_in(work / "out/sub", kAnalyzeSet), "seed 1");
    } else {
      EXPECT_EQ(o.status, kBusy) << o;
      EXPECT_NE(o.err.find("the folder that holds this output folder (it holds " +
                           above_lock.string() + ")"),
                std::string::npos)
          << o.err;
      EXPECT_EQ(entries_under(work.path()), before);
    }
  }
}

// What has one of this program's names beside the output folder (or is its lock) but is not
// this user's, or was not made by this program: it is left alone, and the rerun is refused
// before the work with a message naming it; the old set stays. (As in a shared sticky folder
// above the output folder, where another user may put anything there.)
struct Planted {
  const char* name;
  const char* entry;  // beside the output folder
  void (*plant)(const fs::path& entry);
  bool other_user;  // given to another user (as root only)
  const char* what;
};

void PrintTo(const Planted& c, std::ostream* os) { *os << c.name; }

void folder_with_a_note_and_a_link(const fs::path& folder) {
  fs::create_directory(folder);
  write_file(folder / "notes.txt", "planted\n");
  fs::create_symlink("/etc/shadow", folder / "discotune.results.tsv");
}

void marked_folder(const fs::path& folder) {
  folder_with_a_note_and_a_link(folder);
  write_file(folder / ".discotune.recovery", "a replaced output folder kept by discotune\n");
}

const Planted kPlanted[] = {
    {"kept_folder_without_a_marker", ".out.discotune.kept-planted", folder_with_a_note_and_a_link,
     false, "/.out.discotune.kept-planted is not a folder this program kept"},
    {"new_folder_without_a_marker", ".out.discotune.new-planted", folder_with_a_note_and_a_link,
     false, "/.out.discotune.new-planted is not a folder this program kept"},
    {"marked_folder_of_another_user", ".out.discotune.kept-planted", marked_folder, true,
     "/.out.discotune.kept-planted belongs to another user"},
    {"committed_set_of_another_user", "out/.discotune.commit",
     [](const fs::path& folder) {
       fs::create_directory(folder);
       write_file(folder / ".set", std::string("discotune.results.tsv\0n\0", 24));
       fs::create_symlink("/etc/shadow", folder / "discotune.results.tsv");
     },
     true, "/out/.discotune.commit belongs to another user"},
    {"lock_file_of_another_user", ".out.discotune.lock",
     [](const fs::path& file) { write_file(file, ""); }, true,
     "/.out.discotune.lock belongs to another user"},
    {"lock_file_with_other_content", ".out.discotune.lock",
     [](const fs::path& file) { write_file(file, "not a lock\n"); }, false,
     "/.out.discotune.lock holds something other than discotune's lock records"},
    {"lock_file_a_fifo", ".out.discotune.lock",
     [](const fs::path& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0); }, false,
     "/.out.discotune.lock is not a regular file"},
    {"lock_file_a_link", ".out.discotune.lock",
     [](const fs::path& file) { fs::create_symlink("/etc/passwd", file); }, false,
     "/.out.discotune.lock is a symbolic link"},
};

class PlantedEntries : public testing::TestWithParam<Planted> {};

INSTANTIATE_TEST_SUITE_P(Cases, PlantedEntries, testing::ValuesIn(kPlanted),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(PlantedEntries, AreLeftAloneAndTheRunIsRefused) {
  const Planted& c = GetParam();
  if (c.other_user && ::geteuid() != 0) GTEST_SKIP() << "needs root to give a file away";
  const TempDir work;
  fs::copy(Sets::get().inputs(), work / "inputs");
  ASSERT_EQ(run_program(analyze_args(1), work.path()).status, 0);
  c.plant(work / c.entry);
  if (c.other_user) {
    if (fs::is_directory(work / c.entry)) {
      for (const auto& entry : fs::recursive_directory_iterator(work / c.entry)) {
        ASSERT_EQ(::lchown(entry.path().c_str(), 65534, 65534), 0);
      }
    }
    ASSERT_EQ(::lchown((work / c.entry).c_str(), 65534, 65534), 0);
  }
  const std::set<std::string> before = entries_under(work.path());
  const Outcome o = run_program(analyze_args(2), work.path());
  EXPECT_EQ(o.status, kCannotWrite) << o;
  EXPECT_EQ(o.err.rfind("discotune: error: out: ", 0), 0u) << o.err;
  EXPECT_NE(o.err.find(c.what), std::string::npos) << o.err;
  EXPECT_EQ(lines_of(o.err).size(), 1u) << o.err;
  EXPECT_EQ(entries_under(work.path()), before);
  EXPECT_EQ(set_in(work / "out", kAnalyzeSet), "seed 1");
}

// The replaced folder, emptied, cannot be removed (the removal fails with EIO): the new set is
// published, and the warning gives the reason and where the folder is kept; the next run
// removes it.
TEST(FailedCleanup, AReplacedFolderThatCannotBeRemovedIsKeptWithItsReason) {
  const TempDir work;
  const TempDir logs;
  fs::copy(Sets::get().inputs(), work / "inputs");
  ASSERT_EQ(run_program(analyze_args(1), work.path()).status, 0);
  ASSERT_EQ(run_program(analyze_args(2), work.path(), faulty(0, "", logs / "calls")).status, 0);
  const std::vector<std::string> steps = lines_of(read_file(logs / "calls"));
  // After the exchange, the old folder's entries go, the folder is flushed, then removed.
  std::size_t removal = 0;
  for (std::size_t i = 1; i + 1 < steps.size(); ++i) {
    if (steps[i - 1] == "fsync" && steps[i] == "unlinkat" && steps[i + 1] == "fsync") removal = i;
  }
  ASSERT_GT(removal, 0u);
  const Outcome o =
      run_program(analyze_args(1), work.path(), faulty(static_cast<long>(removal + 1), "fail"));
  EXPECT_EQ(o.status, 0) << o;
  EXPECT_EQ(set_in(work / "out", kAnalyzeSet), "seed 1");
  const std::string kept = "/.out.discotune.kept-";
  // The publisher's one warning, beside the chains' (the short chains may warn).
  std::vector<std::string> own;
  for (const std::string& line : lines_of(o.err)) {
    if (line.rfind("discotune: warning: out: ", 0) == 0) own.push_back(line);
  }
  ASSERT_EQ(own.size(), 1u) << o.err;
  EXPECT_EQ(own[0].rfind("discotune: warning: out: the replaced output folder could not be removed "
                         "(Input/output error); it is kept as ",
                         0),
            0u)
      << o.err;
  EXPECT_NE(own[0].find(kept), std::string::npos) << o.err;
  EXPECT_EQ(without_warnings(o.err), "") << o.err;
  // Without the lock file's record of it, the kept folder is known by its marker.
  fs::remove(work / ".out.discotune.lock");
  ASSERT_EQ(run_program(analyze_args(2), work.path()).status, 0);
  for (const auto& entry : fs::directory_iterator(work.path())) {
    EXPECT_EQ(entry.path().filename().string().find(".out.discotune."), std::string::npos)
        << entry.path();
  }
}

// A run ended by a signal while it works (SIGINT, SIGTERM, SIGHUP, SIGQUIT) ends by that signal,
// and leaves everything as it was: no lock file (of its folder or of the folder above), none of
// the folders it made, the old set.
struct Interruption {
  const char* name;
  int signal;
  const char* outdir;
  bool old_set;
};

void PrintTo(const Interruption& c, std::ostream* os) { *os << c.name; }

class Signals : public testing::TestWithParam<Interruption> {};

INSTANTIATE_TEST_SUITE_P(
    Runs, Signals,
    testing::Values(Interruption{"interrupted_first_run", SIGINT, "new/deeper/out", false},
                    Interruption{"terminated_rerun", SIGTERM, "out", true},
                    Interruption{"hung_up_first_run", SIGHUP, "new/deeper/out", false},
                    Interruption{"quit_rerun", SIGQUIT, "out", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_P(Signals, EndTheRunAndLeaveNothingBehind) {
  const Interruption& c = GetParam();
  const TempDir work;
  fs::copy(Sets::get().inputs(), work / "inputs");
  if (c.old_set) {
    ASSERT_EQ(run_program(analyze_args(1), work.path()).status, 0);
  }
  const std::set<std::string> before = entries_under(work.path());
  const fs::path outdir = c.outdir;
  const fs::path lock = work / outdir.parent_path() / ".out.discotune.lock";
  const fs::path above_lock =
      work.path().parent_path() / ("." + work.path().filename().string() + ".discotune.lock");
  // Chains long enough that the run is still working when the signal comes.
  const std::vector<std::string> args{"analyze",
                                      "--counts",
                                      "inputs/simulated.counts.tsv",
                                      "--samples",
                                      "inputs/simulated.samples.csv",
                                      "--threads",
                                      "2",
                                      "--outdir",
                                      c.outdir,
                                      "--burnin",
                                      "10000000",
                                      "--n-sim",
                                      "50"};
  // The child takes the signal's default disposition, and dumps no core.
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  struct sigaction saved {};
  ASSERT_EQ(::sigaction(c.signal, &default_action, &saved), 0);
  const rlimit no_core{0, 0};
  rlimit saved_core{};
  ::getrlimit(RLIMIT_CORE, &saved_core);
  ::setrlimit(RLIMIT_CORE, &no_core);
  const Child child = start_program(args, work.path());
  ::sigaction(c.signal, &saved, nullptr);
  ::setrlimit(RLIMIT_CORE, &saved_core);

  // Once it holds its folder and works (it has said what it read), the signal; then the end,
  // within a minute or the test fails.
  const fs::path progress = *child.capture / "stderr";
  const auto working = [&] {
    return fs::exists(lock) && read_file(progress).find(" genes x ") != std::string::npos;
  };
  bool running = true;
  for (int i = 0; i < 60000 && running && !working(); ++i) {
    siginfo_t info{};
    running =
        ::waitid(P_PID, static_cast<id_t>(child.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == 0;
    ::usleep(1000);
  }
  ASSERT_TRUE(running) << wait_program(child);
  ::kill(child.pid, c.signal);
  for (int i = 0; i < 60000 && running; ++i) {
    siginfo_t info{};
    running =
        ::waitid(P_PID, static_cast<id_t>(child.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == 0;
    if (running) ::usleep(1000);
  }
  if (running) ::kill(child.pid, SIGKILL);
  const Outcome o = wait_program(child);
  EXPECT_FALSE(running) << "the run did not end on the signal";
  EXPECT_EQ(o.status, 128 + c.signal) << o;
  EXPECT_EQ(o.err.find("error"), std::string::npos) << o;
  EXPECT_EQ(entries_under(work.path()), before);
  EXPECT_FALSE(fs::exists(above_lock)) << above_lock;
  if (c.old_set) {
    EXPECT_EQ(set_in(work / "out", kAnalyzeSet), "seed 1");
  }
}

// A signal that comes while the set is being published takes effect once it is in place: the
// run ends by it, with the new set whole and no lock left.
TEST(Signals, WhilePublishingTakeEffectOnceTheSetIsInPlace) {
  const TempDir work;
  const TempDir scratch;
  const TempDir logs;
  fs::copy(Sets::get().inputs(), work / "inputs");
  ASSERT_EQ(run_program(analyze_args(1), work.path()).status, 0);
  std::vector<std::string> steps;
  ASSERT_NO_FATAL_FAILURE(
      record_calls(work.path(), scratch.path(), logs / "calls", analyze_args(2), steps));
  const auto mkdir = std::find(steps.begin(), steps.end(), "mkdirat");  // the new folder
  ASSERT_NE(mkdir, steps.end());
  const std::set<std::string> before = entries_under(work.path());

  const Child child =
      start_program(analyze_args(2), work.path(), faulty(mkdir - steps.begin() + 1, "stop"));
  ASSERT_EQ(wait_program(child, true).status, 128 + SIGSTOP);
  ::kill(child.pid, SIGTERM);
  ::kill(child.pid, SIGCONT);
  const Outcome o = wait_program(child);
  EXPECT_EQ(o.status, 128 + SIGTERM) << o;
  EXPECT_EQ(set_in(work / "out", kAnalyzeSet), "seed 2");
  EXPECT_EQ(entries_under(work.path()), before);
}

// A full standard output: its own status and message, and the results complete.
TEST(StandardOutput, AFailedWriteEndsWithItsStatusAndTheResultsAreComplete) {
  const TempDir work;
  fs::copy(Sets::get().inputs(), work / "inputs");
  Launch launch;
  launch.stdout_to = "/dev/full";
  const Outcome o = run_program(analyze_args(2), work.path(), launch);
  EXPECT_EQ(o.status, kIoError) << o;
  EXPECT_EQ(without_warnings(o.err),
            "discotune: error: standard output: cannot write: No space left on device (the "
            "result files are complete)\n");
  EXPECT_EQ(set_in(work / "out", kAnalyzeSet), "seed 2");
}

// The count table cannot be read past its first 2 KB: the run fails, naming it, and writes
// nothing.
TEST(ReadErrors, AnIoErrorInTheCountTableEndsTheRunAndWritesNothing) {
  const TempDir work;
  fs::copy(Sets::get().inputs(), work / "inputs");
  const std::set<std::string> before = entries_under(work.path());
  Launch launch = faulty(0, "");
  launch.env.emplace_back("DISCOTUNE_FAULT_READ=simulated.counts.tsv:2048");
  const Outcome o = run_program(analyze_args(2), work.path(), launch);
  EXPECT_NE(o.status, 0) << o;
  EXPECT_NE(o.status, kKilled) << o;
  EXPECT_EQ(o.err.rfind("discotune: error: inputs/simulated.counts.tsv", 0), 0u) << o;
  EXPECT_EQ(lines_of(o.err).size(), 1u) << o;
  EXPECT_EQ(entries_under(work.path()), before);
}

// The longest prefix whose file names fit the file system's 255 bytes is written (no temporary
// suffix is added to them); one byte more is refused before the work, writing nothing.
TEST(OutputNames, APrefixUpToTheFileSystemsLimitIsWrittenAndOneBeyondIsRefusedUpFront) {
  const TempDir work;
  fs::copy(Sets::get().inputs(), work / "inputs");
  const std::size_t longest = 255 - std::string(".scale_factors.tsv").size();
  const Outcome fits =
      run_program(analyze_args(2) + std::vector<std::string>{"--prefix", std::string(longest, 'p')},
                  work.path());
  ASSERT_EQ(fits.status, 0) << fits;
  EXPECT_TRUE(fs::exists(work / "out" / (std::string(longest, 'p') + ".scale_factors.tsv")));

  const std::set<std::string> before = entries_under(work.path());
  const Outcome beyond = run_program(
      analyze_args(2) + std::vector<std::string>{"--prefix", std::string(longest + 1, 'p')},
      work.path());
  EXPECT_EQ(beyond.status, kCannotWrite) << beyond;
  EXPECT_NE(beyond.err.find("is 256 bytes, more than the 255 the file system allows"),
            std::string::npos)
      << beyond.err;
  EXPECT_EQ(lines_of(beyond.err).size(), 1u);
  EXPECT_EQ(entries_under(work.path()), before);
}

// A folder made read-only after a good run: the rerun is refused before the work and the old
// set stays. (Not as root, whom permissions do not stop.)
TEST(FailedReruns, AReadOnlyOutputFolderKeepsTheOldSet) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not apply to root";
  const TempDir work;
  fs::copy(Sets::get().inputs(), work / "inputs");
  ASSERT_EQ(run_program(analyze_args(1), work.path()).status, 0);
  fs::permissions(work / "out", fs::perms::owner_read | fs::perms::owner_exec);
  const std::set<std::string> before = entries_under(work.path());
  const Outcome o = run_program(analyze_args(2), work.path());
  fs::permissions(work / "out", fs::perms::owner_all);
  EXPECT_EQ(o.status, kCannotWrite) << o;
  EXPECT_EQ(o.err.rfind("discotune: error: out: the output folder is not writable", 0), 0u) << o;
  EXPECT_EQ(entries_under(work.path()), before);
  EXPECT_EQ(set_in(work / "out", kAnalyzeSet), "seed 1");
}

}  // namespace
}  // namespace discotune::cli_test
