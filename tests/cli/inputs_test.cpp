// What the analysis reads: every bad input gets its one-line message, naming the file and the
// line and column where they apply, its exit status, and no output file; the formats it accepts
// (CSV, CRLF or CR line ends, gzip, featureCounts output, HTSeq-count summary rows, columns in
// any order) give the same results as the plain table; ids and labels holding tabs, line ends
// and quotes are written back so that they read back unchanged.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cli_support.hpp"
#include "io/count_matrix.hpp"
#include "io/design.hpp"

namespace discotune::cli_test {
namespace {

// These equal EX_USAGE, EX_DATAERR, EX_NOINPUT and EX_CANTCREAT of sysexits.h. They are spelled
// out as numbers so that a changed exit status in the program fails a case here; scripts that
// branch on the status depend on the values.
constexpr int kUsage = 64;
constexpr int kBadData = 65;
constexpr int kMissingInput = 66;
constexpr int kCannotWrite = 73;

// The raw means are 2.5 for u1, 6.5 for u2 and 0.75 for u3. Runs that pass --min-mean-count 2
// count on this: u1 and u2 are fitted, while u3 is expected back as low_count. Changing a number
// here can move a unit across that threshold.
const std::string kCounts =
    "id\ta1\ta2\tb1\tb2\n"
    "u1\t1\t2\t3\t4\n"
    "u2\t5\t6\t7\t8\n"
    "u3\t0\t1\t0\t2\n";
const std::string kSheet = "sample,group\na1,A\na2,A\nb1,B\nb2,B\n";

// The fixture counts with line 3 (unit u2) replaced.
std::string counts_with_line_3(const std::string& line) {
  return "id\ta1\ta2\tb1\tb2\nu1\t1\t2\t3\t4\n" + line + "\nu3\t0\t1\t0\t2\n";
}

// The fixture as one HTSeq-count file per sample, listed by the sheet's file column.
const std::string kFileSheet =
    "sample,group,file\na1,A,a1.txt\na2,A,a2.txt\nb1,B,b1.txt\nb2,B,b2.txt\n";
// HTSeq-count ends its output with these five counter rows. They are not genes, so they must
// neither be analysed nor take part in the comparison of gene lists between files.
const std::string kCounters =
    "__no_feature\t9\n__ambiguous\t0\n__too_low_aQual\t1\n__not_aligned\t2\n"
    "__alignment_not_unique\t3\n";
// The sheet and its files, b2's as given, and `more` files.
std::vector<std::pair<std::string, std::string>> htseq_files(
    const std::string& b2, std::vector<std::pair<std::string, std::string>> more = {}) {
  // The values for a1, a2 and b1 are those columns of kCounts, so b2 is the only file that can
  // disagree with the others. The text of b2 is written exactly as given: a case that wants the
  // counter rows there has to append them itself. The standard files go in front of whatever the
  // caller passed in more.
  more.insert(more.begin(), {{"samples.csv", kFileSheet},
                             {"a1.txt", "u1\t1\nu2\t5\nu3\t0\n" + kCounters},
                             {"a2.txt", "u1\t2\nu2\t6\nu3\t1\n" + kCounters},
                             {"b1.txt", "u1\t3\nu2\t7\nu3\t0\n" + kCounters},
                             {"b2.txt", b2}});
  return more;
}

// featureCounts output naming its samples by their BAM files, two of them of one stem.
const std::string kBamCounts =
    "Geneid\tChr\tStart\tEnd\tStrand\tLength\t/bam/a1.bam\t/bam/a2.bam\t/run1/b.bam\t"
    "/run2/b.bam\t/bam/b2.bam\n"
    "u1\tc\t1\t9\t+\t9\t1\t2\t3\t4\t5\nu2\tc\t1\t9\t+\t9\t5\t6\t7\t8\t9\n";

// `text` as one gzip member, as gzip writes it.
std::string gzip(const std::string& text) {
  // Value initialisation leaves zalloc, zfree and opaque null, which zlib needs to be set before
  // deflateInit2; null selects its own allocator.
  z_stream z{};
  // Adding 16 to the window bits asks zlib for a gzip header and trailer in place of its own zlib
  // wrapper. Without it the program would not see the gzip magic bytes.
  if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
  // deflateBound is called after deflateInit2, so the bound takes the chosen settings and the gzip
  // wrapper into account. A buffer of this size lets one deflate call with Z_FINISH take the whole
  // text, which is why there is no loop.
  std::string out(deflateBound(&z, text.size()), '\0');
  // zlib declares next_in without const by default, although deflate does not write to its input,
  // so the cast leaves the caller's string untouched.
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  // The status is kept and tested only after deflateEnd, so the stream's memory is released on the
  // failing path too.
  const int status = deflate(&z, Z_FINISH);
  // The buffer was sized for the worst case; cutting it to total_out removes the unused zero
  // bytes, which would otherwise follow the gzip trailer as garbage.
  out.resize(z.total_out);
  deflateEnd(&z);
  if (status != Z_STREAM_END) throw std::runtime_error("deflate failed");
  return out;
}

// The fixture counts with a header naming a1 twice, as `name` (which holds an escape sequence
// and is past the length a message shows).
std::string counts_naming_twice(const std::string& name) {
  // The second use of the name is field 3 of the header, hence the expected position
  // counts.tsv:1:3. The case that calls this passes 6 bytes holding an escape character and then
  // 100 letters x, 106 bytes in all. The expected message writes the escape as \x1B, which makes 9
  // characters, and adds 71 of the x: 80 characters shown, then dots and the full byte count.
  return "id\t" + name + "\t" + name + "\tb1\tb2\nu1\t1\t2\t3\t4\n";
}

// The fixture sheet with a scale factor column whose value for a2 (line 3) is given.
std::string sheet_with_a2_factor(const std::string& factor) {
  return "sample,group,scale_factor\na1,A,10\na2,A," + factor + "\nb1,B,10\nb2,B,10\n";
}

// One row of the table below: the files to set up, the arguments, and what the run must end with.
// The files are written in the order listed, so an entry that needs a folder must come after
// whatever makes it.
struct BadInput {
  const char* name;
  std::vector<std::pair<std::string, std::string>> files;  // written first; "x/" makes a folder,
                                                           // "x@" a symbolic link to the text
  std::vector<std::string> args;                           // after "analyze"
  int status;
  // The test puts the program's error prefix before this and a colon and a space after it. A case
  // expecting counts.tsv:3 therefore fails when the message says counts.tsv:3:1, so the text has
  // to give the exact depth of the position.
  std::string where;  // the message starts with it: the file, and line and column if any
  // A fragment is enough, so a case need not repeat the whole wording; it may come anywhere in the
  // message.
  std::string what;   // and contains this
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// BadInput. Without it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const BadInput& c, std::ostream* os) { *os << c.name; }

// The names are relative: the program is run inside the case's temporary folder, and messages are
// expected to repeat the names just as they were given.
const std::vector<std::string> kUsual{"--counts", "counts.tsv", "--samples", "samples.csv"};

// The extra options follow the usual ones. Calls at namespace scope use kUsual during start-up, so
// kUsual has to be defined above them in this file.
std::vector<std::string> usual(std::vector<std::string> more = {}) { return kUsual + more; }

// The fixture sheet with a batch, an age and a sheet whose batch is its group.
const std::string kDesignSheet =
    "sample,group,batch,age\na1,A,x,30\na2,A,y,41\nb1,B,x,25\nb2,B,y,33\n";
// Batch is p exactly where group is A and q where it is B, so no fit can tell the two effects
// apart. The design check must refuse this sheet although each column has two levels.
const std::string kConfoundedSheet = "sample,group,batch\na1,A,p\na2,A,p\nb1,B,q\nb2,B,q\n";
// In this sheet each group has one sample in batch x and one in batch y, so batch and group can be
// separated: intercept, batch and group are 3 coefficients for 4 samples. Adding age makes 4 for
// 4, which leaves nothing to estimate the spread from, and one case checks that this is refused.
const std::vector<std::pair<std::string, std::string>> kDesignFiles{{"counts.tsv", kCounts},
                                                                    {"samples.csv", kDesignSheet}};

// The strings used here must stay above this table, since objects in one file are initialised in
// order of definition. Some literals need care: the one with byte 0xFF is split because the digit
// 1 after it would join the hex escape, and the zip header is given its length, 8, because it
// holds NUL bytes. The long prefix has 238 characters; with an ending of 18, such as
// .scale_factors.tsv, that makes 256, one past the limit. The long line is 16 MiB of letters after
// 3 other bytes.
const BadInput kBadInputs[] = {
    {"missing_count_file",
     {{"samples.csv", kSheet}},
     usual(),
     kMissingInput,
     "counts.tsv",
     "no such file"},
    {"missing_sample_sheet",
     {{"counts.tsv", kCounts}},
     usual(),
     kMissingInput,
     "samples.csv",
     "no such file"},
    {"count_file_is_a_folder",
     {{"counts.tsv/", ""}, {"samples.csv", kSheet}},
     usual(),
     kMissingInput,
     "counts.tsv",
     "is a directory"},
    {"draws_of_an_unknown_unit",
     {{"counts.tsv", kCounts}, {"samples.csv", kSheet}},
     usual({"--min-mean-count", "2", "--draws-units", "u1,u9"}),
     kBadData,
     "--draws-units",
     "no unit 'u9' in counts.tsv"},
    {"draws_of_a_unit_not_fitted",
     {{"counts.tsv", kCounts}, {"samples.csv", kSheet}},
     usual({"--min-mean-count", "2", "--draws-units", "u3"}),
     kBadData,
     "--draws-units",
     "unit 'u3' is not fitted (low_count)"},
    {"missing_truth_file",
     {{"counts.tsv", kCounts}, {"samples.csv", kSheet}},
     usual({"--truth", "truth.tsv"}),
     kMissingInput,
     "truth.tsv",
     "no such file"},
    {"empty_count_file",
     {{"counts.tsv", ""}, {"samples.csv", kSheet}},
     usual(),
     kBadData,
     "counts.tsv",
     "empty file"},
    {"empty_sample_sheet",
     {{"counts.tsv", kCounts}, {"samples.csv", ""}},
     usual(),
     kBadData,
     "samples.csv",
     "empty file"},
    {"header_only",
     {{"counts.tsv", "id\ta1\ta2\tb1\tb2\n"}, {"samples.csv", kSheet}},
     usual(),
     kBadData,
     "counts.tsv",
     "no unit rows"},
    {"ragged_count_row",
     {{"counts.tsv", counts_with_line_3("u2\t5\t6\t7")}, {"samples.csv", kSheet}},
     usual(),
     kBadData,
     "counts.tsv:3",
     "ragged row: 4 fields where the header has 5"},
    {"ragged_sheet_row",
     {{"counts.tsv", kCounts}, {"samples.csv", "sample,group\na1,A\na2,A,x\nb1,B\nb2,B\n"}},
     usual(),
     kBadData,
     "samples.csv:3",
     "ragged row"},
    {"duplicate_sample_in_the_matrix",
     {{"counts.tsv", "id\ta1\ta1\tb1\tb2\nu1\t1\t2\t3\t4\n"}, {"samples.csv", kSheet}},
     usual(),
     kBadData,
     "counts.tsv:1:3",
     "duplicate sample name 'a1'"},
    {"duplicate_unit_id",
     {{"counts.tsv", counts_with_line_3("u1\t5\t6\t7\t8")}, {"samples.csv", kSheet}},
     usual(),
     kBadData,
     "counts.tsv:3:1",
     "duplicate unit id 'u1'"},
    {"unknown_sample_in_the_sheet",
     {{"counts.tsv", kCounts}, {"samples.csv", "sample,group\na1,A\na2,A\nb1,B\nzz,B\n"}},
     usual(),
     kBadData,
     "samples.csv:5",
     "sample 'zz' is not a column of counts.tsv"},
    {"unknown_sample_in_a_group_list",
     {{"counts.tsv", kCounts}},
     {"--counts", "counts.tsv", "--group1", "a1,a2", "--group2", "b1,zz"},
     kBadData,
     "--group2",
     "sample 'zz' is not a column of counts.tsv"},
    {"duplicate_sample_in_the_sheet",
     {{"counts.tsv", kCounts}, {"samples.csv", "sample,group\na1,A\na2,A\nb1,B\na1,B\n"}},
     usual(),
     kBadData,
     "samples.csv:5:1",
     "duplicate sample 'a1' (first on line 2)"},
    {"group_of_one_in_the_sheet",
     {{"counts.tsv", kCounts}, {"samples.csv", "sample,group\na1,A\na2,A\nb1,B\n"}},
     usual(),
     kBadData,
     "samples.csv",
     "group 'B' has 1 sample(s)"},
    {"group_of_one_in_the_lists",
     {{"counts.tsv", kCounts}},
     {"--counts", "counts.tsv", "--group1", "a1", "--group2", "b1,b2"},
     kBadData,
     "--group1/--group2",
     "group 'group1' has 1 sample(s)"},
    {"three_groups",
     {{"counts.tsv", kCounts}, {"samples.csv", "sample,group\na1,A\na2,A\nb1,B\nb2,C\n"}},
     usual(),
     kBadData,
     "samples.csv",
     "exactly 2 are needed"},
    {"fractional_count_refused",
     {{"counts.tsv", counts_with_line_3("u2\t5\t2.5\t7\t8")}, {"samples.csv", kSheet}},
     usual({"--round-counts", "no"}),
     kBadData,
     "counts.tsv:3:3",
     "a count must be a non-negative integer, found '2.5'"},
    {"text_count_when_rounding",
     {{"counts.tsv", counts_with_line_3("u2\t5\t6\t7e\t8")}, {"samples.csv", kSheet}},
     usual(),
     kBadData,
     "counts.tsv:3:4",
     "a count must be a non-negative number, found '7e'"},
    {"negative_estimated_count",
     {{"counts.tsv", counts_with_line_3("u2\t5\t6\t-0.2\t8")}, {"samples.csv", kSheet}},
     usual({"--round-counts"}),
     kBadData,
     "counts.tsv:3:4",
     "negative count '-0.2'"},
    {"estimated_count_beyond_32_bits",
     {{"counts.tsv", counts_with_line_3("u2\t5\t2.1474836475e9\t7\t8")}, {"samples.csv", kSheet}},
     usual(),
     kBadData,
     "counts.tsv:3:3",
     "does not fit 32 bits"},
    {"estimated_count_beyond_a_double",
     {{"counts.tsv", counts_with_line_3("u2\t5\t6\t7\t0.01e311")}, {"samples.csv", kSheet}},
     usual(),
     kBadData,
     "counts.tsv:3:5",
     "does not fit 32 bits"},
    {"htseq_gene_lists_disagree",
     htseq_files("u1\t4\nu9\t8\nu3\t2\n" + kCounters),
     {"--samples", "samples.csv"},
     kBadData,
     "b2.txt:2:1",
     "gene 'u9' where a1.txt has 'u2' (line 2): the files must list the same genes"},
    {"htseq_file_short_of_genes",
     htseq_files("u1\t4\nu2\t8\n" + kCounters),
     {"--samples", "samples.csv"},
     kBadData,
     "b2.txt",
     "ends after 2 genes, without 'u3' and the rest of the 3 genes of a1.txt"},
    {"htseq_file_with_a_header",
     htseq_files("gene\tcount\nu1\t4\nu2\t8\nu3\t2\n"),
     {"--samples", "samples.csv"},
     kBadData,
     "b2.txt:1:1",
     "gene 'gene' where a1.txt has 'u1'"},
    {"htseq_line_of_three_fields",
     htseq_files("u1\t4\t1\nu2\t8\nu3\t2\n"),
     {"--samples", "samples.csv"},
     kBadData,
     "b2.txt:1",
     "3 fields where an HTSeq-count line has 2 (gene, count)"},
    {"htseq_file_missing",
     {{"samples.csv", kFileSheet}, {"a1.txt", "u1\t1\n"}, {"a2.txt", "u1\t2\n"}},
     {"--samples", "samples.csv"},
     kMissingInput,
     "b1.txt",
     "no such file"},
    {"htseq_empty_file_name",
     {{"samples.csv", "sample,group,file\na1,A,a1.txt\na2,A, \nb1,B,b1.txt\nb2,B,b2.txt\n"}},
     {"--samples", "samples.csv"},
     kBadData,
     "samples.csv:3:3",
     "empty file name"},
    {"no_counts_and_no_file_column",
     {{"samples.csv", kSheet}},
     {"--samples", "samples.csv"},
     kUsage,
     "--counts",
     "give a count table, or a sample sheet with a file column"},
    {"sheet_names_a_stem_of_two_columns",
     {{"counts.tsv", kBamCounts}, {"samples.csv", "sample,group\na1,A\na2,A\nb,B\nb2,B\n"}},
     usual(),
     kBadData,
     "samples.csv:4",
     "sample 'b' is the file stem of 2 columns of counts.tsv, '/run1/b.bam' and '/run2/b.bam': "
     "name the column in full"},
    {"group_list_names_a_stem_of_two_columns",
     {{"counts.tsv", kBamCounts}},
     {"--counts", "counts.tsv", "--group1", "a1,a2", "--group2", "b,b2"},
     kBadData,
     "--group2",
     "sample 'b' is the file stem of 2 columns"},
    {"group_lists_name_one_column_twice",
     {{"counts.tsv", kBamCounts}},
     {"--counts", "counts.tsv", "--group1", "a1,/bam/a1.bam", "--group2", "/run1/b.bam,b2"},
     kBadData,
     "--group1",
     "sample '/bam/a1.bam' is the column '/bam/a1.bam', which 'a1' names too"},
    {"negative_count",
     {{"counts.tsv", counts_with_line_3("u2\t5\t6\t-3\t8")}, {"samples.csv", kSheet}},
     usual(),
     kBadData,
     "counts.tsv:3:4",
     "negative count '-3'"},
    {"nan_count",
     {{"counts.tsv", counts_with_line_3("u2\t5\t6\t7\tNaN")}, {"samples.csv", kSheet}},
     usual(),
     kBadData,
     "counts.tsv:3:5",
     "found 'NaN'"},
    {"empty_count",
     {{"counts.tsv", counts_with_line_3("u2\t\t6\t7\t8")}, {"samples.csv", kSheet}},
     usual(),
     kBadData,
     "counts.tsv:3:2",
     "found an empty field"},
    {"count_just_beyond_32_bits",
     {{"counts.tsv", counts_with_line_3("u2\t2147483648\t6\t7\t8")}, {"samples.csv", kSheet}},
     usual(),
     kBadData,
     "counts.tsv:3:2",
     "does not fit 32 bits"},
    {"count_far_beyond_32_bits",
     {{"counts.tsv", counts_with_line_3("u2\t5\t99999999999999999999\t7\t8")},
      {"samples.csv", kSheet}},
     usual(),
     kBadData,
     "counts.tsv:3:3",
     "does not fit 32 bits"},
    {"zero_scale_factor",
     {{"counts.tsv", kCounts}, {"samples.csv", sheet_with_a2_factor("0")}},
     usual(),
     kBadData,
     "samples.csv:3:3",
     "a scale factor must be a positive 32-bit integer, found '0'"},
    {"negative_scale_factor",
     {{"counts.tsv", kCounts}, {"samples.csv", sheet_with_a2_factor("-5")}},
     usual(),
     kBadData,
     "samples.csv:3:3",
     "found '-5'"},
    {"scale_factor_beyond_32_bits",
     {{"counts.tsv", kCounts}, {"samples.csv", sheet_with_a2_factor("2147483648")}},
     usual(),
     kBadData,
     "samples.csv:3:3",
     "found '2147483648'"},
    {"scale_factor_beyond_32_bits_after_leading_zeros",
     {{"counts.tsv", kCounts}, {"samples.csv", sheet_with_a2_factor("0002147483648")}},
     usual(),
     kBadData,
     "samples.csv:3:3",
     "found '0002147483648'"},
    {"all_zero_sample",
     {{"counts.tsv", "id\ta1\ta2\tb1\tb2\nu1\t1\t0\t3\t4\nu2\t5\t0\t7\t8\n"},
      {"samples.csv", kSheet}},
     usual(),
     kBadData,
     "counts.tsv",
     "sample 'a2' is zero in every unit"},
    {"group_labels_giving_one_rate_column",
     {{"counts.tsv", kCounts}, {"samples.csv", "sample,group\na1,A-1\na2,A-1\nb1,A_1\nb2,A_1\n"}},
     usual(),
     kBadData,
     "samples.csv",
     "the group labels 'A-1' and 'A_1' both give the results column 'rate_A_1'"},
    {"truth_without_a_unit",
     {{"counts.tsv", kCounts},
      {"samples.csv", kSheet},
      {"truth.tsv", "id\tchanged\nu1\tyes\nu2\tno\n"}},
     usual({"--truth", "truth.tsv"}),
     kBadData,
     "truth.tsv",
     "no row for unit 'u3'"},
    {"device_that_fails_every_read",
     {{"samples.csv", kSheet}},
     {"--counts", "/proc/self/mem", "--samples", "samples.csv"},
     kMissingInput,
     "/proc/self/mem",
     "cannot be read: input/output error"},
    {"nul_bytes",
     {{"samples.csv", kSheet}},
     {"--counts", "/dev/zero", "--samples", "samples.csv"},
     kBadData,
     "/dev/zero:1",
     "NUL byte: this is not a text file"},
    {"line_past_16_mib",
     {{"counts.tsv", "id\t" + std::string(std::size_t{16} << 20, 'a') + "\n"},
      {"samples.csv", kSheet}},
     usual(),
     kBadData,
     "counts.tsv:1",
     "a line longer than 16 MiB"},
    {"quote_never_closed",
     {{"counts.tsv", counts_with_line_3("\"u2\t5\t6\t7\t8")}, {"samples.csv", kSheet}},
     usual(),
     kBadData,
     "counts.tsv:3",
     "the quoted field opened here is never closed"},
    {"text_after_a_closing_quote",
     {{"counts.tsv", kCounts}, {"samples.csv", "sample,group\na1,A\n\"a2\"x,A\nb1,B\nb2,B\n"}},
     usual(),
     kBadData,
     "samples.csv:3:1",
     "text after the closing quote"},
    {"sample_name_not_utf8",
     {{"counts.tsv",
       "id\ta\xFF"
       "1\ta2\tb1\tb2\nu1\t1\t2\t3\t4\n"},
      {"samples.csv", kSheet}},
     usual(),
     kBadData,
     "counts.tsv:1:2",
     "not UTF-8 text (byte 0xFF at byte 2 of the field)"},
    {"group_label_not_utf8",
     {{"counts.tsv", kCounts}, {"samples.csv", "sample,group\na1,A\na2,A\nb1,B\xE9\nb2,B\n"}},
     usual(),
     kBadData,
     "samples.csv:4:2",
     "not UTF-8 text (byte 0xE9 at byte 2 of the field)"},
    {"control_bytes_and_a_long_value_in_a_message",
     {{"counts.tsv", counts_naming_twice("a\x1B[31m" + std::string(100, 'x'))},
      {"samples.csv", kSheet}},
     usual(),
     kBadData,
     "counts.tsv:1:3",
     "duplicate sample name 'a\\x1B[31m" + std::string(71, 'x') + "...' (106 bytes)"},
    {"corrupt_gzip",
     {{"counts.tsv", "\x1F\x8B\x08" + std::string(40, 'z')}, {"samples.csv", kSheet}},
     usual(),
     kBadData,
     "counts.tsv",
     "corrupt gzip data"},
    {"truncated_gzip",
     {{"counts.tsv", kCounts}, {"samples.csv", gzip(kSheet).substr(0, 20)}},
     usual(),
     kBadData,
     "samples.csv:1",
     "truncated gzip data"},
    {"zip_archive",
     {{"counts.tsv", std::string("PK\x03\x04\x14\0\0\0", 8)}, {"samples.csv", kSheet}},
     usual(),
     kBadData,
     "counts.tsv",
     "a zip archive (an .xlsx workbook?)"},
    {"duplicate_truth_id",
     {{"counts.tsv", kCounts},
      {"samples.csv", kSheet},
      {"truth.tsv", "id\tchanged\nu1\tyes\nu1\tno\nu2\tno\nu3\tno\n"}},
     usual({"--truth", "truth.tsv"}),
     kBadData,
     "truth.tsv:3:1",
     "duplicate id 'u1' (first on line 2)"},
    {"output_folder_under_a_file",
     {{"counts.tsv", kCounts}, {"samples.csv", kSheet}},
     usual({"--outdir", "counts.tsv/results"}),
     kCannotWrite,
     "counts.tsv/results",
     "cannot create the output folder"},
    {"output_folder_is_a_file",
     {{"counts.tsv", kCounts}, {"samples.csv", kSheet}},
     usual({"--outdir", "samples.csv"}),
     kCannotWrite,
     "samples.csv",
     "not a folder"},
    {"output_folder_a_dangling_link",
     {{"counts.tsv", kCounts}, {"samples.csv", kSheet}, {"out@", "nowhere"}},
     usual(),
     kCannotWrite,
     "out",
     "out is a symbolic link whose target does not exist"},
    {"output_folder_under_a_dangling_link",
     {{"counts.tsv", kCounts}, {"samples.csv", kSheet}, {"runs@", "nowhere"}},
     usual({"--outdir", "runs/today"}),
     kCannotWrite,
     "runs/today",
     "runs is a symbolic link whose target does not exist"},
    {"prefix_beyond_the_file_systems_limit",
     {{"counts.tsv", kCounts}, {"samples.csv", kSheet}},
     usual({"--prefix", std::string(238, 'p')}),
     kCannotWrite,
     "out",
     "more than the 255 the file system allows: shorten --prefix"},
    {"result_file_name_taken_by_a_folder",
     {{"counts.tsv", kCounts}, {"samples.csv", kSheet}, {"out/discotune.summary.json/", ""}},
     usual(),
     kCannotWrite,
     "out",
     "discotune.summary.json is a folder, which a result file cannot replace"},
    {"design_with_an_interaction", kDesignFiles, usual({"--design", "~ batch:group"}), kUsage,
     "--design '~ batch:group'", "the term 'batch:group' is an interaction; only additive terms"},
    {"design_without_its_tilde", kDesignFiles, usual({"--design", "batch + group"}), kUsage,
     "--design 'batch + group'", "a design is '~' and the sheet's columns joined by '+'"},
    {"design_dropping_the_intercept", kDesignFiles, usual({"--design", "~ 0 + group"}), kUsage,
     "--design '~ 0 + group'", "the term '0': every design has its intercept"},
    {"design_removing_a_term", kDesignFiles, usual({"--design", "~ group - batch"}), kUsage,
     "--design '~ group - batch'", "the term 'group - batch' is not a column name"},
    {"design_with_an_empty_term", kDesignFiles, usual({"--design", "~ batch + + group"}), kUsage,
     "--design '~ batch + + group'", "a term is empty"},
    {"design_naming_an_unknown_column", kDesignFiles, usual({"--design", "~ colour + group"}),
     kUsage, "--design",
     "'colour' is no column of the sample sheet samples.csv that a design may name (it has "
     "'group', 'batch' and 'age')"},
    {"design_whose_batch_is_its_condition",
     {{"counts.tsv", kCounts}, {"samples.csv", kConfoundedSheet}},
     usual({"--design", "~ batch + group"}),
     kBadData,
     "samples.csv",
     "the design cannot separate 'group' from 'batch'"},
    {"design_with_as_many_coefficients_as_samples", kDesignFiles,
     usual({"--design", "~ batch + age + group"}), kBadData, "samples.csv",
     "has 4 coefficients for 4 analysed samples; it needs more samples than coefficients"},
    {"design_under_the_exact_engine", kDesignFiles,
     usual({"--design", "~ batch + group", "--engine", "exact"}), kUsage, "--design",
     "only the fast engine's per-unit model with the marginal sampler and the null-curve "
     "calibration fits the nuisance terms; this run has --engine exact"},
    {"design_under_the_search", kDesignFiles,
     usual({"--design", "~ batch + group", "--calibration", "search"}), kUsage, "--design",
     "this run has --calibration search"},
    {"design_under_the_common_dispersion", kDesignFiles,
     usual({"--design", "~ group", "--dispersion", "common"}), kUsage, "--design",
     "this run has --dispersion common"},
    {"design_without_a_sheet",
     {{"counts.tsv", kCounts}},
     {"--counts", "counts.tsv", "--group1", "a1,a2", "--group2", "b1,b2", "--design", "~ group"},
     kUsage,
     "--design names columns of the sample sheet",
     "give --samples"},
    {"contrast_of_an_absent_level", kDesignFiles,
     usual({"--design", "~ batch + group", "--contrast", "group,C,A"}), kUsage, "--contrast",
     "the column 'group' has no level 'C' (its levels are 'A' and 'B')"},
    {"contrast_of_another_column_without_a_design", kDesignFiles,
     usual({"--contrast", "batch,x,y"}), kUsage,
     "--contrast without --design compares the sample sheet's group column",
     "name 'group', or give --design"},
    {"contrast_beside_groups", kDesignFiles, usual({"--contrast", "group,A,B", "--groups", "B,A"}),
     kUsage, "--groups orders the groups without --design and --contrast",
     "give one of --groups and --contrast"},
    {"every_contrast_without_a_design", kDesignFiles, usual({"--contrasts", "all"}), kUsage,
     "--contrasts all compares every pair of the levels of --design's condition", "give --design"},
    {"every_contrast_of_another_kind", kDesignFiles,
     usual({"--design", "~ group", "--contrasts", "some"}), kUsage, "--contrasts",
     "it takes 'all' (every pair of the condition's levels), got 'some'"},
    {"every_contrast_beside_a_contrast", kDesignFiles,
     usual({"--design", "~ group", "--contrasts", "all", "--contrast", "group,B,A"}), kUsage,
     "--contrasts", "give it or --contrast (repeatable), not both"},
    {"one_contrast_twice", kDesignFiles,
     usual({"--design", "~ group", "--contrast", "group,B,A", "--contrast", "group,B,A"}), kUsage,
     "--contrast", "'B' over 'A' is given twice"},
    {"several_contrasts_without_a_design", kDesignFiles,
     usual({"--contrast", "group,B,A", "--contrast", "group,A,B"}), kUsage,
     "several contrasts are tested from one design fit", "give --design"},
    {"several_contrasts_against_the_truth", kDesignFiles,
     usual({"--design", "~ group", "--contrasts", "all", "--truth", "truth.tsv"}), kUsage,
     "--truth compares one contrast's calls with the truth", "give one --contrast"},
    {"output_folder_under_proc",
     {{"counts.tsv", kCounts}, {"samples.csv", kSheet}},
     usual({"--outdir", "/proc/version/results"}),
     kCannotWrite,
     "/proc/version/results",
     "cannot create the output folder"},
};

// The fixture holds no state. Each case creates its own temporary folder, so cases can run alone,
// in any order or side by side.
class BadInputs : public testing::TestWithParam<BadInput> {};

// The generator uses the case's own name as the suffix of the test name, so one case can be picked
// with a filter. GoogleTest accepts only letters, digits and underscores there and wants each name
// once, which limits what a new row may be called.
INSTANTIATE_TEST_SUITE_P(Cases, BadInputs, testing::ValuesIn(kBadInputs),
                         [](const auto& info) { return std::string(info.param.name); });

// Sets up the case's files, lists the folder, runs the program in it, and then checks the status,
// both output streams and the listing. The checks after the run are mostly EXPECT, so one failing
// case shows its wrong status and its wrong message together.
TEST_P(BadInputs, OneLineMessageItsStatusAndNoOutputFile) {
  const BadInput& c = GetParam();
  const TempDir dir;
  for (const auto& [name, content] : c.files) {
    // The last character of the name decides what is made, so a name may not be empty: back() on
    // an empty string is undefined. For a folder the content is ignored.
    if (name.back() == '/') {
      // Missing parents are made too, which the case with a folder in place of
      // out/discotune.summary.json relies on.
      fs::create_directories(dir / name);
    } else if (name.back() == '@') {  // a symbolic link to `content`
      // The target is stored as text and need not exist. The cases use this to make a dangling
      // link to nowhere.
      fs::create_symlink(content, dir / name.substr(0, name.size() - 1));
    } else {
      write_file(dir / name, content);
    }
  }
  // Taken after the inputs are in place and before the run, so that whatever the program leaves
  // behind shows up as a difference at the end, including an output folder's files written before
  // the error was found.
  const std::set<std::string> before = files_under(dir.path());
  std::vector<std::string> args = std::vector<std::string>{"analyze", "--quiet"} + c.args;
  // A case that tests the output folder brings its own --outdir; the others get out, and their
  // expected messages may name it. The option is recognised only as a separate word, so a case
  // must not write it joined to its value with an equals sign.
  bool has_outdir = false;
  for (const std::string& a : c.args) has_outdir = has_outdir || a == "--outdir";
  if (!has_outdir) args = args + std::vector<std::string>{"--outdir", "out"};
  // The chain settings keep a run short should a bad input be accepted by mistake. They are chosen
  // from the arguments built so far, so this has to come after the case's own options were added.
  const Outcome o = run_program(args + short_chains(5, 50, calibration_of(args)), dir.path());

  EXPECT_EQ(o.status, c.status) << o;
  // Nothing may reach standard output on failure, so that a script reading it never takes an error
  // for a result.
  EXPECT_EQ(o.out, "");
  const std::string start = "discotune: error: " + c.where + ": ";
  // rfind with position 0 can match only at the very start, so it returns 0 for a message that
  // begins with the text and npos otherwise.
  EXPECT_EQ(o.err.rfind(start, 0), 0u) << "expected it to start with '" << start << "':\n" << o.err;
  EXPECT_NE(o.err.find(c.what), std::string::npos) << o.err;
  // This one is an ASSERT because back() below is undefined on an empty string.
  ASSERT_FALSE(o.err.empty());
  EXPECT_EQ(lines_of(o.err).size(), 1u) << o.err;
  EXPECT_EQ(o.err.back(), '\n');
  // Equal listings show that no file was added and that no input was removed, also where the error
  // is found late.
  EXPECT_EQ(files_under(dir.path()), before);
}

// One small table in several of the forms the program accepts; each must give the plain form's
// results and scale factors byte for byte.
struct Form {
  // Also the name of the form's own folder under the temporary folder, so it has to be unique and
  // fit for a file name.
  const char* name;
  // Leaving this empty means that the sheet's file column supplies the counts, and the run then
  // gets no --counts.
  std::string counts_name;
  std::string counts;
  std::string sheet_name;
  std::string sheet;
  std::string format;  // as the summary reports it
  // The ids of the counter rows in the order the table lists them, since the summary's array is
  // compared in order.
  std::vector<std::string> set_aside;
  // Columns of the count table that the sheet does not mention: they must be reported, but may not
  // change the results.
  std::vector<std::string> unused;
  std::vector<std::pair<std::string, std::string>> more_files{};  // no --counts when counts_name
                                                                  // is empty
  std::int64_t rounded = 0;       // counts that were not whole numbers
  // False where the output names the samples by their full column names. The scale factor table
  // then differs in its text, so it is not compared, while the results still are.
  bool same_sample_names = true;  // in the scale factor table
};

// The first 80 units of the bundled example, as rows of fields: id, then the six samples.
std::vector<std::vector<std::string>> example_rows() {
  // Row 0 is the header and rows 1 to 80 are units, which is why the loop includes 80. The use of
  // at() turns a shortened example file into an exception instead of a read past the end.
  const std::vector<std::string> lines = lines_of(read_file(kExamples / "example.counts.tsv"));
  std::vector<std::vector<std::string>> rows;
  for (std::size_t i = 0; i <= 80; ++i) rows.push_back(split(lines.at(i), '\t'));
  return rows;
}

// The delimiter goes before each field but the first, so an empty list gives an empty string.
// Nothing is quoted here: a field that holds the delimiter must arrive already quoted.
std::string join(const std::vector<std::string>& fields, const std::string& delimiter) {
  std::string out;
  for (std::size_t i = 0; i < fields.size(); ++i) out += (i ? delimiter : "") + fields[i];
  return out;
}

// The reference sheet. Other forms may reorder its lines, but they keep the samples of each group
// in this order, which the byte comparison of the scale factor tables depends on.
const std::string kPlainSheet =
    "sample,group\ncontrol_1,control\ncontrol_2,control\ncontrol_3,control\n"
    "treated_1,treated\ntreated_2,treated\ntreated_3,treated\n";

std::vector<Form> forms() {
  const auto rows = example_rows();
  Form plain{"plain_tsv", "counts.tsv", "", "samples.csv", kPlainSheet, "tsv", {}, {}};
  Form csv{"quoted_csv_with_crlf", "counts.csv", "", "samples.csv", kPlainSheet, "csv", {}, {}};
  Form feature_counts{
      "featureCounts",
      "counts.txt",
      "# Program:featureCounts v2.0.3; Command:\"featureCounts\" \"-a\" \"g.gtf\"\n",
      "samples.csv",
      kPlainSheet,
      "featureCounts",
      {},
      {}};
  Form htseq{"htseq_summary_rows", "counts.tsv", "", "samples.csv", kPlainSheet, "tsv", {}, {}};
  // Matrix columns in another order, one of them not in the sheet; the sheet is tab-separated,
  // its columns in another order with one more, the groups interleaved (group 1 is the
  // label that comes first).
  Form shuffled{"columns_in_another_order",
                "counts.tsv",
                "",
                "samples.tsv",
                "note\tgroup\tsample\n"
                "x\tcontrol\tcontrol_1\nx\ttreated\ttreated_1\nx\ttreated\ttreated_2\n"
                "x\tcontrol\tcontrol_2\nx\tcontrol\tcontrol_3\nx\ttreated\ttreated_3\n",
                "tsv",
                {},
                {"extra"}};
  // The numbers index the fields of a row, where 0 is the id, 1 to 3 are the controls and 4 to 6
  // the treated samples. Going by position instead of by name would swap samples between the
  // groups and change the results.
  const int order[] = {4, 1, 5, 2, 3, 6};  // treated_1 control_1 treated_2 control_2 ...
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const auto& row = rows[r];
    plain.counts += join(row, "\t") + "\n";
    std::vector<std::string> quoted = row;
    // The header cell above the ids differs between the forms: it is the example's own, this one
    // with a tab, or Geneid. Since the results must agree byte for byte, that text may not reach
    // them. The tab also tests that a delimiter inside quotes is not taken for one.
    quoted[0] = "\"" + (r == 0 ? "unit\tid" : row[0]) + "\"";  // a tab, but inside quotes
    // With CRLF line ends the CR follows the last count of the row; a reader that kept it would
    // find a count that is not a number.
    csv.counts += join(quoted, ",") + "\r\n";
    std::vector<std::string> annotated{row[0]};
    // Row 1 gets Start 100;160, End 140;190 and Length 71, imitating a gene of two exons. The
    // semicolon lists are no counts, so reading one of these columns as a sample would end in an
    // error, and Length, a whole number, would pass for a sample.
    const std::vector<std::string> annotation =
        r == 0 ? std::vector<std::string>{"Chr", "Start", "End", "Strand", "Length"}
               : std::vector<std::string>{
                     "chr2L;chr2L", std::to_string(100 * r) + ";" + std::to_string(100 * r + 60),
                     std::to_string(100 * r + 40) + ";" + std::to_string(100 * r + 90), "+;+",
                     std::to_string(70 + r)};
    // The annotation goes between the id and the counts, in the order featureCounts writes it, and
    // the samples follow from the second field of the original row.
    annotated.insert(annotated.end(), annotation.begin(), annotation.end());
    annotated.insert(annotated.end(), row.begin() + 1, row.end());
    if (r == 0) annotated[0] = "Geneid";
    feature_counts.counts += join(annotated, "\t") + "\n";
    std::vector<std::string> moved{row[0]};
    for (int c : order) moved.push_back(row[static_cast<std::size_t>(c)]);
    // The values run 1, 2, 0, 1 and so on, valid counts that nothing should use. If the column
    // slipped into a group the results would change.
    moved.push_back(r == 0 ? "extra" : std::to_string(r % 3));
    shuffled.counts += join(moved, "\t") + "\n";
  }
  // Old Mac line ends (CR alone); gzip-compressed files under plain names, the count table in two
  // members (as bgzip writes it) split inside a line.
  Form cr{"cr_line_ends", "counts.tsv", plain.counts, "samples.csv", kPlainSheet, "tsv", {}, {}};
  // Both files are converted, and on the copies held by this form, so plain.counts keeps its line
  // feeds for the forms built below.
  for (std::string* text : {&cr.counts, &cr.sheet})
    std::replace(text->begin(), text->end(), '\n', '\r');
  // Half the length plus 3 is where the text is divided. Gzip members written one after another
  // stand for their texts joined, so a reader that stopped at the end of the first member would
  // lose half the units, and one that ended the line there would see a broken row.
  const std::size_t cut = plain.counts.size() / 2 + 3;
  Form gzipped{"gzip_compressed",
               "counts.tsv",
               gzip(plain.counts.substr(0, cut)) + gzip(plain.counts.substr(cut)),
               "samples.csv",
               gzip(kPlainSheet),
               "tsv",
               {},
               {}};
  // Copied before the counter rows are added, so only this form has them in its table.
  htseq.counts = plain.counts;
  for (const char* id : {"__no_feature", "__ambiguous", "__too_low_aQual", "__not_aligned",
                         "__alignment_not_unique"}) {
    // Six values, one for each sample. Some are large, such as 100000 and 250000, so counting a
    // summary row as a unit would visibly change the scale factors and results.
    htseq.counts += std::string(id) + "\t100000\t0\t7\t250000\t3\t9\n";
    htseq.set_aside.push_back(id);
  }
  // One HTSeq-count file per sample, beside the sheet that lists them (so named relative to it),
  // the last gzip-compressed.
  Form htseq_files{
      "htseq_count_files", "", "", "sheets/samples.csv", "sample,group,file\n", "htseq-count",
      htseq.set_aside,     {}};
  // Estimated counts: halves next to an even count (rounded to it, as halves to even go), a
  // tenth below an odd one, and a written exponent.
  Form estimated{"estimated_counts", "counts.tsv", "", "samples.csv", kPlainSheet, "tsv", {}, {}};
  // The table has 80 units by 6 samples, 480 counts. All are written with a fraction except the
  // first, whose exponent form is a whole number, so 479 have to be reported as rounded.
  estimated.rounded = 80 * 6 - 1;
  // featureCounts output naming its columns by their BAM files, the sheet by their stems.
  Form bam_paths = feature_counts;
  // Starts as a full copy for the sheet and the expected format; its count text is replaced
  // further down, once the header has been rewritten.
  bam_paths.name = "featureCounts_bam_paths";
  bam_paths.same_sample_names = false;
  const std::string counters =
      "__no_feature\t5\n__ambiguous\t0\n__too_low_aQual\t1\n"
      "__not_aligned\t2\n__alignment_not_unique\t3\n";
  // Makes one count file for each sample column and adds its line to the sheet, so the order of
  // the sheet's lines is that of the columns.
  for (std::size_t c = 1; c < rows[0].size(); ++c) {
    const std::string& sample = rows[0][c];
    // A row has 7 fields, so the last sample is c = 6, and that file gets the .gz ending along
    // with compressed content below.
    const std::string file = "counts/" + sample + (c + 1 == rows[0].size() ? ".txt.gz" : ".txt");
    // The group is the part of the sample name before the underscore, control for control_1. The
    // path is written as seen from the sheet: counts/control_1.txt here is the file
    // sheets/counts/control_1.txt on disk.
    htseq_files.sheet += sample + "," + sample.substr(0, sample.find('_')) + "," + file + "\n";
    std::string lines;
    // Starts at row 1 because an HTSeq-count file has no header line; a header would be read as a
    // gene.
    for (std::size_t r = 1; r < rows.size(); ++r) lines += rows[r][0] + "\t" + rows[r][c] + "\n";
    lines += counters;
    htseq_files.more_files.emplace_back("sheets/" + file,
                                        c + 1 == rows[0].size() ? gzip(lines) : lines);
  }
  for (std::size_t r = 0; r < rows.size(); ++r) {
    std::vector<std::string> row = rows[r];
    // The test r > 0 sits in the loop condition so that the header row passes through unchanged,
    // since its sample names are not numbers.
    for (std::size_t c = 1; r > 0 && c < row.size(); ++c) {
      const int x = std::stoi(row[c]);
      if (r == 1 && c == 1) {
        // For x = 37 this writes 3.7e1, which is 37 again: a count with a decimal point that is
        // nevertheless whole and must not be reported as rounded.
        row[c] = std::to_string(x / 10) + "." + std::to_string(x % 10) + "e1";  // x, whole
      } else {
        // An even count such as 4 becomes 4.5 and must round back to 4, where rounding halves up
        // would give 5. An odd count such as 5 becomes 4.9, which rounds to 5, where cutting off
        // the fraction would give 4. Zero becomes 0.5 and returns to 0.
        row[c] = x % 2 == 0 ? std::to_string(x) + ".5" : std::to_string(x - 1) + ".9";
      }
    }
    estimated.counts += join(row, "\t") + "\n";
  }
  // The search for the line end starts at Geneid, because the first line end in the text belongs
  // to the comment line above the header.
  const std::size_t header_end =
      feature_counts.counts.find('\n', feature_counts.counts.find("Geneid"));
  std::string header = feature_counts.counts.substr(0, header_end);
  for (std::size_t c = 1; c < rows[0].size(); ++c) {
    // Each sample name is replaced where it first occurs. This works because the text before the
    // counts names every sample once, in the header, and no sample name is part of another.
    const std::size_t at = header.find(rows[0][c]);
    header.replace(at, rows[0][c].size(), "/data/bam/" + rows[0][c] + ".bam");
  }
  // The rows are taken from the original text, since header_end is a position in it; the rewritten
  // header is longer, so the same position there would fall inside the header.
  bam_paths.counts = header + feature_counts.counts.substr(header_end);
  // The plain form must stay first: the test takes its reference from the first form it runs.
  return {plain, csv,     feature_counts, htseq,     shuffled,
          cr,    gzipped, htseq_files,    estimated, bam_paths};
}

// Runs the program once for each form, in a folder of its own, and compares the output with that
// of the first form. The summary is then checked to show that the form was recognised for what it
// is, as equal results alone would not tell.
TEST(AcceptedForms, GiveThePlainTablesResults) {
  const TempDir dir;
  std::string reference_results, reference_factors;
  for (const Form& form : forms()) {
    SCOPED_TRACE(form.name);
    const fs::path folder = dir / form.name;
    fs::create_directories(folder);
    // One sheet lies in a subfolder, so the parent is made separately. For a plain file name this
    // is the form's folder again, which create_directories accepts.
    fs::create_directories((folder / form.sheet_name).parent_path());
    write_file(folder / form.sheet_name, form.sheet);
    std::vector<std::string> args{"analyze",       "--quiet",  "--samples",
                                  form.sheet_name, "--outdir", "out"};
    if (!form.counts_name.empty()) {
      write_file(folder / form.counts_name, form.counts);
      args = args + std::vector<std::string>{"--counts", form.counts_name};
    }
    for (const auto& [name, content] : form.more_files) {
      fs::create_directories((folder / name).parent_path());
      write_file(folder / name, content);
    }
    const Outcome o = run_program(args + short_chains(10, 80), folder);
    // An ASSERT, because the files read below exist only after a successful run; the remaining
    // forms are skipped when one fails.
    ASSERT_EQ(o.status, 0) << o;
    // Warnings are allowed here, as the form with estimated counts is rounded by default and that
    // gives one; other text on standard error is not.
    EXPECT_EQ(without_warnings(o.err), "");
    const std::string results = read_file(folder / "out" / "discotune.results.tsv");
    const std::string factors = read_file(folder / "out" / "discotune.scale_factors.tsv");
    // An empty reference marks the first form. Its number of rows is checked once, which is
    // enough, since the other forms have to match it byte for byte.
    if (reference_results.empty()) {
      reference_results = results;
      reference_factors = factors;
      EXPECT_EQ(read_table(folder / "out" / "discotune.results.tsv").rows.size(), 80u);
    }
    EXPECT_EQ(results, reference_results);
    if (form.same_sample_names) {
      EXPECT_EQ(factors, reference_factors);
    }
    const json summary = read_json(folder / "out" / "discotune.summary.json");
    EXPECT_EQ(summary["inputs"]["format"], form.format);
    EXPECT_EQ(summary["inputs"]["summary_rows_set_aside"], json(form.set_aside));
    EXPECT_EQ(summary["inputs"]["unused_samples"], json(form.unused));
    // The five counter rows do not count as units, so this stays 80 for the forms that have them.
    EXPECT_EQ(summary["inputs"]["units_in_table"], 80);
    EXPECT_EQ(summary["inputs"]["counts_rounded"], form.rounded);
    // Six for the form with one file per sample and none for the others, whose counts come from
    // --counts.
    EXPECT_EQ(summary["inputs"]["count_files"].size(), form.more_files.size());
    // The sheet's sample names stand for the columns of those stems.
    EXPECT_EQ(summary["groups"]["group1"]["samples"][0],
              form.same_sample_names ? "control_1" : "/data/bam/control_1.bam");
  }
}

// The records of a tab-separated file written with quoting: a field in double quotes may hold
// tabs and line ends, and "" stands for a quote.
std::vector<std::vector<std::string>> quoted_tsv_rows(const std::string& text) {
  // Starts with one empty record for the fields to go into. The loop goes through the text
  // character by character, and the flag quoted decides whether a tab or a line end is data or a
  // separator.
  std::vector<std::vector<std::string>> rows(1);
  std::string field;
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // This has to be tested before the single quote below; otherwise a doubled quote would close
    // the field and the quote character would be lost. The extra step of i passes over the second
    // of the pair.
    if (quoted && c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
      field.push_back('"');
      ++i;
    } else if (c == '"' && (quoted || field.empty())) {
      // A quote opens quoting only at the start of a field and closes it when inside. Elsewhere in
      // an unquoted field it is kept as an ordinary character by the last branch.
      quoted = !quoted;
    } else if (!quoted && (c == '\t' || c == '\n')) {
      // The field is stored at either separator, so two tabs in a row give an empty field. A line
      // end also opens the next record.
      rows.back().push_back(field);
      field.clear();
      if (c == '\n') rows.emplace_back();
    } else {
      field.push_back(c);
    }
  }
  // The final line end has opened a record that stays empty, and this removes it. The text
  // therefore has to end with a line end, or its last record would be the one dropped.
  rows.pop_back();  // after the last line end
  return rows;
}

// Ids and labels holding tabs, CR, LF and quotes (and an id starting with '#', which is data)
// are read from quoted CSV fields, written back quoted in the results and the scale factors,
// and read back unchanged: the scale factor file, as the sample sheet of a second run, gives
// the same results byte for byte.
// featureCounts' annotation columns are skipped only in featureCounts output: under its comment
// line, or when the header has all five in its order; elsewhere their names are sample names.
TEST(AcceptedForms, AnnotationNamesAreSamplesOutsideFeatureCountsOutput) {
  // Each case gives a header, with a comment line above it where needed, and the format and sample
  // names the parser must take from it.
  struct Case {
    const char* name;
    std::string header;
    std::string format;
    std::vector<std::string> samples;
  };
  // The second case lacks Strand, so its four annotation names count as samples. The last has only
  // Length, yet that is skipped, because the comment line already marks the text as featureCounts
  // output.
  const Case cases[] = {
      {"plain", "id\tLength\tChr\tb1\tb2\n", "tsv", {"Length", "Chr", "b1", "b2"}},
      {"part of the annotation",
       "Geneid\tChr\tStart\tEnd\tLength\tb1\n",
       "tsv",
       {"Chr", "Start", "End", "Length", "b1"}},
      {"the full annotation",
       "Geneid\tChr\tStart\tEnd\tStrand\tLength\tb1\n",
       "featureCounts",
       {"b1"}},
      {"under the comment line",
       "# Program:featureCounts v2.0.3; Command:\"featureCounts\"\nGeneid\tLength\tb1\n",
       "featureCounts",
       {"b1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Counts the tabs of the whole header text and adds one. This is right for the case with a
    // comment line too, because that line has no tab. The data row then gets as many fields as the
    // header, so it is not refused as ragged.
    const std::size_t fields = std::count(c.header.begin(), c.header.end(), '\t') + 1;
    std::string row = "u1";
    for (std::size_t k = 1; k < fields; ++k) {
      row += '\t';  // appended apart: GCC 12 misreads "\t" + to_string(k) (-Wrestrict)
      row += std::to_string(k);
    }
    // The parser is called directly on the text; the name passed with it belongs to no file on
    // disk.
    const cli::CountMatrix m = cli::parse_count_matrix(c.header + row + "\n", "counts.tsv");
    EXPECT_EQ(m.format, c.format);
    EXPECT_EQ(m.samples, c.samples);
    // Counts are kept by sample, one entry for each, so a skipped annotation column may not leave
    // an entry behind.
    EXPECT_EQ(m.counts.size(), c.samples.size());
  }
  // The program reads the plain table's first samples, Length and Chr, as the sheet names them.
  const TempDir dir;
  // Checks the same through the whole program: were Length and Chr dropped as annotation, the
  // sheet would name samples that are not columns and the run would end with an error.
  write_file(dir / "counts.tsv",
             "id\tLength\tChr\tb1\tb2\nu1\t10\t20\t30\t40\nu2\t50\t60\t70\t80\n");
  write_file(dir / "samples.csv", "sample,group\nLength,A\nChr,A\nb1,B\nb2,B\n");
  const Outcome o = run_program({"analyze", "--quiet", "--counts", "counts.tsv", "--samples",
                                 "samples.csv", "--outdir", "out"},
                                dir.path());
  EXPECT_EQ(o.status, 0) << o;
  EXPECT_TRUE(fs::exists(dir / "out" / "discotune.results.tsv"));
}

// --counts names the counts when it is given: the sheet's file column, which may list other
// files (FASTQ, BAM), is then not read, so its names need not exist and an empty one is no error.
TEST(AcceptedForms, GivenCountsLeaveTheSheetsFileColumnUnread) {
  const TempDir dir;
  write_file(dir / "counts.tsv", kCounts);
  // The file cell of a2 is empty, and none of the FASTQ files exists. Without --counts the sheet
  // would be refused for either reason, as the bad-input cases on file names show.
  write_file(dir / "samples.csv",
             "sample,group,file\na1,A,a1.fastq.gz\na2,A,\nb1,B,b1.fastq.gz\nb2,B,b2.fastq.gz\n");
  const Outcome o = run_program(
      std::vector<std::string>{"analyze", "--quiet", "--min-mean-count", "2", "--outdir", "out"} +
          kUsual + short_chains(5, 50),
      dir.path());
  ASSERT_EQ(o.status, 0) << o;
  const json inputs = read_json(dir / "out" / "discotune.summary.json")["inputs"];
  // The format and the empty list of count files show that the table was the source, which a
  // successful exit alone would not prove.
  EXPECT_EQ(inputs["counts"], "counts.tsv");
  EXPECT_EQ(inputs["format"], "tsv");
  EXPECT_EQ(inputs["count_files"], json::array());
}

// A sheet's or a list's name that is no column matches the column whose file stem it is
// (featureCounts names its columns by their BAM files); a column of the exact name wins.
TEST(SampleNames, MatchAColumnByItsFileStemWhenNoneHasTheName) {
  // After the six leading annotation fields the samples have the indices 0 for /bam/a1.bam, 1 for
  // /bam/a2.bam, 2 for b1, 3 for /bam/b1.bam and 4 for b2.sorted.bam. Two of them answer to b1,
  // one by its exact name and one by its stem.
  const cli::CountMatrix m = cli::parse_count_matrix(
      "Geneid\tChr\tStart\tEnd\tStrand\tLength\t/bam/a1.bam\t/bam/a2.bam\tb1\t/bam/b1.bam\t"
      "b2.sorted.bam\nu1\tc\t1\t9\t+\t9\t1\t2\t3\t4\t5\n",
      "counts.tsv");
  struct Case {
    const char* name;
    // Both arrays are indexed by group. The expected columns are positions among the samples,
    // counted from 0 without the annotation.
    std::vector<std::string> groups[2];
    std::vector<std::size_t> columns[2];
  };
  // In the first case b1 must give column 2, the exact name, and not column 3. The name b2.sorted
  // shows that a stem loses just its last ending. The second case reaches column 3 by its full
  // name and mixes full names with a stem in one group.
  const Case cases[] = {
      {"stems", {{"a1", "a2"}, {"b1", "b2.sorted"}}, {{0, 1}, {2, 4}}},
      {"full names", {{"/bam/a1.bam", "a2"}, {"/bam/b1.bam", "b2.sorted.bam"}}, {{0, 1}, {3, 4}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string sheet = "sample,group\n";
    // Writes the same names as a sheet, the first group labelled A and the second B, so that the
    // groups come out in the order of the lists.
    for (int g = 0; g < 2; ++g) {
      for (const std::string& name : c.groups[g]) sheet += name + (g == 0 ? ",A\n" : ",B\n");
    }
    // The group lists and the sheet are two ways into a design, and both have to resolve a name to
    // the same column.
    const cli::Design designs[] = {
        cli::design_from_lists(m, c.groups[0], c.groups[1]),
        cli::design_from_sheet(m, cli::parse_sample_sheet(sheet, "samples.csv"), {})};
    for (const cli::Design& d : designs) {
      EXPECT_EQ(d.columns[0], c.columns[0]);
      EXPECT_EQ(d.columns[1], c.columns[1]);
    }
  }
}

// The short summary ends with the run's warnings, one a line under "warnings:", those standard
// error gave in their order; a run without warnings has no such line. A table rounded by default
// warns of it; rounded on request (--round-counts alone) it does not, and both say so.
TEST(ShortSummary, ListsTheRunsWarnings) {
  // The two rounded cases use the same table and differ in one option, so the difference in
  // warnings can come only from --round-counts.
  struct Case {
    const char* name;
    std::string counts;
    std::vector<std::string> args;
    bool rounding_warned;
    std::int64_t rounded;
  };
  // Only 5.5 and 7.25 are not whole, which gives the 2 rounded counts that the warning, the
  // summary file and the printed summary are each expected to state.
  const std::string estimated = counts_with_line_3("u2\t5.5\t6\t7.25\t8");
  const std::vector<std::string> short_run =
      short_chains(5, 50) + std::vector<std::string>{"--min-mean-count", "2"};
  const Case cases[] = {
      {"rounded by default", estimated, short_run, true, 2},
      {"rounded on request", estimated, short_run + std::vector<std::string>{"--round-counts"},
       false, 2},
      {"the bundled example, no warnings",
       read_file(kExamples / "example.counts.tsv"),
       {"--n-sim", "500", "--calibration-tables", "16"},
       false,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir dir;
    write_file(dir / "counts.tsv", c.counts);
    // The cases that round use the small fixture table and so its sheet; the other uses the
    // bundled example with the sheet that belongs to it.
    write_file(dir / "samples.csv",
               c.rounded > 0 ? kSheet : read_file(kExamples / "example.samples.csv"));
    const Outcome o =
        run_program(std::vector<std::string>{"analyze", "--quiet", "--counts", "counts.tsv",
                                             "--samples", "samples.csv", "--outdir", "out"} +
                        c.args,
                    dir.path());
    ASSERT_EQ(o.status, 0) << o;
    std::vector<std::string> warned;
    for (const std::string& line : lines_of(o.err)) {
      // Each line on standard error has to be a warning, which makes the list complete. The prefix
      // is 20 characters long, the number cut off below.
      ASSERT_EQ(line.rfind("discotune: warning: ", 0), 0u) << line;
      warned.push_back(line.substr(20));
    }
    // The rounding warning is expected to come first. The test for an empty list guards the access
    // to its first element.
    const bool rounding_warned =
        !warned.empty() &&
        warned[0].rfind("2 counts were not whole numbers and were rounded", 0) == 0;
    EXPECT_EQ(rounding_warned, c.rounding_warned) << o.err;
    const std::vector<std::string> out = lines_of(o.out);
    const auto label = std::find(out.begin(), out.end(), "warnings:");
    if (warned.empty()) {
      EXPECT_EQ(label, out.end()) << o.out;
    } else {
      ASSERT_NE(label, out.end()) << o.out;
      // Takes everything from the label to the end of the output, so a line printed after the
      // warnings would fail the comparison. The ASSERT above keeps label + 1 from stepping past
      // the end.
      std::vector<std::string> listed(label + 1, out.end());
      // A listed warning is indented by two spaces. A line without them becomes empty and so
      // cannot match, instead of passing with its indentation wrong.
      for (std::string& line : listed) line = line.substr(0, 2) == "  " ? line.substr(2) : "";
      EXPECT_EQ(listed, warned);
    }
    const json summary = read_json(dir / "out" / "discotune.summary.json");
    // With this the same warnings, in the same order, are required in three places: standard
    // error, the printed summary and the summary file.
    EXPECT_EQ(summary["warnings"], json(warned));
    EXPECT_EQ(summary["inputs"]["counts_rounded"], c.rounded);
    // The 3 genes include u3, which --min-mean-count 2 leaves out of the fit: the line describes
    // the table as read. It has to be the first line of the output, and it appears even with
    // --quiet.
    const std::string said =
        c.rounded > 0 ? "counts:          3 genes x 4 samples (tsv), 2 counts rounded to whole "
                        "numbers"
                      : "counts:          2000 genes x 6 samples (tsv), whole numbers as given";
    EXPECT_EQ(out.at(0), said);
  }
}

// Scale factors, like counts, may have leading zeros, past ten digits too.
TEST(AcceptedForms, ScaleFactorsWithLeadingZerosAreTheirNumbers) {
  const TempDir dir;
  std::string results[2];
  // The second spelling has eleven digits, one more than the largest 32-bit value, so a limit on
  // the length of the text would wrongly refuse it.
  const char* factors[2] = {"10", "00000000010"};
  for (int k = 0; k < 2; ++k) {
    const fs::path folder = dir / std::to_string(k);
    fs::create_directories(folder);
    write_file(folder / "counts.tsv", kCounts);
    write_file(folder / "samples.csv", sheet_with_a2_factor(factors[k]));
    const Outcome o =
        run_program(std::vector<std::string>{"analyze"} +
                        usual({"--quiet", "--min-mean-count", "1", "--outdir", "out"}),
                    folder);
    ASSERT_EQ(o.status, 0) << o;
    results[k] = read_file(folder / "out" / "discotune.results.tsv");
  }
  // Both runs use the same table, so identical results mean that the zeros changed nothing in the
  // factor.
  EXPECT_EQ(results[1], results[0]);
}

// In a list option a name may hold a comma, written \, (and a backslash, \\), and the option may
// be repeated: each item is one sample or unit, taken as written.
TEST(ListOptions, NameAnItemWithACommaByItsEscape) {
  const TempDir dir;
  // Here the names stand unescaped: the first sample is a,1 and the first unit g,1, while the
  // second unit is g, one backslash and 2. The table is separated by tabs, so the commas are plain
  // data.
  write_file(dir / "counts.tsv",
             "id\ta,1\ta2\tb1\tb2\ng,1\t11\t12\t13\t44\ng\\2\t25\t16\t27\t18\n"
             "plain\t30\t31\t32\t33\n");
  // C++ halves the backslashes first. The program receives a\,1, which names a,1, and g\,1,g\\2,
  // which is two items: g,1 and g with a single backslash and 2. The repeated --group1 and
  // --draws-units add to their lists; if the last one replaced the others, group 1 would have one
  // sample and the run would fail.
  const Outcome o = run_program(
      std::vector<std::string>{"analyze", "--quiet", "--counts", "counts.tsv", "--group1", "a\\,1",
                               "--group1", "a2", "--group2", "b1,b2", "--draws-units",
                               "g\\,1,g\\\\2", "--draws-units", "plain", "--outdir", "out",
                               "--min-mean-count", "1"} +
          short_chains(5, 20),
      dir.path());
  ASSERT_EQ(o.status, 0) << o;
  const Table draws = read_table(dir / "out" / "discotune.draws.tsv");
  // Six other columns come first in the draws table, then one ratio for each requested unit, in
  // the order of the options. A new leading column there would shift these positions.
  const std::vector<std::string> ratios(draws.header.begin() + 6, draws.header.begin() + 9);
  EXPECT_EQ(ratios,
            (std::vector<std::string>{"log2_ratio[g,1]", "log2_ratio[g\\2]", "log2_ratio[plain]"}));
  const auto factors = quoted_tsv_rows(read_file(dir / "out" / "discotune.scale_factors.tsv"));
  // The header and four samples; the ASSERT protects the indexing below.
  ASSERT_EQ(factors.size(), 5u);
  EXPECT_EQ(factors[1][0], "a,1");
}

TEST(QuotedValues, AreWrittenBackSoThatTheyReadBackUnchanged) {
  const TempDir dir;
  // Each id tries one character that could break a line-based reader or writer: a leading #, a
  // tab, a line feed, quotes and a lone CR. The last is a control without any.
  const std::vector<std::string> ids{"#first",     "tab\there", "line\nend",
                                     "say \"hi\"", "cr\ralone", "plain"};
  std::string counts = "id,a1,a2,\"b\t1\",b2\n";
  // For the fourth id this writes "say ""hi""" with its quotes doubled. The first id stays
  // unquoted, so that # really is the first character of its line. Rows end in CRLF, which tests
  // that the line ends between rows are kept apart from the CR and LF inside a quoted id. The
  // counts vary with j, from 20 and 40 in the first row to 25 and 35 in the last.
  for (std::size_t j = 0; j < ids.size(); ++j) {
    std::string quoted = "\"";
    for (char c : ids[j]) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    counts += (j == 0 ? ids[j] : quoted + "\"") + "," + std::to_string(20 + j) + ",31," +
              std::to_string(40 - j) + ",25\r\n";
  }
  write_file(dir / "counts.csv", counts);
  write_file(dir / "samples.csv",
             "sample,group\na1,\"A\tone\"\na2,\"A\tone\"\n\"b\t1\",\"B \"\"two\"\"\"\n"
             "b2,\"B \"\"two\"\"\"\n");
  // Runs the analysis with a given sheet into a given folder and returns the results as text. The
  // status check is an EXPECT because the lambda returns a value, and ASSERT macros work only in
  // functions returning void.
  const auto run = [&](const std::string& sheet, const std::string& out) {
    const Outcome o =
        run_program(std::vector<std::string>{"analyze", "--quiet", "--counts", "counts.csv",
                                             "--samples", sheet, "--outdir", out} +
                        short_chains(5, 20),
                    dir.path());
    EXPECT_EQ(o.status, 0) << o;
    return read_file(dir / out / "discotune.results.tsv");
  };
  const std::string results = run("samples.csv", "first");

  const auto rows = quoted_tsv_rows(results);
  ASSERT_EQ(rows.size(), ids.size() + 1);
  // A multiset compares the ids without regard to the order of the result rows, yet still notices
  // one that is missing or written twice.
  std::multiset<std::string> written;
  for (std::size_t r = 1; r < rows.size(); ++r) {
    // A tab or line end written without quotes would split a record, and its number of fields
    // would no longer match the header's.
    EXPECT_EQ(rows[r].size(), rows[0].size());
    written.insert(rows[r][0]);
  }
  EXPECT_EQ(written, std::multiset<std::string>(ids.begin(), ids.end()));
  const auto factors = quoted_tsv_rows(read_file(dir / "first" / "discotune.scale_factors.tsv"));
  ASSERT_EQ(factors.size(), 5u);
  // In this table field 0 is the sample and field 1 its group, with the samples in the order of
  // the sheet, so row 3 is the one whose name holds a tab.
  EXPECT_EQ(factors[1][1], "A\tone");
  EXPECT_EQ(factors[3][0], "b\t1");
  EXPECT_EQ(factors[3][1], "B \"two\"");
  const json summary = read_json(dir / "first" / "discotune.summary.json");
  EXPECT_EQ(summary["groups"]["group2"]["label"], "B \"two\"");

  // The path is relative to the working folder of the run, which holds the first output. The
  // written table has to be readable as a sheet, quoting included, and its factors must be precise
  // enough to give identical bytes.
  EXPECT_EQ(run("first/discotune.scale_factors.tsv", "second"), results);
}

// A file under a folder that may not be searched is named as such (root searches any folder).
TEST(UnreadableInput, UnderAFolderThatMayNotBeSearchedIsPermissionDenied) {
  // Root passes permission checks on folders, so the file would be readable and the expected error
  // could not arise.
  if (::geteuid() == 0) GTEST_SKIP() << "root may search any folder";
  const TempDir dir;
  fs::create_directories(dir / "locked");
  write_file(dir / "locked" / "counts.tsv", kCounts);
  write_file(dir / "samples.csv", kSheet);
  // Without search permission on the folder the file cannot be reached, although its own
  // permissions are unchanged. The program has to report that and not claim that the file does not
  // exist.
  fs::permissions(dir / "locked", fs::perms::none);
  const Outcome o = run_program(
      {"analyze", "--counts", "locked/counts.tsv", "--samples", "samples.csv", "--outdir", "out"},
      dir.path());
  // Permissions come back before the checks, so the temporary folder can be cleaned up even when
  // one of them fails.
  fs::permissions(dir / "locked", fs::perms::owner_all);
  EXPECT_EQ(o.status, kMissingInput) << o;
  // Compares the complete text, so nothing else may be printed on standard error, although this
  // run is not given --quiet.
  EXPECT_EQ(o.err, "discotune: error: locked/counts.tsv: permission denied\n");
}

}  // namespace
}  // namespace discotune::cli_test
