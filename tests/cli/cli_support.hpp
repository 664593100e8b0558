// What the tests of the analysis program share: a fresh folder per test, the program run as a
// child process with its standard output and standard error captured apart, and readers of the
// files it writes.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace discotune::cli_test {

namespace fs = std::filesystem;
using nlohmann::json;

inline const fs::path kProgram = DISCOTUNE_PROGRAM;
inline const fs::path kExamples = DISCOTUNE_EXAMPLES;
inline const fs::path kSharedData = DISCOTUNE_SHARED_DATA;

// A folder of its own under $TMPDIR (or /tmp), removed with everything in it.
class TempDir {
 public:
  TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/discotune-cli-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
      throw std::runtime_error("mkdtemp: " + std::string(std::strerror(errno)));
    }
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void write_file(const fs::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// The regular files under a folder, as paths relative to it.
inline std::set<std::string> files_under(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) names.insert(fs::relative(entry.path(), folder).string());
  }
  return names;
}

struct Outcome {
  int status = -1;  // the exit status, or 128 + the signal that ended the program
  std::string out;  // standard output
  std::string err;  // standard error
};

inline std::ostream& operator<<(std::ostream& os, const Outcome& o) {
  return os << "exit status " << o.status << "\n--- stdout:\n"
            << o.out << "--- stderr:\n"
            << o.err << "---";
}

// How to start the program beyond its arguments: variables added to its environment, and a
// file for its standard output instead of the capture (e.g. /dev/full).
struct Launch {
  std::vector<std::string> env;  // NAME=VALUE
  std::string stdout_to;
  int cpus = 0;  // > 0: the child may run on this many of the CPUs it would have (its affinity)
};

// The program started as a child process; its two streams go to files of a folder of its own,
// so that nothing appears in its working folder but what the program writes.
struct Child {
  pid_t pid = -1;
  std::unique_ptr<TempDir> capture;
};

inline Child start_program(const std::vector<std::string>& args, const fs::path& cwd,
                           const Launch& launch = {}) {
  Child child;
  child.capture = std::make_unique<TempDir>();
  const std::string out_path =
      launch.stdout_to.empty() ? (*child.capture / "stdout").string() : launch.stdout_to;
  const std::string err_path = *child.capture / "stderr";
  std::vector<std::string> words{kProgram.string()};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = launch.env;

  std::fflush(nullptr);
  child.pid = ::fork();
  if (child.pid < 0) throw std::runtime_error("fork: " + std::string(std::strerror(errno)));
  if (child.pid == 0) {
    const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0 || ::chdir(cwd.c_str()) != 0 || ::dup2(out, STDOUT_FILENO) < 0 ||
        ::dup2(err, STDERR_FILENO) < 0) {
      _exit(126);
    }
    ::close(out);
    ::close(err);
    for (std::string& e : env) ::putenv(e.data());
    if (launch.cpus > 0) {
      cpu_set_t allowed, kept;
      CPU_ZERO(&kept);
      if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) _exit(126);
      for (int c = 0, n = 0; c < CPU_SETSIZE && n < launch.cpus; ++c) {
        if (CPU_ISSET(c, &allowed)) {
          CPU_SET(c, &kept);
          ++n;
        }
      }
      if (::sched_setaffinity(0, sizeof kept, &kept) != 0) _exit(126);
    }
    ::execv(argv[0], argv.data());
    _exit(127);
  }
  return child;
}

// Waits for the child to end (or, with `until_stopped`, to stop) and collects its streams.
inline Outcome wait_program(const Child& child, bool until_stopped = false) {
  int wait_status = 0;
  while (::waitpid(child.pid, &wait_status, until_stopped ? WUNTRACED : 0) < 0) {
    if (errno != EINTR) throw std::runtime_error("waitpid: " + std::string(std::strerror(errno)));
  }
  Outcome o;
  if (WIFSTOPPED(wait_status)) {
    o.status = 128 + WSTOPSIG(wait_status);
  } else {
    o.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
  }
  const fs::path out_path = *child.capture / "stdout";
  o.out = fs::exists(out_path) ? read_file(out_path) : "";
  o.err = read_file(*child.capture / "stderr");
  return o;
}

// Runs the program with `args` in the folder `cwd` and waits for it.
inline Outcome run_program(const std::vector<std::string>& args, const fs::path& cwd,
                           const Launch& launch = {}) {
  return wait_program(start_program(args, cwd, launch));
}

// A tab-separated file with a header row; every row must have the header's width.
struct Table {
  std::vector<std::string> header;
  std::vector<std::vector<std::string>> rows;

  std::size_t column(const std::string& name) const {
    for (std::size_t c = 0; c < header.size(); ++c) {
      if (header[c] == name) return c;
    }
    throw std::runtime_error("no column '" + name + "'");
  }
};

inline std::vector<std::string> split(const std::string& line, char delimiter) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (std::size_t end; (end = line.find(delimiter, start)) != std::string::npos; start = end + 1) {
    fields.push_back(line.substr(start, end - start));
  }
  fields.push_back(line.substr(start));
  return fields;
}

inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines = split(text, '\n');
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

// Standard error without its warnings, which --quiet does not silence: what a quiet run that
// may warn (short chains do) says besides them.
inline std::string without_warnings(const std::string& err) {
  std::string kept;
  for (const std::string& line : lines_of(err)) {
    if (line.rfind("discotune: warning: ", 0) == 0) continue;
    kept += line;
    kept += '\n';
  }
  return kept;
}

inline Table read_table(const fs::path& path, char delimiter = '\t') {
  const std::string text = read_file(path);
  if (text.empty() || text.back() != '\n') {
    throw std::runtime_error(path.string() + ": does not end with a newline");
  }
  const std::vector<std::string> lines = lines_of(text);
  Table t;
  t.header = split(lines.at(0), delimiter);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    t.rows.push_back(split(lines[i], delimiter));
    if (t.rows.back().size() != t.header.size()) {
      throw std::runtime_error(path.string() + ": line " + std::to_string(i + 1) + " has " +
                               std::to_string(t.rows.back().size()) + " fields");
    }
  }
  return t;
}

inline json read_json(const fs::path& path) { return json::parse(read_file(path)); }

// A plain tab-separated count matrix: the id column, then one column per sample.
struct Matrix {
  std::vector<std::string> ids;
  std::vector<std::string> samples;
  std::vector<std::vector<std::int64_t>> counts;  // per unit, one count per sample

  std::size_t sample(const std::string& name) const {
    for (std::size_t c = 0; c < samples.size(); ++c) {
      if (samples[c] == name) return c;
    }
    throw std::runtime_error("no sample '" + name + "'");
  }
};

inline Matrix read_matrix(const fs::path& path) {
  const Table t = read_table(path);
  Matrix m;
  m.samples.assign(t.header.begin() + 1, t.header.end());
  for (const auto& row : t.rows) {
    m.ids.push_back(row[0]);
    auto& counts = m.counts.emplace_back();
    for (std::size_t c = 1; c < row.size(); ++c) counts.push_back(std::stoll(row[c]));
  }
  return m;
}

// A number as the program writes it (NA for a missing value); throws on anything else.
inline double number(const std::string& text) {
  if (text == "NA") return std::numeric_limits<double>::quiet_NaN();
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0') throw std::runtime_error("not a number: '" + text + "'");
  return value;
}

// The seeds of the three stages: base, base + 1 and base + 2, each wrapped into 1 .. 2^31 - 1.
inline std::int32_t stage_seed(std::int64_t base, int stage) {
  constexpr std::int64_t kRange = 2147483647;
  std::int64_t r = (base + stage - 1) % kRange;
  if (r < 0) r += kRange;
  return static_cast<std::int32_t>(r + 1);
}

// Short chains: enough for every stage to do its work, quick enough for sanitizer builds. Under
// the null-curve calibration (the fast engine's default) 4 tables, as many as the other models
// take: the marginal sampler's default grows them to as many as 2^19 synthetic units where few
// units are declared, which a test of anything but that rule need not pay for; `search` for the
// runs of the search calibration, which has no tables.
enum class Calibration { null_curve, search };
// The calibration a run of these arguments takes: the search with the exact engine (its default)
// or when named, otherwise the null curve.
inline Calibration calibration_of(const std::vector<std::string>& args) {
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == "--calibration") {
      return args[i + 1] == "search" ? Calibration::search : Calibration::null_curve;
    }
  }
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == "--engine" && args[i + 1] == "exact") return Calibration::search;
  }
  return Calibration::null_curve;
}
inline std::vector<std::string> short_chains(int sweeps, int n_sim,
                                             Calibration calibration = Calibration::null_curve) {
  const std::string s = std::to_string(sweeps);
  std::vector<std::string> args = {"--burnin",
                                   s,
                                   "--keep",
                                   s,
                                   "--calibration-burnin",
                                   s,
                                   "--calibration-keep",
                                   s,
                                   "--n-sim",
                                   std::to_string(n_sim)};
  if (calibration == Calibration::null_curve) {
    args.insert(args.end(), {"--calibration-tables", "4"});
  }
  return args;
}

inline std::vector<std::string> operator+(std::vector<std::string> a,
                                          const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The analyze command on the bundled example with short chains; the rest of the options follow.
inline std::vector<std::string> example_analysis(
    const fs::path& counts, const fs::path& samples,
    Calibration calibration = Calibration::null_curve) {
  return std::vector<std::string>{"analyze", "--counts", counts.string(), "--samples",
                                  samples.string()} +
         short_chains(30, 500, calibration);
}

}  // namespace discotune::cli_test
