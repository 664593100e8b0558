/*
 * Draws charts as SVG text. A Canvas holds one growing string that begins with the open svg tag;
 * shape calls append to it, and finish returns it with the closing tag. range_of derives a padded
 * range from the data, Scale maps values in such a range to pixels and picks ticks, and Plot
 * combines two scales with a canvas to draw grid, frame, labels and title. Displayed text and ids
 * are escaped on the way in, while attribute strings are appended as given.
 */
#include "report/svg.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <utility>

namespace discotune::cli::svg {
namespace {

// The byte length of the UTF-8 sequence that starts with `lead` (1 for a stray byte).
std::size_t sequence_length(unsigned char lead) {
  // Tested from the highest threshold down, so each lead byte meets its own class first.
  // Continuation bytes (0x80 to 0xBF) fall through to 1.
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

std::string trim_zeros(std::string text) {
  // Without a decimal point the zeros carry value, so 100 stays 100, while 2.50 becomes 2.5 and
  // 3.00 becomes 3.
  if (text.find('.') == std::string::npos) return text;
  while (text.back() == '0') text.pop_back();
  if (text.back() == '.') text.pop_back();
  return text;
}

std::string fixed(double value, int decimals) {
  // The largest double has 309 digits before the point, so 400 characters also leave room for a
  // sign and dozens of decimals. If more are asked for, to_chars fails and the result is "0".
  char buffer[400];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  if (result.ec != std::errc()) return "0";
  std::string text = trim_zeros(std::string(buffer, result.ptr));
  // A small negative value can round to zero and keep its sign: -0.001 at two decimals is "-0.00",
  // trimmed to "-0".
  if (text == "-0") text = "0";
  return text;
}

// 1, 2 or 5 times a power of ten, near `raw`, as (mantissa, exponent).
std::pair<double, int> nice_step(double raw) {
  // `raw` must be positive and finite for the logarithm and the cast. 0.23 has exponent -1 and
  // norm 2.3, which gives a step of 0.2.
  int exponent = static_cast<int>(std::floor(std::log10(raw)));
  const double norm = raw / std::pow(10.0, exponent);
  double mantissa = 10.0;
  if (norm < 1.5) {
    mantissa = 1.0;
  } else if (norm < 3.0) {
    mantissa = 2.0;
  } else if (norm < 7.0) {
    mantissa = 5.0;
  }
  // A norm of 7 or more rounds up to the next power of ten: 80 has norm 8 and becomes 1 x 10^2.
  if (mantissa == 10.0) {
    mantissa = 1.0;
    ++exponent;
  }
  return {mantissa, exponent};
}

// k steps of mantissa x 10^exponent, as the double nearest the decimal value (0.6, not
// 0.6000000000000001): an integer times or over an exact power of ten.
double tick_value(double k, double mantissa, int exponent) {
  const double units = k * mantissa;
  return exponent >= 0 ? units * std::pow(10.0, exponent) : units / std::pow(10.0, -exponent);
}

// No axis shows more ticks than this: a range far narrower than its values' magnitude (whose
// steps an integer count in a double cannot tell apart) would otherwise never end.
constexpr std::size_t kMaxTicks = 100;

std::vector<double> linear_ticks(double lo, double hi, int target) {
  std::vector<double> ticks;
  if (!std::isfinite(lo) || !std::isfinite(hi)) return {};
  if (!(hi > lo)) return {lo};
  // A width past the largest double, or one that underflows over the tick count: the ends alone.
  const double raw = (hi - lo) / std::max(target, 1);
  if (!(raw > 0.0 && std::isfinite(raw))) return {lo, hi};
  const auto [mantissa, exponent] = nice_step(raw);
  const double step = tick_value(1.0, mantissa, exponent);
  // The step can fail although `raw` passed: for an exponent such as -310, tick_value divides by
  // 10^310, which is infinite in a double, and returns 0.
  if (!(step > 0.0 && std::isfinite(step))) return {lo, hi};
  const double tolerance = step * 1e-9;
  // k counts whole steps, so errors do not add up from tick to tick. From 3 to 47 with target 5,
  // raw is 8.8, the step is 10 and k starts at 1, giving 10, 20, 30 and 40. The 1e-9 keeps a tick
  // lying on lo when the division lands just above an integer.
  double k = std::ceil(lo / step - 1e-9);
  for (std::size_t i = 0; i < kMaxTicks && k * step <= hi + tolerance; ++i, k += 1.0) {
    // Next to DBL_MAX the last step may leave the doubles (hi + tolerance being infinite).
    const double value = k == 0.0 ? 0.0 : tick_value(k, mantissa, exponent);
    if (std::isfinite(value)) ticks.push_back(value);
  }
  return ticks;
}

std::vector<double> logarithmic_ticks(double lo, double hi, int target) {
  // Only a positive finite range has decades: the powers of ten below are then between 10^-324
  // and 10^309, so the loop is short and the casts are in range.
  if (!(lo > 0.0) || !std::isfinite(lo) || !std::isfinite(hi)) return {};
  // The logs are subtracted rather than the ends divided, because hi / lo could overflow.
  const double decades = std::log10(hi) - std::log10(lo);
  if (!(decades >= 1.0)) return linear_ticks(lo, hi, target);  // NaN: hi is not positive
  std::vector<double> ticks;
  const int first = static_cast<int>(std::floor(std::log10(lo)));
  const int last = static_cast<int>(std::ceil(std::log10(hi)));
  // Twelve decades with target 5 give ceil(2.4) = 3, so every third power of ten is labelled. The
  // stride applies from three decades up; below that, 1, 2 and 5 times each power are used, as in
  // 1, 2, 5, 10, 20, 50, 100.
  const int stride = std::max(1, static_cast<int>(std::ceil(decades / std::max(target, 1))));
  for (int k = first; k <= last; ++k) {
    if (decades >= 3.0 && (k - first) % stride != 0) continue;
    for (const double mantissa : {1.0, 2.0, 5.0}) {
      if (decades >= 3.0 && mantissa != 1.0) continue;
      const double value = mantissa * std::pow(10.0, k);
      if (!std::isfinite(value)) continue;
      // The loop starts at or below lo and ends at or above hi, so candidates outside the range
      // are dropped here, with a relative slack for rounding at the ends.
      if (value >= lo * (1 - 1e-9) && value <= hi * (1 + 1e-9)) ticks.push_back(value);
    }
  }
  return ticks;
}

}  // namespace

std::string escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F) {
          out += "\xEF\xBF\xBD";  // U+FFFD: XML has no way to write these
        } else {
          // A multi-byte sequence is copied whole; the inputs were checked to be UTF-8.
          const std::size_t n = std::min(sequence_length(c), text.size() - i);
          out.append(text.substr(i, n));
          // i moves past the whole sequence here, and the continue skips the ++i after the switch,
          // which would otherwise lose a byte.
          i += n;
          continue;
        }
    }
    ++i;
  }
  return out;
}

std::string number(double value, int decimals) {
  // to_chars would write "nan" or "inf", which SVG does not accept as a coordinate.
  if (!std::isfinite(value)) return "0";
  return fixed(value, decimals);
}

std::string short_number(double value, int digits) {
  if (std::isnan(value)) return "NA";
  if (std::isinf(value)) return value > 0 ? "Inf" : "-Inf";
  if (value == 0.0) return "0";
  const double magnitude = std::fabs(value);
  if (magnitude >= 1e-4 && magnitude < 1e6) {
    // The decimals follow from the magnitude: 0.01234 with 3 digits has exponent -2, so 4 decimals
    // give 0.0123. Large values keep all their integer digits, since the decimals stop at 0.
    const int exponent = static_cast<int>(std::floor(std::log10(magnitude)));
    return fixed(value, std::max(0, digits - 1 - exponent));
  }
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value,
                                    std::chars_format::scientific, std::max(0, digits - 1));
  const std::string text(buffer, result.ptr);
  // to_chars writes a sign and at least two digits in the exponent, so 1.50e-07 is split, trimmed
  // on both sides and joined again as 1.5e-7. A plus sign is dropped.
  const std::size_t e = text.find('e');
  std::string mantissa = trim_zeros(text.substr(0, e));
  std::string exponent = text.substr(e + 1);
  const bool negative = exponent[0] == '-';
  exponent.erase(0, 1);
  exponent.erase(0, std::min(exponent.find_first_not_of('0'), exponent.size() - 1));
  return mantissa + "e" + (negative ? "-" : "") + exponent;
}

Scale::Scale(double lo, double hi, double pixel_lo, double pixel_hi, bool logarithmic)
    : lo_(lo), hi_(hi), pixel_lo_(pixel_lo), pixel_hi_(pixel_hi), log_(logarithmic) {}

// The result is not clamped, so values outside the range land outside the pixels. pixel_lo may
// exceed pixel_hi: with range 0 to 10 on pixels 200 to 100, the value 2.5 gives t = 0.25 and pixel
// 175. The range's ends must differ, or the division has a zero divisor.
double Scale::operator()(double value) const {
  double t = 0.0;
  if (log_) {
    if (!(value > 0.0)) return std::nan("");
    t = (std::log10(value) - std::log10(lo_)) / (std::log10(hi_) - std::log10(lo_));
  } else if (std::isfinite(hi_ - lo_)) {
    t = (value - lo_) / (hi_ - lo_);
  } else {
    t = (value / 2.0 - lo_ / 2.0) / (hi_ / 2.0 - lo_ / 2.0);  // a range wider than DBL_MAX
  }
  return pixel_lo_ + t * (pixel_hi_ - pixel_lo_);
}

std::vector<double> Scale::ticks(int target) const {
  return log_ ? logarithmic_ticks(lo_, hi_, target) : linear_ticks(lo_, hi_, target);
}

namespace {

// Widening can leave the doubles (past DBL_MAX, or below the smallest positive one on a
// logarithmic scale): the range then ends at the last double inside.
Range within_doubles(Range r, bool logarithmic) {
  constexpr double kMax = std::numeric_limits<double>::max();
  r.hi = std::min(r.hi, kMax);
  r.lo = logarithmic ? std::max(r.lo, std::numeric_limits<double>::denorm_min())
                     : std::max(r.lo, -kMax);
  return r;
}

Range widened(double lo, double hi, bool logarithmic, double pad) {
  if (logarithmic) {
    // Nearly equal values get a factor of two on each side, so 8 alone gives 4 to 16. Otherwise
    // `pad` is a share of the logarithmic width: 1 to 100 with pad 0.05 widens by 100^0.05, about
    // 1.26, to roughly 0.79 to 126.
    if (hi / lo < 1.01) return {lo / 2.0, hi * 2.0};
    const double widen = std::pow(hi / lo, pad);
    return {lo / widen, hi * widen};
  }
  // Nearly equal values would leave a range too narrow to divide by. A single 50 becomes 45 to 55,
  // and a single 0 becomes -1 to 1.
  if (hi - lo <= 1e-12 * std::max(1.0, std::fabs(lo))) {
    const double half = std::max(1.0, std::fabs(lo) * 0.1);
    return {lo - half, hi + half};
  }
  // A width past DBL_MAX is taken in halves, so that a pad of 0 still widens by 0.
  const double span = hi - lo;
  const double widen = std::isfinite(span) ? span * pad : (hi / 2.0 - lo / 2.0) * pad * 2.0;
  return {lo - widen, hi + widen};
}

}  // namespace

Range range_of(const std::vector<double>& values, bool logarithmic, double pad) {
  double lo = std::numeric_limits<double>::infinity();
  double hi = -lo;
  for (const double v : values) {
    if (!std::isfinite(v) || (logarithmic && !(v > 0.0))) continue;
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  // With no usable value lo is still infinity and hi minus infinity, so this test fails and a
  // fixed default range is returned.
  if (!(lo <= hi)) return logarithmic ? Range{1.0, 10.0} : Range{0.0, 1.0};
  return within_doubles(widened(lo, hi, logarithmic, pad), logarithmic);
}

Range merge(Range a, Range b) { return {std::min(a.lo, b.lo), std::max(a.hi, b.hi)}; }

// id_ keeps the id unescaped because clip_to escapes it when building its own ids; storing the
// escaped form would escape it twice.
Canvas::Canvas(double width, double height, std::string_view id, std::string_view label)
    : width_(width),
      height_(height),
      id_(id),
      body_("<svg id=\"" + escape(id) + "\" viewBox=\"0 0 " + number(width) + " " + number(height) +
            "\" width=\"" + number(width) + "\" height=\"" + number(height) +
            "\" role=\"img\" aria-label=\"" + escape(label) + "\">\n") {}

// `attributes` goes into the tag as it is, here and in the other shape calls, so a caller must
// escape any free text it puts there.
void Canvas::rect(const Box& box, std::string_view attributes) {
  body_ += "<rect x=\"" + number(box.left) + "\" y=\"" + number(box.top) + "\" width=\"" +
           number(box.width) + "\" height=\"" + number(box.height) + "\" ";
  body_.append(attributes);
  body_ += "/>\n";
}

void Canvas::line(Point a, Point b, std::string_view attributes) {
  body_ += "<line x1=\"" + number(a.x) + "\" y1=\"" + number(a.y) + "\" x2=\"" + number(b.x) +
           "\" y2=\"" + number(b.y) + "\" ";
  body_.append(attributes);
  body_ += "/>\n";
}

void Canvas::polyline(const std::vector<Point>& points, std::string_view attributes) {
  if (points.size() < 2) return;
  body_ += "<polyline points=\"";
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (i > 0) body_ += ' ';
    body_ += number(points[i].x) + "," + number(points[i].y);
  }
  body_ += "\" fill=\"none\" ";
  body_.append(attributes);
  body_ += "/>\n";
}

void Canvas::circle(Point centre, double radius, std::string_view attributes) {
  body_ += "<circle cx=\"" + number(centre.x) + "\" cy=\"" + number(centre.y) + "\" r=\"" +
           number(radius) + "\" ";
  body_.append(attributes);
  body_ += "/>\n";
}

void Canvas::path(std::string_view d, std::string_view attributes) {
  // density_cells relies on this: a shade without cells has an empty path and yields no element.
  if (d.empty()) return;
  body_ += "<path d=\"";
  body_.append(d);
  body_ += "\" ";
  body_.append(attributes);
  body_ += "/>\n";
}

void Canvas::text(Point at, std::string_view content, std::string_view attributes) {
  body_ += "<text x=\"" + number(at.x) + "\" y=\"" + number(at.y) + "\"";
  if (!attributes.empty()) {
    body_ += ' ';
    body_.append(attributes);
  }
  body_ += ">" + escape(content) + "</text>\n";
}

void Canvas::text(Point at, std::string_view content, std::string_view attributes,
                  std::string_view more, std::string_view more_attributes) {
  text(at, content, attributes);
  if (more.empty()) return;
  // The plain overload has just written a complete element, so its closing tag is cut off to place
  // the tspan inside. The length removed must match exactly what that overload appends, newline
  // included.
  body_.resize(body_.size() - std::string_view("</text>\n").size());
  body_ += "<tspan dx=\"10\"";
  if (!more_attributes.empty()) {
    body_ += ' ';
    body_.append(more_attributes);
  }
  body_ += ">" + escape(more) + "</tspan></text>\n";
}

// A title describes the element that encloses it. The shape calls close their own tags, so this
// one belongs to the innermost open group, or to the whole drawing if none is open.
void Canvas::tooltip(std::string_view content) {
  body_ += "<title>" + escape(content) + "</title>";
}

// Each call needs a matching close_group before finish, which adds just the closing svg tag.
void Canvas::open_group(std::string_view attributes) {
  body_ += "<g";
  if (!attributes.empty()) {
    body_ += ' ';
    body_.append(attributes);
  }
  body_ += ">\n";
}

void Canvas::close_group() { body_ += "</g>\n"; }

// The counter keeps clip ids distinct within a canvas, and the canvas id keeps them apart between
// drawings on one page, where url(#...) looks through the whole document. The returned attribute
// is meant for open_group or a shape.
std::string Canvas::clip_to(const Box& box) {
  const std::string clip_id = escape(id_) + "-clip" + std::to_string(++clips_);
  body_ += "<clipPath id=\"" + clip_id + "\">";
  rect(box, "");
  body_ += "</clipPath>\n";
  return "clip-path=\"url(#" + clip_id + ")\"";
}

std::string Canvas::finish() const { return body_ + "</svg>\n"; }

// Shrinks a long line to at most four points per run in a pixel column, so that its vertical
// extent survives. Heights 5, 6, 9, 7, 1, 4 in one column reduce to 5, 9, 1, 4.
std::vector<Point> thin_by_column(const std::vector<Point>& given) {
  // A point off the plane (a NaN or infinite coordinate) has no column: it is left out.
  std::vector<Point> points;
  points.reserve(given.size());
  for (const Point& p : given) {
    if (std::isfinite(p.x) && std::isfinite(p.y)) points.push_back(p);
  }
  std::vector<Point> out;
  std::size_t start = 0;
  while (start < points.size()) {
    const double column = std::floor(points[start].x);
    std::size_t end = start;
    std::size_t low = start;
    std::size_t high = start;
    while (end < points.size() && std::floor(points[end].x) == column) {
      if (points[end].y < points[low].y) low = end;
      if (points[end].y > points[high].y) high = end;
      ++end;
    }
    // The column's first, extreme and last points, in their drawing order.
    std::size_t keep[4] = {start, std::min(low, high), std::max(low, high), end - 1};
    for (std::size_t k = 0; k < 4; ++k) {
      // The four indices never decrease, so duplicates are neighbours and comparing with the
      // previous one is enough. A lone point has four equal indices and is written once.
      if (k == 0 || keep[k] != keep[k - 1]) out.push_back(points[keep[k]]);
    }
    start = end;
  }
  return out;
}

// Each dot is a zero-length segment, which SVG paints only with a round or square stroke-linecap,
// so the styling must set one. A single path then holds all the dots.
std::string dots_path(const std::vector<Point>& points) {
  std::string d;
  d.reserve(points.size() * 14);
  for (const Point& p : points) d += "M" + number(p.x) + " " + number(p.y) + "h0";
  return d;
}

void density_cells(Canvas& canvas, const std::vector<Point>& points, const Box& area, double cell,
                   int shades, std::string_view css_class) {
  const auto columns = static_cast<std::int64_t>(std::ceil(area.width / cell));
  const auto rows = static_cast<std::int64_t>(std::ceil(area.height / cell));
  // Cells by (row, column): a map keeps the output in a fixed order and holds only cells in use.
  std::map<std::int64_t, std::int64_t> counts;
  for (const Point& p : points) {
    // Written as a negated test so that a point with a NaN coordinate is skipped too, before the
    // casts below.
    if (!(p.x >= area.left && p.x <= area.right() && p.y >= area.top && p.y <= area.bottom())) {
      continue;
    }
    // A point on the right edge would fall one column too far: with width 100 and cell 10 it gives
    // 10, which is held to 9. Rows are treated alike.
    const std::int64_t i =
        std::min(columns - 1, static_cast<std::int64_t>((p.x - area.left) / cell));
    const std::int64_t j = std::min(rows - 1, static_cast<std::int64_t>((p.y - area.top) / cell));
    // Row and column share one key, undone below by / and %: with 10 columns, row 2 and column 3
    // make 23.
    ++counts[j * columns + i];
  }
  std::int64_t most = 1;
  for (const auto& [where, n] : counts) most = std::max(most, n);
  std::vector<std::string> paths(static_cast<std::size_t>(shades));
  const std::string side = number(cell);
  for (const auto& [where, n] : counts) {
    // Logarithmic shading keeps sparse cells visible beside crowded ones. With 5 shades and a
    // fullest cell of 100 points, 1 point gives shade 1, 10 points shade 3 and 100 points shade 5.
    const double share = std::log1p(static_cast<double>(n)) / std::log1p(static_cast<double>(most));
    const int shade = std::clamp(static_cast<int>(std::ceil(share * shades)), 1, shades);
    const std::int64_t row = where / columns;
    const double x = area.left + static_cast<double>(where % columns) * cell;
    const double y = area.top + static_cast<double>(row) * cell;
    paths[static_cast<std::size_t>(shade - 1)] +=
        "M" + number(x) + " " + number(y) + "h" + side + "v" + side + "h-" + side + "z";
  }
  for (int k = 0; k < shades; ++k) {
    canvas.path(paths[static_cast<std::size_t>(k)],
                "class=\"" + std::string(css_class) + " s" + std::to_string(k + 1) + "\"");
  }
}

// The y scale runs from the bottom edge to the top, because SVG's y grows downwards while larger
// values belong higher up.
Plot::Plot(Canvas& canvas, const Box& area, const Axis& x, const Axis& y)
    : canvas_(canvas),
      area_(area),
      x_axis_(x),
      y_axis_(y),
      x_(x.range.lo, x.range.hi, area.left, area.right(), x.logarithmic),
      y_(y.range.lo, y.range.hi, area.bottom(), area.top, y.logarithmic) {}

// The slack admits points that rounding puts just past the frame. A value with no place on a
// logarithmic axis maps to NaN, fails the comparisons and counts as outside.
bool Plot::inside(double x, double y) const {
  const double px = x_(x);
  const double py = y_(y);
  return px >= area_.left - 1e-9 && px <= area_.right() + 1e-9 && py >= area_.top - 1e-9 &&
         py <= area_.bottom() + 1e-9;
}

// Later SVG elements paint over earlier ones, so the grid comes first, then the frame, then the
// tick marks and labels. An axis with categories uses them in place of computed ticks.
void Plot::draw_axes() {
  const auto ticks = [](const Axis& axis, const Scale& scale, int target) {
    std::vector<std::pair<double, std::string>> out = axis.categories;
    if (out.empty()) {
      for (const double t : scale.ticks(target)) out.emplace_back(t, short_number(t, 3));
    }
    return out;
  };
  const auto x_ticks = ticks(x_axis_, x_, area_.width > 400 ? 7 : 5);
  const auto y_ticks = ticks(y_axis_, y_, area_.height > 200 ? 6 : 3);
  canvas_.open_group("class=\"grid\"");
  for (const auto& [t, text] : x_ticks) {
    canvas_.line({x_(t), area_.top}, {x_(t), area_.bottom()}, "");
  }
  for (const auto& [t, text] : y_ticks) {
    canvas_.line({area_.left, y_(t)}, {area_.right(), y_(t)}, "");
  }
  canvas_.close_group();
  canvas_.rect(area_, "class=\"frame\"");
  canvas_.open_group("class=\"ticks\"");
  for (const auto& [t, text] : x_ticks) {
    canvas_.line({x_(t), area_.bottom()}, {x_(t), area_.bottom() + 4}, "");
    canvas_.text({x_(t), area_.bottom() + 16}, text, "text-anchor=\"middle\"");
  }
  for (const auto& [t, text] : y_ticks) {
    canvas_.line({area_.left - 4, y_(t)}, {area_.left, y_(t)}, "");
    canvas_.text({area_.left - 7, y_(t) + 4}, text, "text-anchor=\"end\"");
  }
  canvas_.close_group();
  canvas_.text({area_.left + area_.width / 2, area_.bottom() + 34}, x_axis_.label,
               "class=\"label\" text-anchor=\"middle\"");
  // The rotation is centred on the label's own anchor, so the text turns to read upwards without
  // moving away from the middle of the axis.
  const Point y_label{area_.left - 46, area_.top + area_.height / 2};
  canvas_.text(y_label, y_axis_.label,
               "class=\"label\" text-anchor=\"middle\" transform=\"rotate(-90 " +
                   number(y_label.x) + " " + number(y_label.y) + ")\"");
}

void Plot::title(std::string_view text, std::string_view note, std::string_view note_attributes) {
  canvas_.text({area_.left, area_.top - 10}, text, "class=\"title\"", note, note_attributes);
}

void Plot::open_clipped() {
  // The clip path is written on first use and shared by later calls. The caller ends each group
  // with the canvas's close_group.
  if (clip_.empty()) clip_ = canvas_.clip_to(area_);
  canvas_.open_group(clip_);
}

}  // namespace discotune::cli::svg
