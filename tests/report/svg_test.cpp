// The report's SVG writer: escaping, compact numbers, ticks, thinning and binning.
#include "report/svg.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace discotune::cli::svg {
namespace {

TEST(Svg, EscapesMarkupQuotesAndControlCharacters) {
  EXPECT_EQ(escape("<a href=\"x\">'&'</a>"),
            "&lt;a href=&quot;x&quot;&gt;&#39;&amp;&#39;&lt;/a&gt;");
  EXPECT_EQ(escape("tab\tok \x01\x7F"), "tab\tok \xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(escape("\xCF\x86_j \xE2\x89\xA5 1"), "\xCF\x86_j \xE2\x89\xA5 1");  // UTF-8 kept
  Canvas canvas(10, 10, "a\"b", "<label>");
  canvas.text({1, 2}, "x < y", "");
  EXPECT_EQ(canvas.finish(),
            "<svg id=\"a&quot;b\" viewBox=\"0 0 10 10\" width=\"10\" height=\"10\" role=\"img\" "
            "aria-label=\"&lt;label&gt;\">\n<text x=\"1\" y=\"2\">x &lt; y</text>\n</svg>\n");
}

TEST(Svg, WritesNumbersCompactly) {
  struct Case {
    double value;
    int decimals;
    const char* text;
  };
  for (const Case& c : std::vector<Case>{{12.34, 1, "12.3"},
                                         {4.0, 1, "4"},
                                         {-0.04, 1, "0"},
                                         {-12.96, 1, "-13"},
                                         {0.126, 2, "0.13"},
                                         {1e6, 0, "1000000"}}) {
    EXPECT_EQ(number(c.value, c.decimals), c.text) << c.value;
  }
  struct Short {
    double value;
    const char* text;
  };
  for (const Short& c : std::vector<Short>{{0.0, "0"},
                                           {0.30000000000000004, "0.3"},
                                           {1234.5678, "1235"},
                                           {0.008553805, "0.008554"},
                                           {1e-7, "1e-7"},
                                           {-2.5e12, "-2.5e12"},
                                           {1e6, "1e6"},
                                           {999999.0, "999999"}}) {
    EXPECT_EQ(short_number(c.value), c.text) << c.value;
  }
}

TEST(Svg, PutsTicksOnRoundValuesInsideTheRange) {
  EXPECT_EQ(Scale(-3.2, 3.1, 0, 100, false).ticks(6),
            (std::vector<double>{-3, -2, -1, 0, 1, 2, 3}));
  EXPECT_EQ(Scale(0, 0.9, 0, 100, false).ticks(5), (std::vector<double>{0, 0.2, 0.4, 0.6, 0.8}));
  EXPECT_EQ(Scale(7, 12000, 0, 100, true).ticks(6), (std::vector<double>{10, 100, 1000, 10000}));
  EXPECT_EQ(Scale(3, 80, 0, 100, true).ticks(6), (std::vector<double>{5, 10, 20, 50}));
  // A logarithmic scale maps decades evenly.
  const Scale log(1, 1000, 0, 300, true);
  EXPECT_DOUBLE_EQ(log(10), 100);
  EXPECT_DOUBLE_EQ(log(100), 200);
  EXPECT_TRUE(std::isnan(log(0)));
}

TEST(Svg, ThinsALineToItsExtremesInEachPixelColumn) {
  std::vector<Point> points;
  for (int i = 0; i < 1000; ++i) points.push_back({10.0 + i / 100.0, (i * 37) % 101 * 1.0});
  const std::vector<Point> thin = thin_by_column(points);
  ASSERT_LE(thin.size(), 40u);  // ten columns, at most four points each
  EXPECT_EQ(thin.front().x, points.front().x);
  EXPECT_EQ(thin.back().x, points.back().x);
  double lowest = 1e9, highest = -1e9;
  for (const Point& p : thin) {
    lowest = std::min(lowest, p.y);
    highest = std::max(highest, p.y);
  }
  EXPECT_EQ(lowest, 0.0);
  EXPECT_EQ(highest, 100.0);
}

TEST(Svg, ThinsALineLeavingOutPointsOffThePlane) {
  const double nan = std::nan(""), inf = HUGE_VAL;
  const std::vector<Point> points{{nan, 1}, {1.5, 2}, {nan, 3}, {1.7, inf}, {2.5, 4}, {inf, 5}};
  const std::vector<Point> thin = thin_by_column(points);
  ASSERT_EQ(thin.size(), 2u);
  EXPECT_EQ(thin[0].y, 2.0);
  EXPECT_EQ(thin[1].y, 4.0);
  EXPECT_TRUE(thin_by_column({{nan, nan}}).empty());
}

// Ranges and ticks stay finite and few whatever the values: NaN, infinities, denormals, values
// near DBL_MAX whose span overflows, a range far narrower than its magnitude.
TEST(Svg, KeepsRangesAndTicksFiniteAndFew) {
  const double max = std::numeric_limits<double>::max();
  const double tiny = std::numeric_limits<double>::denorm_min();
  const Range wide = range_of({-max, std::nan(""), max, HUGE_VAL}, false);
  EXPECT_EQ(wide.lo, -max);
  EXPECT_EQ(wide.hi, max);
  const Scale across(wide.lo, wide.hi, 0, 100, false);
  EXPECT_DOUBLE_EQ(across(0.0), 50.0);
  EXPECT_EQ(across.ticks(6), (std::vector<double>{-max, max}));
  const Range small = range_of({tiny, tiny}, true);
  EXPECT_EQ(small.lo, tiny);
  EXPECT_EQ(small.hi, 2 * tiny);
  EXPECT_EQ(Scale(small.lo, small.hi, 0, 100, true)(tiny), 0.0);
  const Range big = range_of({max}, true);
  EXPECT_EQ(big.hi, max);
  // Every 106th decade from 10^-324, which is 0 as a double and so outside.
  EXPECT_EQ(Scale(tiny, max, 0, 100, true).ticks(6),
            (std::vector<double>{1e-218, 1e-112, 1e-6, 1e100, 1e206}));
  EXPECT_TRUE(Scale(0.0, 10.0, 0, 100, true).ticks(6).empty());
  EXPECT_TRUE(Scale(-1.0, 10.0, 0, 100, true).ticks(6).empty());
  EXPECT_TRUE(Scale(1.0, HUGE_VAL, 0, 100, true).ticks(6).empty());
  EXPECT_EQ(Scale(2.0, -1.0, 0, 100, true).ticks(6), (std::vector<double>{2.0}));
  EXPECT_TRUE(Scale(std::nan(""), 1.0, 0, 100, false).ticks(6).empty());
  EXPECT_LE(Scale(1e300, std::nextafter(1e300, max), 0, 100, false).ticks(6).size(), 100u);
  EXPECT_EQ(Scale(0.0, 4 * tiny, 0, 100, false).ticks(6), (std::vector<double>{0.0, 4 * tiny}));
  // Steps of 2e307 up to DBL_MAX: the ninth would be past it.
  const std::vector<double> top = Scale(0.0, max, 0, 100, false).ticks(6);
  EXPECT_DOUBLE_EQ(top.back(), 1.6e308);
  EXPECT_TRUE(std::all_of(top.begin(), top.end(), [](double t) { return std::isfinite(t); }));
}

TEST(Svg, BinsPointsIntoShadedCells) {
  Canvas canvas(100, 100, "bins", "");
  std::vector<Point> points(50, Point{1.0, 1.0});  // one full cell
  points.push_back({9.0, 9.0});                    // one cell of one point
  points.push_back({500.0, 5.0});                  // outside: left out
  density_cells(canvas, points, {0, 0, 100, 100}, 4.0, 3, "bin");
  EXPECT_EQ(canvas.finish(),
            "<svg id=\"bins\" viewBox=\"0 0 100 100\" width=\"100\" height=\"100\" role=\"img\" "
            "aria-label=\"\">\n<path d=\"M8 8h4v4h-4z\" class=\"bin s1\"/>\n"
            "<path d=\"M0 0h4v4h-4z\" class=\"bin s3\"/>\n</svg>\n");
}

}  // namespace
}  // namespace discotune::cli::svg
