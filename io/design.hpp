// Which samples form the two groups, and their scale factors: from a sample sheet
// (`sample,group[,scale_factor][,file]`, matched to the matrix by sample name) or from two lists
// of sample names. A sheet's `file` column names each sample's HTSeq-count output, relative to
// the sheet's folder; the matrix is then built from those files (count_files). A name that is no
// column of the matrix matches the column whose file stem it is (`control_1` for
// `/data/bam/control_1.bam`, as featureCounts names its columns), when exactly one has it. Scale
// factors not given are the samples' sizes by a normalisation method (normalisation.hpp: median
// ratio, trimmed mean of M values or library size) over the analysed samples, relative to their
// geometric mean, times 1000, rounded: the model uses only their ratios, and at that scale the
// typical rate is near the samplers' fixed start value 0.1, from which the chains converge in
// their first sweeps. (With raw library sizes, rates near 1e-6 start 10^5 times too high and the
// dispersion update freezes before the rates arrive.)
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "io/count_matrix.hpp"
#include "io/errors.hpp"
#include "io/normalisation.hpp"

namespace discotune::cli {

struct SampleSheetRow {
  std::string sample;
  std::string group;
  std::optional<std::int64_t> scale_factor;
  long line;
  std::string file;                 // the `file` column's text; empty without one
  std::vector<std::string> values;  // the text of each of the sheet's other columns, trimmed
};

struct SampleSheet {
  std::string path;
  std::vector<SampleSheetRow> rows;
  bool has_scale_factors = false;
  long file_column = -1;   // the `file` column, from 0; -1 without one
  long group_column = -1;  // the `group` column, from 0; -1 for a sheet read without one
  // The header names (trimmed, case kept) of the columns besides sample, group, scale_factor
  // and file, in the sheet's order, and where each is in the file (from 0): the terms a design
  // may name. The rows' `values` follow this order.
  std::vector<std::string> other_columns;
  std::vector<long> other_positions;
  bool has_files() const { return file_column >= 0; }
};

// The count files of a sheet with a `file` column, in the sheet's order, each as a path from
// the working folder (a relative one is taken from the sheet's folder). An empty one is bad data.
std::vector<CountFile> count_files(const SampleSheet& sheet);

// `group_required` false lets the sheet lack a group column (a design names the column it
// compares); a group column that is there must still name a group on every row.
SampleSheet read_sample_sheet(const std::string& path, bool group_required = true);
// The same from the file's bytes in memory (plain or gzip-compressed); `name` stands for the file
// in messages and in the sheet.
SampleSheet parse_sample_sheet(std::string_view text, const std::string& name,
                               bool group_required = true);

// How the scale factors are computed where none are given; `chosen` when the caller named the
// method (then given factors are refused: the method would not be used).
struct NormalisationChoice {
  Normalisation method = Normalisation::library_size;
  bool chosen = false;
};

struct Design {
  std::string group_labels[2];
  std::vector<std::size_t> columns[2];         // matrix columns of each group's samples, in order
  std::vector<std::int32_t> scale_factors;     // per sample in analysis order (analysed_columns)
  std::vector<std::int64_t> library_sizes;     // column sums, in the same order
  std::string scale_source;                    // "sample sheet", "given" or "computed"
  std::optional<Normalisation> normalisation;  // the method that computed them; none if given
  std::vector<std::string> unused_samples;     // matrix samples not analysed
  // A design over a column of three or more levels fits every sample: those at the levels the
  // contrast does not compare follow group 2's in analysis order and share its block of the
  // table, each level with an indicator nuisance column (`column[level]`, first among the
  // nuisance columns) that gives it a rate of its own. Their matrix columns and levels, in the
  // sheet's order; empty for two groups.
  std::vector<std::size_t> other_columns;
  std::vector<std::string> other_levels;
  // Nuisance terms of the design (--design), beside the condition: one column per coefficient,
  // in analysis order of the samples (group 1's, group 2's, then the other levels'), row-major:
  // nuisance[sample * nuisance_names.size() + k]. Empty without a design or with only the
  // condition.
  std::vector<std::string> nuisance_names;  // e.g. "batch[b2]", "age"
  std::vector<double> nuisance;
  std::string formula;                    // the --design text as given, empty without one
  std::string contrast_column = "group";  // the sheet column compared ("group" without --design)
  // Whether the contrast takes the compared column's levels in the reverse of the sheet's order
  // (its numerator appears first): the fast engine then fits the groups in the sheet's order and
  // turns the results round, so that the two orders give each other's numbers exactly.
  bool reversed = false;
};

// The matrix columns analysed, in analysis order: group 1's, group 2's, then the other levels'.
std::vector<std::size_t> analysed_columns(const Design& design);

// The results table's column of a group's rates: "rate_" and the label, each byte that is not an
// ASCII letter or digit written as '_'. Two labels that give the same column are refused when the
// design is made (bad data from a sheet, a usage error from --labels), so a table never has two
// columns of one name; the summary keeps the labels as they are.
std::string rate_column_name(const std::string& label);

// The contrast's name in file names: the numerator's label, "_vs_" and the denominator's, each
// byte that is not an ASCII letter or digit written as '_' (so it is safe in a file's name).
std::string contrast_name(const std::string& numerator, const std::string& denominator);
std::string contrast_name(const Design& design);

// Fails with `status`, the message starting with `where`, when the two labels give one rate
// column. Every design is checked by it, and `discotune check-labels` runs it for the workflow.
void check_rate_columns(const std::string (&labels)[2], ExitStatus status,
                        const std::string& where);

// From a sheet; `group_order` (two labels) fixes which group is group 1, otherwise the order in
// which the labels first appear in the sheet.
Design design_from_sheet(const CountMatrix& matrix, const SampleSheet& sheet,
                         const std::vector<std::string>& group_order,
                         const NormalisationChoice& normalisation = {});

// From a level per sheet row (`levels`, in the sheet's order): group 1 the samples at labels[0],
// group 2 those at labels[1], each in the sheet's order; samples at other levels are left out
// (among the unused ones) unless `fit_others`, which makes them the design's other levels'
// samples; every row must still name a column of the matrix. The rows of
// the analysed samples, in analysis order, go to `analysed_rows` when it is given.
Design design_of_levels(const CountMatrix& matrix, const SampleSheet& sheet,
                        const std::vector<std::string>& levels, const std::string (&labels)[2],
                        const NormalisationChoice& normalisation,
                        std::vector<std::size_t>* analysed_rows, bool fit_others = false);

// What --design and --contrast ask of a sheet (io/design_formula.hpp has the formula's rules).
struct ModelRequest {
  std::string formula;                // --design's text; empty for none: the group column alone
  std::vector<std::string> contrast;  // column, numerator, denominator; empty for the default
};

// The same design with its two groups the other way round: labels, columns, and the per-sample
// scale factors, library sizes and nuisance rows in the new analysis order; `reversed` negated.
Design with_groups_swapped(const Design& d);

// From a sheet, by a formula of its columns and a contrast of two levels of one of them (the
// formula's last term by default, its first two levels in the sheet's order): group 1 is the
// denominator's samples, group 2 the numerator's, so the log ratio is numerator over denominator
// as without a design. Under a formula every sample is fitted: those at the condition's other
// levels as the design's other levels (above); without one (`--contrast` alone) they are left
// out, as a two-group sheet's are. The other terms give the nuisance columns over the analysed
// samples. Usage failures for a formula or contrast the
// sheet cannot meet (an unknown column or level), bad data for a design it cannot fit (confounded
// terms, too few samples, too many columns); what is left out is said in `warnings`.
Design design_from_model(const CountMatrix& matrix, const SampleSheet& sheet,
                         const ModelRequest& request, const NormalisationChoice& normalisation,
                         std::vector<std::string>& warnings);

// Every contrast of the formula's last term (--contrasts all), as --contrast takes them: column,
// numerator, denominator, for each pair of its levels in the sheet's order, the later over the
// earlier (so the first is the default contrast). A column of one level is bad data.
std::vector<std::vector<std::string>> every_contrast(const SampleSheet& sheet,
                                                     const std::string& formula);

// The labels given for two lists of sample names (--labels): two distinct, non-empty UTF-8 texts
// that give two different rate columns; a usage error otherwise.
void check_list_labels(const std::vector<std::string>& labels);

// From two lists of sample names; `labels` names the two groups ("group1" and "group2" when it is
// empty) and is checked as above.
Design design_from_lists(const CountMatrix& matrix, const std::vector<std::string>& group1,
                         const std::vector<std::string>& group2,
                         const std::vector<std::string>& labels = {},
                         const NormalisationChoice& normalisation = {});

// From a group per matrix column: 1 or 2, or 0 for a column in neither group; with a scale factor
// per column (those of the analysed columns must be positive; the others are not read) or, when
// `scale_factors` is empty, the computed ones. The labels name the groups and must be
// two distinct non-empty names that give two different rate columns (a usage error otherwise).
Design design_from_codes(const CountMatrix& matrix, std::span<const std::int32_t> groups,
                         std::span<const std::int32_t> scale_factors,
                         const std::string (&labels)[2],
                         const NormalisationChoice& normalisation = {});

}  // namespace discotune::cli
