// A small SVG writer for the report's plots: the few elements they draw, axes with ticks, and
// the two ways of showing many points (dots in one path, or a grid of shaded cells).
//
// Why the program's own writer. Of what Debian packages, cairo's SVG surface turns every text
// into glyph outlines (large, not selectable, not searchable in the page) and has no plot layer:
// axes, ticks and scales would be ours anyway. GNU plotutils has not been maintained since 2009.
// What the plots need is a few hundred lines: escaped text, compact numbers and a plot frame.
//
// Sizes. Pixel coordinates are written with one decimal, which no screen resolves further, and
// a point costs one path segment ("M12.3 45.6h0", drawn as a dot by a round line cap), so a
// plot of thousands of points stays tens of kilobytes. Past a few thousand points a plot bins
// them instead (density_cells): its size is then bounded by the grid, not by the points.
//
// Everything written is a function of the input alone (no clock, no locale), so the same
// inputs give the same bytes.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace discotune::cli::svg {

// Text for an element's content or an attribute's value: &, <, >, " and ' as entities; control
// characters other than tab and line ends (which XML does not allow) as U+FFFD.
std::string escape(std::string_view text);

// `value` with at most `decimals` decimals, trailing zeros and a trailing point dropped, "-0"
// as "0": 12.30 -> "12.3", 4.0 -> "4". Locale-independent.
std::string number(double value, int decimals = 1);

// A number as a tick label or a table shows it: up to `digits` significant digits, plain
// notation between 1e-4 and 1e6, otherwise as 1.5e-7. "NA" for NaN.
std::string short_number(double value, int digits = 4);

struct Point {
  double x = 0.0;
  double y = 0.0;
};

struct Box {
  double left = 0.0;
  double top = 0.0;
  double width = 0.0;
  double height = 0.0;
  double right() const { return left + width; }
  double bottom() const { return top + height; }
};

// A data range mapped onto a pixel range, linear or logarithmic (base 10; the range must then
// be positive).
class Scale {
 public:
  Scale(double lo, double hi, double pixel_lo, double pixel_hi, bool logarithmic);
  double operator()(double value) const;
  double lo() const { return lo_; }
  double hi() const { return hi_; }
  bool logarithmic() const { return log_; }
  // Round values inside the range, about `target` of them: 1, 2 or 5 times a power of ten on a
  // linear scale; powers of ten on a logarithmic one (with 2 and 5 between when the range spans
  // fewer than three decades, linear ticks when it spans less than one). None for a range that
  // is not finite (or not positive on a logarithmic scale), and never more than a hundred.
  std::vector<double> ticks(int target = 6) const;

 private:
  double lo_, hi_, pixel_lo_, pixel_hi_;
  bool log_;
};

// A range that holds `values` (the finite ones, the positive ones for a logarithmic scale),
// widened by `pad` of its width on each side (a factor on a logarithmic one), and never empty.
// Its ends are finite (positive on a logarithmic scale) even when the widening would leave the
// doubles; a linear range may then be wider than DBL_MAX, which Scale allows for.
struct Range {
  double lo = 0.0;
  double hi = 1.0;
};
Range range_of(const std::vector<double>& values, bool logarithmic, double pad = 0.04);
// The smallest range holding both.
Range merge(Range a, Range b);

// One <svg> element, built up element by element. Attribute lists given to it are the
// caller's own constants (class names, colours) and are written as they are; every text is
// escaped.
class Canvas {
 public:
  // `id` names the element in the page; `label` is its accessible name (aria-label).
  Canvas(double width, double height, std::string_view id, std::string_view label);

  double width() const { return width_; }
  double height() const { return height_; }
  const std::string& id() const { return id_; }

  void rect(const Box& box, std::string_view attributes);
  void line(Point a, Point b, std::string_view attributes);
  // A line through the points; nothing for fewer than two.
  void polyline(const std::vector<Point>& points, std::string_view attributes);
  void circle(Point centre, double radius, std::string_view attributes);
  void path(std::string_view d, std::string_view attributes);
  void text(Point at, std::string_view content, std::string_view attributes);
  // A text of two runs: `content`, then `more` in its own attributes a little apart.
  void text(Point at, std::string_view content, std::string_view attributes, std::string_view more,
            std::string_view more_attributes);
  // A <title> child: the tooltip of the element it is in.
  void tooltip(std::string_view content);
  void open_group(std::string_view attributes);
  void close_group();
  // A rectangle that later groups clip to (an id of its own, "<id>-clip<k>"): returns the
  // attribute that refers to it.
  std::string clip_to(const Box& box);

  // The finished element.
  std::string finish() const;

 private:
  double width_, height_;
  std::string id_;
  std::string body_;
  int clips_ = 0;
};

// A polyline's points with those that fall in one pixel column thinned to the first, the
// lowest, the highest and the last of the column: the line looks the same at any number of
// points, and has at most four points per column. The points are in pixels, in drawing order;
// those with a coordinate that is not finite are left out.
std::vector<Point> thin_by_column(const std::vector<Point>& given);

// "M12.3 45.6h0..." for the points (in pixels): one dot each when stroked with a round cap.
std::string dots_path(const std::vector<Point>& points);

// The points (in pixels) counted in square cells of `cell` pixels over `area`, written as one
// path per shade (the shade grows with the logarithm of the count, in `shades` steps), each
// with the class "<css_class> s<k>", k = 1 .. shades. Points outside the area are left out.
void density_cells(Canvas& canvas, const std::vector<Point>& points, const Box& area, double cell,
                   int shades, std::string_view css_class);

// A plot's frame: the data area inside the canvas's margins, its two scales, and the axes with
// their ticks, grid lines and labels.
struct Axis {
  Range range;
  bool logarithmic = false;
  std::string label;
  // Labels at chosen positions (groups, samples) in place of the numeric ticks, when given.
  std::vector<std::pair<double, std::string>> categories = {};
};

class Plot {
 public:
  // `area` is the data area in the canvas's pixels.
  Plot(Canvas& canvas, const Box& area, const Axis& x, const Axis& y);

  const Scale& x() const { return x_; }
  const Scale& y() const { return y_; }
  const Box& area() const { return area_; }
  Point at(double x, double y) const { return {x_(x), y_(y)}; }
  bool inside(double x, double y) const;

  // Grid lines, ticks, tick labels and the axis labels.
  void draw_axes();
  // A title above the data area, left-aligned, and a note after it in its own attributes.
  void title(std::string_view text, std::string_view note = "",
             std::string_view note_attributes = "");
  // Opens a group clipped to the data area (close it with canvas().close_group()).
  void open_clipped();
  Canvas& canvas() { return canvas_; }

 private:
  Canvas& canvas_;
  Box area_;
  Axis x_axis_, y_axis_;
  Scale x_, y_;
  std::string clip_;
};

}  // namespace discotune::cli::svg
