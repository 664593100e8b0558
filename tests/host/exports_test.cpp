// The dynamic symbol table of each built library: exactly the expected names, each of the right
// kind, the generator block at its exported size, and no library needing another.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "host_support.hpp"

namespace discotune::host {
namespace {

enum class Kind { function, data };

struct Symbol {
  Kind kind;
  long size = -1;  // checked when >= 0
};

// Every library: the random variates, the numerical tools and the dispersion family.
constexpr const char* kCommonRoutines[] = {
    "zbqlini_", "zbqlu01_", "zbqluab_", "zbqlexp_",  "zbqlnor_", "zbqlgam_",   "zbqlbet1_",
    "zbqlwei_", "zbqlpar_", "zbqlpoi_", "zbqlbin_",  "zbqlgeo_", "zbqlnb_",    "zbqllg_",
    "nelmin_",  "psi_",     "trigam_",  "alikephi_", "varphi_",  "updatephi_", "optphi_",
};
constexpr const char* kCommonBlocks[] = {
    "zbql0001_", "zbqlbd01_", "parphi_", "vtconst1_", "tmdsizev_", "tphi_", "optvphi_", "varvphi_",
};

// The sampler routines each library adds.
std::vector<const char*> own_routines(std::string_view library) {
  if (library == "discotune") return {"gamcalp_", "fdrcal_"};
  if (library == "gibbsone") return {"gamcal1_"};
  if (library == "gibbstwo") return {"gamcal2_"};
  return {};
}

// The names a library must export, and nothing else.
std::map<std::string, Symbol> expected_exports(std::string_view library) {
  std::map<std::string, Symbol> names;
  for (const char* name : kCommonRoutines) names[name] = {Kind::function};
  for (const char* name : own_routines(library)) names[name] = {Kind::function};
  for (const char* name : kCommonBlocks) names[name] = {Kind::data};
  names["zbql0001_"].size = 45 * 8;  // 43 history values, the base and the borrow
  return names;
}

// The standard output of a shell command; fails the test if the command does not succeed.
std::vector<std::string> output_lines(const std::string& command) {
  std::vector<std::string> lines;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    ADD_FAILURE() << "popen failed: " << command;
    return lines;
  }
  std::string line;
  for (int c; (c = std::fgetc(pipe)) != EOF;) {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line.push_back(static_cast<char>(c));
    }
  }
  if (!line.empty()) lines.push_back(line);
  EXPECT_EQ(pclose(pipe), 0) << command;
  return lines;
}

struct Defined {
  char type;
  long size;  // -1 when nm shows none
};

// `nm -D --defined-only -S`: "address [size] type name" per line.
std::map<std::string, Defined> defined_dynamic_symbols(const Library& library) {
  std::map<std::string, Defined> symbols;
  for (const std::string& line :
       output_lines(std::string("nm -D --defined-only -S '") + library.path + "'")) {
    std::istringstream fields(line);
    std::vector<std::string> words;
    for (std::string word; fields >> word;) words.push_back(word);
    if (words.size() == 3) {
      symbols[words[2]] = {words[1][0], -1};
    } else if (words.size() == 4) {
      symbols[words[3]] = {words[2][0], std::stol(words[1], nullptr, 16)};
    } else {
      ADD_FAILURE() << library.name << ": unexpected nm line '" << line << "'";
    }
  }
  return symbols;
}

class Exports : public testing::TestWithParam<Library> {};

TEST_P(Exports, ExactlyTheExpectedSymbols) {
  const Library& library = GetParam();
  const std::map<std::string, Defined> defined = defined_dynamic_symbols(library);
  const std::map<std::string, Symbol> expected = expected_exports(library.name);

  std::set<std::string> defined_names;
  std::set<std::string> expected_names;
  for (const auto& [name, symbol] : defined) defined_names.insert(name);
  for (const auto& [name, symbol] : expected) expected_names.insert(name);
  EXPECT_EQ(defined_names, expected_names);

  for (const auto& [name, want] : expected) {
    const auto found = defined.find(name);
    if (found == defined.end()) continue;
    const Defined& got = found->second;
    SCOPED_TRACE(name);
    if (want.kind == Kind::function) {
      EXPECT_EQ(got.type, 'T');
    } else {
      EXPECT_TRUE(got.type == 'D' || got.type == 'B') << "type " << got.type;
    }
    if (want.size >= 0) {
      EXPECT_EQ(got.size, want.size);
    }
  }
}

TEST_P(Exports, NeedsNoOtherLibraryOfTheProject) {
  const Library& library = GetParam();
  int needed = 0;
  for (const std::string& line : output_lines(std::string("readelf -d '") + library.path + "'")) {
    if (line.find("(NEEDED)") == std::string::npos) continue;
    ++needed;
    for (const Library& other : kLibraries) {
      EXPECT_EQ(line.find(std::string("lib") + other.name), std::string::npos) << line;
    }
  }
  EXPECT_GT(needed, 0) << "readelf listed no needed library at all";
}

INSTANTIATE_TEST_SUITE_P(Libraries, Exports, testing::ValuesIn(kLibraries),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace discotune::host
