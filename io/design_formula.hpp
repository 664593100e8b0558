// Designs beyond two groups: an additive formula of sample-sheet columns (`~ batch + condition`),
// the contrast of two levels of one of them, and the nuisance columns the other terms give.
//
// The formula is R's additive subset: `~`, then column names joined by `+`. No interactions, no
// removal and no intercept terms (`:`, `*`, `-`, `1`, `0`): every design has its intercept, and
// the condition's two levels give the two cell means of the model. The last term is the condition
// unless the contrast names another. Of the other terms, a column whose every analysed value is a
// finite number is a covariate, one column centred to mean 0 and scaled to sd 1 (the sample sd,
// n - 1) over the analysed samples; any other column is a factor of L levels among the analysed
// samples, coded by L - 1 sum-to-zero columns (level k: its indicator minus that of the last
// level, named `column[level]`, levels in the sheet's order). A factor of one level or a constant
// covariate tells the samples nothing and is left out with a warning.
//
// The design must be of full rank over the analysed samples. Terms are added in formula order
// after the intercept (the condition as the indicator of its numerator level), each column
// orthogonalised against those before it by Gram-Schmidt, twice; a column whose remainder is at
// most 1e-9 of its length lies in the span of the terms before it, and the failure names its term
// and the earlier terms it cannot be told apart from.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace discotune::cli {

// The engine's per-unit solver holds up to 64 coefficients: the condition's two cell means and
// at most this many nuisance columns.
inline constexpr std::size_t kMaxNuisanceColumns = 62;

// The terms of a formula, in its order: a usage failure naming --design and the bad term for
// anything but `~ name + name ...` (an empty term, an interaction, a removal, an intercept term,
// a term given twice).
std::vector<std::string> formula_terms(std::string_view formula);

// One term's columns over the analysed samples, each of their length.
struct CodedTerm {
  std::string term;
  std::vector<std::string> names;            // e.g. "batch[b1]", or the covariate's name
  std::vector<std::vector<double>> columns;  // none when the term is left out
  std::string left_out;                      // why it was left out; empty when it was not
};

// A nuisance term from its values over the analysed samples (none empty), coded as above:
// `values` in analysis order, `in_sheet_order` the same values in the sheet's order, which orders
// a factor's levels.
CodedTerm code_term(const std::string& term, const std::vector<std::string>& values,
                    const std::vector<std::string>& in_sheet_order);

// Where a design loses rank: the term whose column lies in the span of the intercept and the
// terms before it, and those of the earlier terms it cannot be separated from (every earlier
// term when no single one of them is needed).
struct Confounding {
  bool found = false;
  std::size_t term = 0;
  std::vector<std::size_t> with;
};

// The terms, each with its columns over the same n samples, in the order they are added.
Confounding find_confounding(std::size_t n, const std::vector<CodedTerm>& terms);

}  // namespace discotune::cli
