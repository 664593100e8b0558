/*
 * Splits a design formula into column names, turns one term's sample values into numeric columns
 * and tests whether such columns are linearly independent. formula_terms works on the text alone
 * and throws a usage failure at the first bad term. code_term makes a covariate or a factor of a
 * term, and a term that tells the samples nothing comes back with a reason and no columns, so the
 * rank test passes over it. find_confounding grows an orthonormal basis from the intercept, column
 * by column, and at the first column that adds nothing it rebuilds smaller bases to find which
 * earlier terms are to blame.
 */
#include "io/design_formula.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <optional>

#include "io/delimited_text.hpp"
#include "io/errors.hpp"

namespace discotune::cli {
namespace {

// A column's remainder shorter than this share of its length lies in the span of the others.
constexpr double kRankTolerance = 1e-9;

[[noreturn]] void refuse_term(std::string_view formula, const std::string& why) {
  throw Failure(ExitStatus::usage, "--design " + printable_value(formula) + ": " + why);
}

// The finite number `text` is in full, if it is one.
std::optional<double> finite_number(const std::string& text) {
  // On empty text strtod converts nothing and leaves `end` at the start, which is also the end of
  // the text, so without this test an empty value would pass as the number 0.
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(text.c_str(), &end);
  // Trailing text such as "12kg" stops `end` early, while "inf", "nan" and an overflowing "1e999"
  // are read in full and refused as not finite.
  if (end != text.c_str() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

double dot(const std::vector<double>& a, const std::vector<double>& b) {
  double sum = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) sum += a[i] * b[i];
  return sum;
}

// Adds `column` to the orthonormal `basis` when it is not in the basis's span; false when it is.
// The projection is taken twice: once loses the orthogonality that near-dependent columns need.
bool extend(std::vector<std::vector<double>>& basis, const std::vector<double>& column) {
  const double length = std::sqrt(dot(column, column));
  std::vector<double> rest = column;
  for (int pass = 0; pass < 2; ++pass) {
    for (const std::vector<double>& b : basis) {
      // The share along `b` is taken from what is left of the column, not from the column itself,
      // and without dividing by b's length, which is right only while the basis vectors have
      // length 1.
      const double along = dot(rest, b);
      for (std::size_t i = 0; i < rest.size(); ++i) rest[i] -= along * b[i];
    }
  }
  const double remainder = std::sqrt(dot(rest, rest));
  // Relative to the column's own length, so a term's units do not sway the verdict. Written as a
  // negation so that an all-zero column (0 > 0 is false) and a NaN remainder both count as lying
  // in the span.
  if (!(remainder > kRankTolerance * length)) return false;
  for (double& x : rest) x /= remainder;
  basis.push_back(std::move(rest));
  return true;
}

// Whether column `column` of term `term` is in the span of the intercept, the terms before it
// but `skipped`, and the term's own columns before it.
bool in_span(std::size_t n, const std::vector<CodedTerm>& terms, std::size_t term,
             std::size_t column, std::size_t skipped) {
  // The basis is built afresh, since a term's share cannot be taken out of an orthonormalised one.
  // The results of extend are ignored here: a dependent column leaves the span as it was.
  std::vector<std::vector<double>> basis;
  extend(basis, std::vector<double>(n, 1.0));
  for (std::size_t t = 0; t < term; ++t) {
    if (t == skipped) continue;
    for (const std::vector<double>& c : terms[t].columns) extend(basis, c);
  }
  for (std::size_t c = 0; c < column; ++c) extend(basis, terms[term].columns[c]);
  return !extend(basis, terms[term].columns[column]);
}

// A covariate, centred and scaled by the sample sd; left out when it is constant.
CodedTerm covariate(const std::string& term, const std::vector<double>& numbers,
                    const std::string& first_text) {
  CodedTerm coded{term, {}, {}, {}};
  const auto [low, high] = std::minmax_element(numbers.begin(), numbers.end());
  // Also catches a single sample; past this point there are at least two differing values, so
  // neither n - 1 nor the sd is zero.
  if (*low == *high) {
    coded.left_out =
        "is the same number (" + printable_value(first_text) + ") for every analysed sample";
    return coded;
  }
  const double n = static_cast<double>(numbers.size());
  double sum = 0.0;
  for (double x : numbers) sum += x;
  const double mean = sum / n;
  double squares = 0.0;
  for (double x : numbers) squares += (x - mean) * (x - mean);
  // For the values 20, 30 and 40 the mean is 30, the squares sum to 200 and the sd is sqrt(200 /
  // 2) = 10, giving the column -1, 0, 1.
  const double sd = std::sqrt(squares / (n - 1.0));
  std::vector<double> column(numbers.size());
  for (std::size_t i = 0; i < numbers.size(); ++i) column[i] = (numbers[i] - mean) / sd;
  coded.names.push_back(term);
  coded.columns.push_back(std::move(column));
  return coded;
}

// A factor's sum-to-zero columns, its levels in the sheet's order; left out with one level.
CodedTerm factor(const std::string& term, const std::vector<std::string>& values,
                 const std::vector<std::string>& in_sheet_order) {
  CodedTerm coded{term, {}, {}, {}};
  std::vector<std::string> levels;
  for (const std::string& v : in_sheet_order) {
    if (std::find(levels.begin(), levels.end(), v) == levels.end()) levels.push_back(v);
  }
  if (levels.size() == 1) {
    coded.left_out =
        "has one level (" + printable_value(levels[0]) + ") among the analysed samples";
    return coded;
  }
  // The last level gets no column of its own: it is the -1 in the others. With levels b1, b2, b3
  // the columns are [b1] = 1, 0, -1 and [b2] = 0, 1, -1 for samples at those levels in turn.
  for (std::size_t k = 0; k + 1 < levels.size(); ++k) {
    std::vector<double> column(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
      column[i] = values[i] == levels[k] ? 1.0 : values[i] == levels.back() ? -1.0 : 0.0;
    }
    coded.names.push_back(term + "[" + levels[k] + "]");
    coded.columns.push_back(std::move(column));
  }
  return coded;
}

}  // namespace

std::vector<std::string> formula_terms(std::string_view formula) {
  const std::string text = trim_blanks(std::string(formula));
  if (text.empty() || text[0] != '~') {
    refuse_term(formula,
                "a design is '~' and the sheet's columns joined by '+', as in "
                "'~ batch + condition'");
  }
  std::vector<std::string> terms;
  std::size_t start = 1;
  while (true) {
    const std::size_t plus = text.find('+', start);
    // In "~ batch + condition" the first '+' is at 8, so substr(1, 7) trims to "batch"; the last
    // term runs to the end of the text. After a trailing '+' `start` equals the text's size, which
    // substr allows, and the empty result is refused below.
    const std::string term =
        trim_blanks(text.substr(start, plus == std::string::npos ? plus : plus - start));
    if (term.empty()) refuse_term(formula, "a term is empty: join column names by '+'");
    if (term == "1" || term == "0") {
      refuse_term(formula, "the term " + printable_value(term) +
                               ": every design has its intercept, and it cannot be dropped");
    }
    if (term.find_first_of(":*") != std::string::npos) {
      refuse_term(formula, "the term " + printable_value(term) +
                               " is an interaction; only additive terms (column names joined "
                               "by '+') are supported");
    }
    // A sheet column whose name holds one of these characters, such as "cell-type", can therefore
    // not be named in a formula.
    if (term.find_first_of("-~/^()|") != std::string::npos) {
      refuse_term(formula, "the term " + printable_value(term) +
                               " is not a column name; only additive terms (column names joined "
                               "by '+') are supported, no '-'");
    }
    for (const std::string& seen : terms) {
      // Names that differ in case alone count as one term, though each is stored as it was
      // written.
      if (lower_case(seen) == lower_case(term)) {
        refuse_term(formula, "the term " + printable_value(term) + " is given twice");
      }
    }
    terms.push_back(term);
    if (plus == std::string::npos) break;
    start = plus + 1;
  }
  return terms;
}

// One value that is not a finite number makes the whole term a factor, because the loop stops
// there and leaves `numbers` short. Batches labelled 1, 2, 3 are thus a single covariate, while
// b1, b2, b3 give a factor of two columns.
CodedTerm code_term(const std::string& term, const std::vector<std::string>& values,
                    const std::vector<std::string>& in_sheet_order) {
  std::vector<double> numbers;
  for (const std::string& v : values) {
    const std::optional<double> x = finite_number(v);
    if (!x) break;
    numbers.push_back(*x);
  }
  return numbers.size() == values.size() ? covariate(term, numbers, values[0])
                                         : factor(term, values, in_sheet_order);
}

Confounding find_confounding(std::size_t n, const std::vector<CodedTerm>& terms) {
  std::vector<std::vector<double>> basis;
  extend(basis, std::vector<double>(n, 1.0));
  for (std::size_t t = 0; t < terms.size(); ++t) {
    for (std::size_t c = 0; c < terms[t].columns.size(); ++c) {
      if (extend(basis, terms[t].columns[c])) continue;
      // The search ends at the first dependent column, so the columns already in the basis are
      // independent of each other and later terms go unexamined.
      Confounding found{true, t, {}};
      // The earlier terms without which the column would be free.
      for (std::size_t u = 0; u < t; ++u) {
        // If condition repeats batch in "~ batch + site + condition", leaving out batch frees the
        // column and leaving out an unrelated site does not, so only batch is listed.
        if (!in_span(n, terms, t, c, u)) found.with.push_back(u);
      }
      if (found.with.empty()) {
        // For the first term there is nothing earlier to name, and `with` stays empty.
        for (std::size_t u = 0; u < t; ++u) found.with.push_back(u);
      }
      return found;
    }
  }
  return {};
}

}  // namespace discotune::cli
