// The report on any inputs: the bytes up to the first NUL are the summary's JSON text, those up
// to the second the results table, the rest (when there is a second NUL) the draws table.
// html_report either fails with the program's own Failure or returns a whole page: one that
// starts with the doctype, ends with </html>, and is UTF-8 throughout. A crash, a sanitizer
// report, another exception or a broken promise is a finding.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "io/delimited_text.hpp"
#include "io/errors.hpp"
#include "report/html_report.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace discotune;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::size_t first = text.find('\0');
  const std::size_t second = first == std::string_view::npos ? first : text.find('\0', first + 1);
  cli::ReportSources sources;
  sources.summary_json = std::string(text.substr(0, first));
  if (first != std::string_view::npos) {
    sources.results_tsv = std::string(text.substr(first + 1, second - (first + 1)));
  }
  if (second != std::string_view::npos) sources.draws_tsv = std::string(text.substr(second + 1));
  sources.summary_name = "run.summary.json";
  sources.results_name = "run.results.tsv";
  sources.draws_name = "run.draws.tsv";
  std::string page;
  try {
    page = cli::html_report(sources);
  } catch (const cli::Failure&) {
    return 0;
  } catch (const std::exception& e) {
    fuzz::finding(std::string("html_report threw another exception: ") + e.what());
  }
  fuzz::require(page.rfind("<!DOCTYPE html>\n", 0) == 0, "a page without its doctype");
  const std::string_view end = "</html>\n";
  fuzz::require(
      page.size() >= end.size() && page.compare(page.size() - end.size(), end.size(), end) == 0,
      "a page that does not end with </html>");
  fuzz::require(cli::invalid_utf8_at(page) == std::string::npos, "a page that is not UTF-8");
  return 0;
}
