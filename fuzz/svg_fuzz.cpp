// The report's SVG scales and writer on arbitrary doubles (NaN, infinities, denormals, values
// near DBL_MAX), decoded from the input: a byte of options, then up to 128 points of two raw
// doubles each. Promises: range_of gives finite ends with lo < hi (positive on a logarithmic
// scale); the ticks of any scale, whatever its ends, are at most a hundred finite values
// (positive on a logarithmic scale); thin_by_column keeps only finite points, from the input, in
// its order; a plot of the points with its axes, line, dots and cells writes no "nan" or "inf".
// A crash, a sanitizer report, an exception or a broken promise is a finding.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "report/svg.hpp"

namespace discotune::fuzz {
namespace {

namespace svg = cli::svg;

void check_ticks(const std::vector<double>& ticks, bool logarithmic) {
  require(ticks.size() <= 100, "more than a hundred ticks");
  for (const double t : ticks) {
    require(std::isfinite(t), "a tick that is not finite");
    require(!logarithmic || t > 0.0, "a tick of a logarithmic scale that is not positive");
  }
}

svg::Range checked_range(const std::vector<double>& values, bool logarithmic, double pad) {
  const svg::Range r = svg::range_of(values, logarithmic, pad);
  require(std::isfinite(r.lo) && std::isfinite(r.hi) && r.lo < r.hi, "a range not finite or empty");
  require(!logarithmic || r.lo > 0.0, "a logarithmic range that is not positive");
  return r;
}

void check_thinning(const std::vector<svg::Point>& points) {
  const std::vector<svg::Point> thin = svg::thin_by_column(points);
  std::size_t at = 0;
  for (const svg::Point& p : thin) {
    require(std::isfinite(p.x) && std::isfinite(p.y), "a thinned point that is not finite");
    while (at < points.size() && !(points[at].x == p.x && points[at].y == p.y)) ++at;
    require(at < points.size(), "a thinned point not among the input's, or out of order");
    ++at;
  }
}

void check_plot(const std::vector<svg::Point>& data, const std::vector<double>& xs,
                const std::vector<double>& ys, bool x_log, bool y_log, double pad) {
  svg::Canvas canvas(560, 380, "fuzz", "fuzz plot");
  const svg::Box area{70, 30, 470, 300};
  svg::Plot plot(canvas, area, {checked_range(xs, x_log, pad), x_log, "x"},
                 {checked_range(ys, y_log, pad), y_log, "y"});
  check_ticks(plot.x().ticks(7), x_log);
  check_ticks(plot.y().ticks(6), y_log);
  plot.draw_axes();
  plot.title("title", "note");
  std::vector<svg::Point> pixels;
  for (const svg::Point& p : data) pixels.push_back(plot.at(p.x, p.y));
  check_thinning(pixels);
  plot.open_clipped();
  canvas.polyline(svg::thin_by_column(pixels), "class=\"line\"");
  canvas.path(svg::dots_path(pixels), "class=\"dots\"");
  svg::density_cells(canvas, pixels, area, 4.0, 6, "cells");
  canvas.close_group();
  const std::string out = canvas.finish();
  require(out.find("nan") == std::string::npos && out.find("inf") == std::string::npos,
          "a plot that writes nan or inf");
}

}  // namespace
}  // namespace discotune::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace discotune::fuzz;
  Bytes in(data, size);
  const std::uint8_t options = in.byte();
  const bool x_log = (options & 1) != 0, y_log = (options & 2) != 0;
  constexpr double kPads[] = {0.04, 0.0, 0.02, 0.08};
  const double pad = kPads[(options >> 2) % 4];
  const int target = (options >> 4) % 10 + 1;
  std::vector<svg::Point> points;
  std::vector<double> xs, ys;
  const std::size_t n = std::min<std::size_t>(128, (size > 0 ? size - 1 : 0) / 16);
  for (std::size_t i = 0; i < n; ++i) {
    const double x = in.raw_double();
    const double y = in.raw_double();
    points.push_back({x, y});
    xs.push_back(x);
    ys.push_back(y);
  }
  // Any two values as a scale's ends, ordered or not, finite or not.
  for (const bool logarithmic : {false, true}) {
    const double lo = xs.empty() ? 0.0 : xs.front(), hi = ys.empty() ? 1.0 : ys.front();
    check_ticks(svg::Scale(lo, hi, 0, 100, logarithmic).ticks(target), logarithmic);
    check_ticks(svg::Scale(hi, lo, 0, 100, logarithmic).ticks(target), logarithmic);
  }
  check_thinning(points);
  check_plot(points, xs, ys, x_log, y_log, pad);
  return 0;
}
