/*
 * Turns the text of a run's results table and of its draws table into typed tables for the report,
 * stopping with a bad-data Failure at the first thing it cannot accept. Both readers take the
 * header first, check it, then read row by row through one DelimitedReader, whose path and current
 * line go into the error messages. Numeric cells share one parser, in which NA becomes NaN, so a
 * check on a parsed value has to decide what NaN means there.
 */
#include "report/report_inputs.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <map>

#include "io/delimited_text.hpp"
#include "io/errors.hpp"

namespace discotune::cli::report_inputs {
namespace {

// A number as the program's tables write it: shortest round-trip text, NA, Inf or -Inf.
std::optional<double> parse_number(const std::string& field) {
  if (field == "NA") return std::nan("");
  if (field == "Inf") return std::numeric_limits<double>::infinity();
  if (field == "-Inf") return -std::numeric_limits<double>::infinity();
  double value = 0.0;
  const char* end = field.data() + field.size();
  const auto result = std::from_chars(field.data(), end, value);
  // The whole field must be consumed: "12abc" parses as 12 but stops at the "a" and is refused. A
  // value out of double's range, such as 1e999, is refused too.
  if (field.empty() || result.ec != std::errc() || result.ptr != end) return std::nullopt;
  return value;
}

[[noreturn]] void bad_value(const DelimitedReader& in, std::size_t column, const std::string& name,
                            const std::string& field, const char* kind) {
  // Columns are counted from 0 in the code and from 1 in the message.
  throw Failure(ExitStatus::bad_data,
                located(in.path(), in.line(), static_cast<long>(column) + 1,
                        "'" + name + "' must be " + kind + ", found " + printable_value(field)));
}

double number_field(const DelimitedReader& in, const std::vector<std::string>& fields,
                    const std::vector<std::string>& header, std::size_t column) {
  const std::optional<double> value = parse_number(fields[column]);
  if (!value) bad_value(in, column, header[column], fields[column], "a number or NA");
  return *value;
}

}  // namespace

UnitTable read_units(std::string_view text, const std::string& name) {
  DelimitedReader in(text, name);
  const std::vector<std::string> header = in.header();
  std::map<std::string, std::size_t> at;
  // With a repeated column name, emplace keeps the first position.
  for (std::size_t c = 0; c < header.size(); ++c) at.emplace(header[c], c);
  const auto column = [&](const char* wanted) {
    const auto it = at.find(wanted);
    if (it == at.end()) {
      throw Failure(ExitStatus::bad_data,
                    located(in.path(), in.line(), 0,
                            std::string("no column '") + wanted + "': not a results table"));
    }
    return it->second;
  };
  const std::size_t id = column("id"), rank = column("rank"), score = column("score"),
                    ratio = column("log2_ratio_mean"), ratio_sd = column("log2_ratio_sd"),
                    declared = column("declared"), q = column("q_value"),
                    count = column("mean_normalised_count");
  // These two columns are looked up without the throwing helper, so a table lacking them is still
  // read.
  const auto phi = at.find("unit_phi");
  const auto p = at.find("p_value");
  UnitTable table;
  table.has_phi = phi != at.end();
  table.has_p = p != at.end();
  std::vector<std::string> fields;
  while (in.next(fields)) {
    require_width(in, fields.size(), header.size());
    Unit u;
    u.id = fields[id];
    const double r = number_field(in, fields, header, rank);
    // NA passes as NaN, while 0, 2.5 and Inf are refused. The bound of 9e18 keeps the cast to
    // int64_t below in range.
    if (!std::isnan(r) && !(r >= 1.0 && std::floor(r) == r && r < 9e18)) {
      bad_value(in, rank, header[rank], fields[rank], "a rank (1, 2, ...) or NA");
    }
    // 0 marks an NA rank and cannot clash with a real one, since those start at 1.
    u.rank = std::isnan(r) ? 0 : static_cast<std::int64_t>(r);
    u.score = number_field(in, fields, header, score);
    u.log2_ratio = number_field(in, fields, header, ratio);
    u.log2_ratio_sd = number_field(in, fields, header, ratio_sd);
    u.q_value = number_field(in, fields, header, q);
    u.mean_count = number_field(in, fields, header, count);
    // NaN here means either an NA cell or no such column; has_phi tells them apart.
    u.phi = table.has_phi ? number_field(in, fields, header, phi->second) : std::nan("");
    u.p_value = table.has_p ? number_field(in, fields, header, p->second) : std::nan("");
    if (fields[declared] != "yes" && fields[declared] != "no") {
      bad_value(in, declared, header[declared], fields[declared], "yes or no");
    }
    u.declared = fields[declared] == "yes";
    table.units.push_back(std::move(u));
  }
  return table;
}

DrawTable read_draws(std::string_view text, const std::string& name) {
  DelimitedReader in(text, name);
  const std::vector<std::string> header = in.header();
  if (header.size() < 2 || header[0] != "chain" || header[1] != "draw") {
    throw Failure(ExitStatus::bad_data,
                  located(in.path(), in.line(), 0,
                          "the header must start with 'chain' and 'draw': not a draws table"));
  }
  DrawTable draws;
  draws.names.assign(header.begin() + 2, header.end());
  // columns[k] holds the values of names[k], taken from file column k + 2.
  draws.columns.resize(draws.names.size());
  std::vector<std::string> fields;
  while (in.next(fields)) {
    require_width(in, fields.size(), header.size());
    const double chain = number_field(in, fields, header, 0);
    // Written as a negation so that NaN fails it: unlike a rank, a chain may not be NA.
    if (!(chain >= 1.0 && std::floor(chain) == chain && chain < 1e9)) {
      bad_value(in, 0, header[0], fields[0], "a chain number (1, 2, ...)");
    }
    draws.chains.push_back(static_cast<std::int64_t>(chain));
    // Starts at 2, so the draw number itself is neither parsed nor kept; entry i of chains and of
    // each column comes from the same row.
    for (std::size_t c = 2; c < header.size(); ++c) {
      draws.columns[c - 2].push_back(number_field(in, fields, header, c));
    }
  }
  return draws;
}

}  // namespace discotune::cli::report_inputs
