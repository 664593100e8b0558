/*
 * Turns one run's summary, results table and, when given, its posterior draws and counts into a
 * single HTML page with inline SVG plots and styles. read_run_outputs finds and loads the files
 * beside a summary; html_report parses the texts, gathers what the page needs in a Run, and joins
 * the strings returned by the plot and table functions. Run borrows from the summary and the unit
 * table, so both must outlive it, and read_samples has to follow read_run because it works from
 * the ranked units. A plot without usable data returns a placeholder or an empty string, so one
 * gap does not stop the page. Class names written by the plots must match those in kStyle.
 */
#include "report/html_report.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string_view>

#include "analysis/convergence_rules.hpp"
#include "io/delimited_text.hpp"
#include "io/design.hpp"
#include "io/errors.hpp"
#include "report/report_inputs.hpp"
#include "report/sample_qc.hpp"
#include "report/svg.hpp"

namespace discotune::cli {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using report_inputs::DrawTable;
using report_inputs::Unit;
using report_inputs::UnitTable;
using svg::Box;
using svg::Point;

// The plots' size: two side by side on a laptop screen; the wide ones take a row.
constexpr double kWidth = 560.0;
constexpr double kHeight = 380.0;
// Two plot widths and 16 more: 2 * 560 + 16 = 1136.
constexpr double kWideWidth = 1136.0;
// The data area inside a plot of normal size: 560 - 66 - 16 = 478 wide and 380 - 34 - 52 = 294
// high. What is left around it holds the title row, ticks and axis labels.
const Box kArea{66.0, 34.0, kWidth - 66.0 - 16.0, kHeight - 34.0 - 52.0};
// Past this many points a plot bins the undeclared units (and the declared ones past it too)
// into cells of kCell pixels, shaded in kShades steps.
constexpr std::size_t kMaxPoints = 4000;
constexpr double kCell = 4.0;
// kStyle defines six opacity classes, s1 to s6, one for each shade; change the two together.
constexpr int kShades = 6;
constexpr std::size_t kTopUnits = 30;
// Panels stand three to a row, so six fill two rows.
constexpr std::size_t kDrawPanels = 6;
constexpr double kDefaultRhat = 1.01;
constexpr double kDefaultEss = 400.0;

// Escapes text taken from the run's files before it goes into markup. Captions and placeholder
// reasons are not passed through figure or not_available's own escaping, since they may hold
// entities, so whoever builds them must escape the variable parts.
std::string html(std::string_view text) { return svg::escape(text); }

// The chains' parameters and per-unit quantities as the diagnostics show them.
std::string parameter_label(const std::string& name) {
  // Built on the first call and kept, so that the lookup in a loop over parameters does not build
  // the map again.
  static const std::map<std::string, std::string> labels{
      {"phi_at_mean_abundance", "\u03c6 at the mean abundance"},
      {"trend_alpha", "trend intercept \u03b1"},
      {"trend_gamma", "trend slope \u03b3"},
      {"trend_tau", "trend spread \u03c4"},
      {"phi_group1", "\u03c6 of group 1"},
      {"phi_group2", "\u03c6 of group 2"},
      {"theta", "\u03b8"},
      {"beta_group1", "\u03b2 of group 1"},
      {"beta_group2", "\u03b2 of group 2"},
      {"log2_ratio", "log2 ratio"},
      {"log_phi", "ln \u03c6"},
  };
  const auto it = labels.find(name);
  // An unknown name comes back as it stands and an empty one as "?". The label is plain text:
  // diagnostics_tables escapes it before putting it in a table.
  return it == labels.end() ? (name.empty() ? "?" : name) : it->second;
}

// A number the summary holds (it holds NaN for what it does not).
std::optional<double> known(double value) {
  // Tests for NaN alone, so an infinite value counts as known and passes through.
  return std::isnan(value) ? std::nullopt : std::optional(value);
}

// What the page knows of the run, read once from the summary and the results.
struct Run {
  // The summary and the table are borrowed, not copied. In html_report both outlive the Run, which
  // is local to that call.
  const Summary& summary;
  const UnitTable& table;
  // Pointers into table.units, sorted by read_run. The table must not be changed while the Run is
  // in use.
  std::vector<const Unit*> fitted;  // by rank
  // Index 0 is group 1 and index 1 is group 2, the same indices as the group field of a sample in
  // the QC.
  std::string labels[2];
  // Empty when the summary's level is NaN; the plots then leave out the level line.
  std::optional<double> fdr;
  // The number of declared units according to the summary; the rank and FDP plots draw their cut
  // line from it.
  std::int64_t cut = 0;
  bool have_q = false;                         // some fitted unit has a q-value (the null curve)
  std::optional<sample_qc::SampleQc> samples;  // when the counts are at hand
  // Plain text, which the sample figures escape when they show it as their placeholder.
  std::string samples_missing;                 // why not, otherwise
};

// Fills all of the Run except the samples, which read_samples adds afterwards. A unit counts as
// fitted when its rank is above 0; the others stay out of the plots and the top table.
Run read_run(const Summary& summary, const UnitTable& table) {
  Run run{summary, table, {}, {"group1", "group2"}, std::nullopt, 0, false, std::nullopt, ""};
  const summary::Group* groups[2] = {&summary.groups.group1, &summary.groups.group2};
  for (int g = 0; g < 2; ++g) {
    // An unnamed group keeps the default "group1" or "group2", so that labels and legends are not
    // blank.
    if (!groups[g]->label.empty()) run.labels[g] = groups[g]->label;
  }
  run.fdr = known(summary.settings.fdr);
  for (const Unit& u : table.units) {
    if (u.rank > 0) run.fitted.push_back(&u);
    // One finite q-value among the fitted units is enough to switch the volcano and rank plots
    // from scores to q-values.
    if (u.rank > 0 && std::isfinite(u.q_value)) run.have_q = true;
    if (u.declared) ++run.cut;
  }
  // After this, fitted[0] is the top-ranked unit. top_units and top_counts_plot take their rows
  // from the front of the list, and rank_plot joins the points in this order. Units of equal rank
  // keep the order of the table.
  std::stable_sort(run.fitted.begin(), run.fitted.end(),
                   [](const Unit* a, const Unit* b) { return a->rank < b->rank; });
  run.cut = summary.units.declared;
  return run;
}

std::string ratio_label(const Run& run) {
  // Group 2 is the numerator, as the page header says too, so a positive value means more in group
  // 2.
  return "log2 ratio " + run.labels[1] + " / " + run.labels[0];
}

// --- pieces of plots -------------------------------------------------------------------------

struct Key {
  // One or more class names from kStyle, such as "dots-other" or "chain c3", so that the sample in
  // the legend looks like what the plot draws.
  std::string css_class;
  std::string label;
  bool line = false;  // a line sample rather than a dot
};

// The legend, right-aligned in the title row; inside the data area's top right corner, on a
// white ground, when it would run into a title of `title_chars` characters. Widths are
// estimated from the characters (11 px text, 13 px bold title).
void legend(svg::Canvas& canvas, const Box& area, const std::vector<Key>& keys,
            std::size_t title_chars = 28) {
  // Sizes are counted in bytes, so a Greek letter in UTF-8 counts twice and the estimate errs on
  // the wide side.
  double width = 0.0;
  for (const Key& k : keys) width += 6.0 * static_cast<double>(k.label.size()) + 26.0;
  // Example from the MA plot: labels of 14 and 19 characters need 6 * 33 + 2 * 26 = 250 px, while
  // the title row has 478 - 7.6 * 28 - 16 = 249.2 px left, so the legend moves inside the data
  // area.
  const bool inside = width > area.width - 7.6 * static_cast<double>(title_chars) - 16.0;
  double x = area.right() - (inside ? 4.0 : 0.0);
  const double y = inside ? area.top + 12.0 : area.top - 14.0;
  // Drawn before the keys, since SVG paints in document order and the ground would otherwise cover
  // them.
  if (inside) canvas.rect({x - width - 6.0, y - 9.0, width + 8.0, 18.0}, "class=\"key-ground\"");
  // The keys are placed from the right edge towards the left, so walking the list backwards makes
  // them read in the order given.
  for (auto it = keys.rbegin(); it != keys.rend(); ++it) {
    // The same width per key as in the sum above; if one estimate changes, the other has to follow
    // or the ground no longer fits the keys.
    x -= 6.0 * static_cast<double>(it->label.size()) + 26.0;
    if (it->line) {
      canvas.line({x, y}, {x + 14.0, y}, "class=\"" + it->css_class + "\"");
    } else {
      // A path of one point: kStyle gives the dot classes a stroke width and round caps, and these
      // set the size of the dot.
      canvas.path(svg::dots_path({{x + 7.0, y}}), "class=\"" + it->css_class + "\"");
    }
    canvas.text({x + 18.0, y + 4.0}, it->label, "class=\"key\"");
  }
}

// Points in data coordinates drawn as dots, or binned past kMaxPoints in all.
void draw_points(svg::Plot& plot, const std::vector<Point>& others,
                 const std::vector<Point>& declared) {
  // The canvas calls below take pixels, while the points arrive in data units; plot.at maps one to
  // the other.
  const auto to_pixels = [&plot](const std::vector<Point>& data) {
    std::vector<Point> pixels;
    pixels.reserve(data.size());
    for (const Point& p : data) pixels.push_back(plot.at(p.x, p.y));
    return pixels;
  };
  // The total decides for the undeclared points, but the declared ones are judged by their own
  // number. With 3900 undeclared and 200 declared the total is 4100, so the undeclared are binned
  // and the declared stay dots. Exactly 4000 in all are still drawn as dots.
  const bool bin_others = others.size() + declared.size() > kMaxPoints;
  // Opens a group that has to be closed before returning, so callers use draw_points outside a
  // clipped group of their own.
  plot.open_clipped();
  if (bin_others) {
    svg::density_cells(plot.canvas(), to_pixels(others), plot.area(), kCell, kShades, "bin-other");
  } else {
    plot.canvas().path(svg::dots_path(to_pixels(others)), "class=\"dots-other\"");
  }
  // The declared units come second so that they are painted over the others.
  if (declared.size() > kMaxPoints) {
    svg::density_cells(plot.canvas(), to_pixels(declared), plot.area(), kCell, kShades,
                       "bin-declared");
  } else {
    plot.canvas().path(svg::dots_path(to_pixels(declared)), "class=\"dots-declared\"");
  }
  plot.canvas().close_group();
}

// A horizontal line across the data area at y (when inside it), labelled at its right end.
// A horizontal line across the data area at y (when inside it), labelled at its right end (or
// its left one, to keep two labels apart).
void level_line(svg::Plot& plot, double y, const std::string& css_class, const std::string& label,
                bool label_left = false) {
  // The callers draw this line outside a clipped group, so a level beyond the axis has to be
  // dropped here or it would cross the margins. Written as a negation, the test drops NaN as well.
  if (!(y >= plot.y().lo() && y <= plot.y().hi())) return;
  const Box& a = plot.area();
  plot.canvas().line({a.left, plot.y()(y)}, {a.right(), plot.y()(y)},
                     "class=\"" + css_class + "\"");
  if (label.empty()) return;
  if (label_left) {
    plot.canvas().text({a.left + 4.0, plot.y()(y) - 4.0}, label, "class=\"note\"");
  } else {
    plot.canvas().text({a.right() - 4.0, plot.y()(y) - 4.0}, label,
                       "class=\"note\" text-anchor=\"end\"");
  }
}

// A vertical line across the data area at x (when inside it), labelled at its top.
void cut_line(svg::Plot& plot, double x, const std::string& label) {
  // As in level_line, a position off the axis or NaN draws nothing.
  if (!(x >= plot.x().lo() && x <= plot.x().hi())) return;
  const Box& a = plot.area();
  plot.canvas().line({plot.x()(x), a.top}, {plot.x()(x), a.bottom()}, "class=\"cutline\"");
  plot.canvas().text({plot.x()(x) + 4.0, a.top + 12.0}, label, "class=\"note\"");
}

// Body and caption go in as ready markup, without escaping. A wide figure takes a full row of the
// page's grid through the "wide" class in kStyle.
std::string figure(const std::string& id, const std::string& body, const std::string& caption,
                   bool wide = false) {
  return "<figure id=\"" + id + "\"" + (wide ? " class=\"wide\"" : "") + ">\n" + body +
         "<figcaption>" + caption + "</figcaption>\n</figure>\n";
}

// Takes the place of a figure under the same id. The title is escaped here, but the reason is
// inserted as markup, so a caller passing text built from a file has to escape it first, as
// sample_plots does.
std::string not_available(const std::string& id, const std::string& title, const std::string& why,
                          bool wide = false) {
  return "<figure id=\"" + id + "\" class=\"missing" + (wide ? " wide" : "") + "\">\n<h3>" +
         html(title) + "</h3>\n<p class=\"na\">" + why + "</p>\n</figure>\n";
}

// --- the plots -------------------------------------------------------------------------------

std::string ma_plot(const Run& run) {
  std::vector<Point> others, declared;
  std::vector<double> xs, ys;
  for (const Unit* u : run.fitted) {
    // The x axis is logarithmic, so a mean count of 0 has no place on it. The negated comparison
    // also drops a NaN, which a plain "<= 0" would let through.
    if (!(u->mean_count > 0.0) || !std::isfinite(u->log2_ratio)) continue;
    (u->declared ? declared : others).push_back({u->mean_count, u->log2_ratio});
    xs.push_back(u->mean_count);
    ys.push_back(u->log2_ratio);
  }
  // Without a point there is no range to build the axes from, so the function stops before making
  // the canvas.
  if (xs.empty()) {
    return not_available("ma", "MA plot", "No fitted unit with a mean count and a log ratio.");
  }
  svg::Canvas canvas(kWidth, kHeight, "ma-plot", "MA plot");
  // The second value of each axis says whether it is logarithmic: here the counts are, the log
  // ratios are not.
  svg::Plot plot(canvas, kArea,
                 {svg::range_of(xs, true), true, "mean normalised count (log scale)"},
                 {svg::range_of(ys, false), false, ratio_label(run)});
  plot.draw_axes();
  plot.title("MA plot");
  // The level of no change between the groups, left unlabelled.
  level_line(plot, 0.0, "zero", "");
  draw_points(plot, others, declared);
  // These are the numbers of points drawn. Units skipped above are in neither of them, so the sum
  // can be smaller than the number of fitted units.
  legend(canvas, kArea,
         {{"dots-declared", "declared (" + std::to_string(declared.size()) + ")"},
          {"dots-other", "not declared (" + std::to_string(others.size()) + ")"}});
  return figure("ma", canvas.finish(),
                "Each fitted unit at its mean normalised count (the mean over the samples of "
                "count &times; g / s) and its posterior mean log2 ratio; the declared units in "
                "red." +
                    std::string(xs.size() > kMaxPoints
                                    ? " The undeclared units are binned: darker cells hold more."
                                    : ""));
}

std::string volcano_plot(const Run& run) {
  std::vector<Point> others, declared;
  std::vector<double> xs, ys;
  // -log10 q, with a q of 0 drawn at the largest finite height.
  double top = 0.0;
  for (const Unit* u : run.fitted) {
    // Finds the height to use for q-values of 0, whose logarithm is infinite. With q-values 0.01,
    // 0.0001 and 0 the heights are 2, 4 and, for the zero, 4. NaN fails the comparison and is
    // ignored.
    if (run.have_q && u->q_value > 0.0) top = std::max(top, -std::log10(u->q_value));
  }
  for (const Unit* u : run.fitted) {
    if (!std::isfinite(u->log2_ratio)) continue;
    // The score serves as the height when the run has no q-values; otherwise it is replaced below.
    double y = u->score;
    if (run.have_q) {
      // Once the plot shows q-values, a unit without one is left out rather than drawn at its
      // score, which is on another scale.
      if (!(u->q_value >= 0.0)) continue;
      y = u->q_value > 0.0 ? -std::log10(u->q_value) : top;
    }
    // Catches a score that is not finite and the logarithm of an infinite q-value.
    if (!std::isfinite(y)) continue;
    (u->declared ? declared : others).push_back({u->log2_ratio, y});
    xs.push_back(u->log2_ratio);
    ys.push_back(y);
  }
  if (xs.empty()) return not_available("volcano", "Volcano plot", "No fitted unit to draw.");
  const std::string y_label =
      run.have_q ? "-log10 q-value" : "score (no q-values under the search calibration)";
  svg::Range y_range = svg::range_of(ys, false);
  // The axis is taken down to 0 so that heights are seen from a common base line.
  y_range.lo = std::min(y_range.lo, 0.0);
  svg::Canvas canvas(kWidth, kHeight, "volcano-plot", "Volcano plot");
  svg::Plot plot(canvas, kArea, {svg::range_of(xs, false), false, ratio_label(run)},
                 {y_range, false, y_label});
  plot.draw_axes();
  plot.title("Volcano plot");
  std::vector<Key> keys{{"dots-declared", "declared"}, {"dots-other", "not declared"}};
  // A level of 0 has no finite height on this axis, so it gets neither line nor key.
  if (run.have_q && run.fdr && *run.fdr > 0.0) {
    // The level is named in the legend: a label on the line would sit among the points.
    level_line(plot, -std::log10(*run.fdr), "level", "");
    keys.push_back({"level", "q = " + svg::short_number(*run.fdr), true});
  }
  draw_points(plot, others, declared);
  // 12 is the length of "Volcano plot"; the short title leaves room for three keys beside it.
  legend(canvas, kArea, keys, 12);
  return figure("volcano", canvas.finish(),
                run.have_q ? "Posterior mean log2 ratio against the q-value: the smallest false "
                             "discovery level at which the unit would be declared."
                           : "Posterior mean log2 ratio against the score (the share of kept "
                             "sweeps with |d| / sd(d) &gt; 2); the search calibration gives no "
                             "q-values.");
}

std::string rank_plot(const Run& run) {
  std::vector<Point> in, out;
  std::vector<double> ys;
  // At least 1 wide, so that the axis has a length even when no unit was fitted.
  const svg::Range x_range{0.0, static_cast<double>(std::max<std::size_t>(run.fitted.size(), 1))};
  for (const Unit* u : run.fitted) {
    // One quantity is used for the whole curve; a unit lacking it is skipped, and the line then
    // joins its neighbours.
    const double y = run.have_q ? u->q_value : u->score;
    if (!std::isfinite(y)) continue;
    (u->declared ? in : out).push_back({static_cast<double>(u->rank), y});
    ys.push_back(y);
  }
  if (ys.empty()) return not_available("rank", "Against rank", "No fitted unit to draw.");
  svg::Range y_range = svg::range_of(ys, false);
  y_range.lo = std::min(y_range.lo, 0.0);
  // Widens the axis to take in the level with a tenth to spare: a level of 0.05 needs the axis to
  // reach 0.055. Otherwise level_line would drop it whenever the q-values all lie lower.
  if (run.have_q && run.fdr) y_range = svg::merge(y_range, {0.0, *run.fdr * 1.1});
  svg::Canvas canvas(kWidth, kHeight, "rank-plot",
                     run.have_q ? "q-value against rank" : "Score against rank");
  svg::Plot plot(canvas, kArea, {x_range, false, "rank"},
                 {y_range, false, run.have_q ? "q-value" : "score"});
  plot.draw_axes();
  plot.title(run.have_q ? "q-value against rank" : "Score against rank");
  plot.open_clipped();
  // The undeclared part is drawn first and the declared part over it. The address of the vector
  // tells the two apart when the class is chosen.
  for (const auto* part : {&out, &in}) {
    std::vector<Point> pixels;
    for (const Point& p : *part) pixels.push_back(plot.at(p.x, p.y));
    // The points are in rank order because read_run sorted the units, so the line runs from left
    // to right.
    canvas.polyline(svg::thin_by_column(pixels),
                    part == &in ? "class=\"line-declared\"" : "class=\"line-other\"");
  }
  canvas.close_group();
  std::vector<Key> keys{{"line-declared", "declared", true}, {"line-other", "not declared", true}};
  if (run.have_q && run.fdr) {
    level_line(plot, *run.fdr, "level", "");
    keys.push_back({"level", "FDR level " + svg::short_number(*run.fdr), true});
  }
  // The half puts the line between two ranks: with a cut of 120 it stands at 120.5, after the last
  // declared rank and before the first undeclared one.
  cut_line(plot, static_cast<double>(run.cut) + 0.5, "cut " + std::to_string(run.cut));
  legend(canvas, kArea, keys, 20);
  return figure("rank", canvas.finish(),
                run.have_q ? "The q-value of each fitted unit by rank, and the cut: the top "
                             "ranks whose estimated false discovery proportion stays at the level "
                             "are declared."
                           : "The score of each fitted unit by rank, and the cut the search "
                             "calibration chose.");
}

// The null curve's points (cut, estimate, bound) or the search's evaluations (cut, estimate).
std::string fdp_plot(const Run& run) {
  const summary::Calibration& calibration = run.summary.calibration;
  // A missing curve becomes an empty one, and likewise the path below, so the rest of the function
  // can loop without asking which calibration ran.
  const std::vector<summary::CurvePoint> curve =
      calibration.curve.value_or(std::vector<summary::CurvePoint>{});
  const std::vector<summary::SearchStep> path =
      calibration.path.value_or(std::vector<summary::SearchStep>{});
  if (curve.empty() && path.empty()) {
    return not_available("fdp", "Estimated false discovery proportion",
                         "The summary holds neither a null curve nor a search path.");
  }
  std::vector<double> xs, ys;
  std::vector<Point> estimate, bound, coarse, fine;
  for (const summary::CurvePoint& p : curve) {
    const auto cut = static_cast<double>(p.cut);
    // Estimate and bound are tested apart, so that a NaN in one does not take away the other at
    // the same cut.
    if (const auto e = known(p.estimate)) estimate.push_back({cut, *e});
    if (const auto b = known(p.bound)) bound.push_back({cut, *b});
  }
  for (const summary::SearchStep& p : path) {
    // A step without an estimate is not drawn. In the line that stores the point, a phase other
    // than "coarse" counts as fine.
    const auto e = known(p.estimate);
    if (!e) continue;
    (p.phase == "coarse" ? coarse : fine).push_back({static_cast<double>(p.cut), *e});
  }
  // The axes have to span the four series together, as they share one plot.
  for (const auto* points : {&estimate, &bound, &coarse, &fine}) {
    for (const Point& p : *points) {
      xs.push_back(p.x);
      ys.push_back(p.y);
    }
  }
  // Empty both when the summary has no raised level and when it holds NaN.
  const auto raised = known(calibration.fdr_level_raised.value_or(std::nan("")));
  svg::Range y_range = svg::range_of(ys, false);
  y_range.lo = std::min(y_range.lo, 0.0);
  // Makes room for the highest level line to be drawn: with a level of 0.05 raised to 0.08 the
  // axis reaches at least 0.08 * 1.15 = 0.092. The raised level is used when there is one.
  if (run.fdr) y_range = svg::merge(y_range, {0.0, raised.value_or(*run.fdr) * 1.15});
  svg::Range x_range = svg::range_of(xs, false);
  x_range.lo = std::min(x_range.lo, 0.0);
  svg::Canvas canvas(kWidth, kHeight, "fdp-plot", "Estimated false discovery proportion");
  svg::Plot plot(canvas, kArea, {x_range, false, "cut (units declared)"},
                 {y_range, false, "estimated false discovery proportion"});
  plot.draw_axes();
  plot.title("Estimated FDP against the cut");
  const auto pixels = [&plot](const std::vector<Point>& data) {
    std::vector<Point> out;
    out.reserve(data.size());
    for (const Point& p : data) out.push_back(plot.at(p.x, p.y));
    return out;
  };
  if (run.fdr) level_line(plot, *run.fdr, "level", "FDR level " + svg::short_number(*run.fdr));
  // A raised level equal to the plain one would put a second line and label on the first. When
  // they differ, this label goes to the left end, away from the one at the right.
  if (raised && (!run.fdr || *raised != *run.fdr)) {
    level_line(plot, *raised, "level-raised", "raised level " + svg::short_number(*raised), true);
  }
  cut_line(plot, static_cast<double>(run.cut), "chosen cut " + std::to_string(run.cut));
  // The level and cut lines check their own position; the curves do not, so they go into a clipped
  // group. The order puts the bound lowest, then the estimate's line, then the dots.
  plot.open_clipped();
  canvas.polyline(svg::thin_by_column(pixels(bound)), "class=\"bound\"");
  canvas.polyline(svg::thin_by_column(pixels(estimate)), "class=\"curve\"");
  canvas.path(svg::dots_path(pixels(estimate)), "class=\"dots-curve\"");
  canvas.path(svg::dots_path(pixels(coarse)), "class=\"dots-coarse\"");
  canvas.path(svg::dots_path(pixels(fine)), "class=\"dots-fine\"");
  canvas.close_group();
  // A curve takes precedence over a search path when the legend and caption are chosen.
  if (!curve.empty()) {
    legend(canvas, kArea, {{"curve", "estimate", true}, {"bound", "bound", true}});
    return figure("fdp", canvas.finish(),
                  "The null curve: the estimated false discovery proportion of the top ranks at "
                  "each reported cut (solid) and its bound (dashed); the largest cut whose "
                  "estimate stays at the level is declared.");
  }
  legend(canvas, kArea, {{"dots-coarse", "coarse"}, {"dots-fine", "fine"}});
  return figure("fdp", canvas.finish(),
                "The search: each simulation's estimated false discovery proportion at the cut it "
                "tried, coarse steps then fine ones; it accepts a cut whose estimate is at or "
                "below the raised level.");
}

struct Thresholds {
  double rhat = kDefaultRhat;
  double ess = kDefaultEss;
};

// Takes the limits the summary records, so that the marks on the page follow the run's own
// settings. A limit held as NaN falls back to 1.01 for R-hat or 400 for the ESS.
Thresholds thresholds_of(const summary::Diagnostics& diagnostics) {
  return {known(diagnostics.rhat_threshold).value_or(kDefaultRhat),
          known(diagnostics.ess_threshold).value_or(kDefaultEss)};
}

// The scalar diagnostics of one parameter for its trace panel, and whether one is flagged.
std::pair<std::string, bool> parameter_note(const summary::Diagnostics& diagnostics,
                                            const std::string& name) {
  const Thresholds t = thresholds_of(diagnostics);
  for (const summary::Parameter& p : diagnostics.parameters) {
    // The first parameter of that name is used. With no match the result is an empty note that is
    // not flagged.
    if (p.name != name) continue;
    std::string note;
    // The same rules that diagnostics_tables uses, so that a panel's title and the table's marks
    // agree.
    const bool flagged = convergence::rhat_too_high(p.rhat, t.rhat) ||
                         convergence::ess_too_low(p.bulk_ess, p.tail_ess, t.ess);
    if (const auto rhat = known(p.rhat)) note += "R-hat " + svg::short_number(*rhat, 4);
    // Bulk comes first, then tail. A value that is missing is left out along with its separator,
    // giving a note such as "R-hat 1.004 · bulk ESS 812 · tail ESS 640".
    for (const bool bulk : {true, false}) {
      if (const auto ess = known(bulk ? p.bulk_ess : p.tail_ess)) {
        note += std::string(note.empty() ? "" : " \u00b7 ") + (bulk ? "bulk" : "tail") + " ESS " +
                svg::number(*ess, 0);
      }
    }
    return {note, flagged};
  }
  return {"", false};
}

std::string trace_plot(const Run& run) {
  // Without diagnostics a default object stands in, so a run that has none ends at the placeholder
  // below through the same test as a run with empty traces.
  const summary::Diagnostics diagnostics = run.summary.diagnostics.value_or(summary::Diagnostics{});
  const summary::Traces& traces = diagnostics.traces;
  std::vector<double> sweeps(traces.sweeps.begin(), traces.sweeps.end());
  // Copied into a vector so that a panel can be placed by its index and the last one recognised.
  const std::vector<std::pair<std::string, std::vector<std::vector<double>>>> parameters(
      traces.parameters.begin(), traces.parameters.end());
  if (sweeps.empty() || parameters.empty()) {
    return not_available(
        "traces", "Dispersion traces",
        "Not available: the summary holds no chain traces (the exact engine, or a run from "
        "before they were written).",
        true);
  }
  constexpr double kPanel = 120.0, kGap = 44.0, kTop = 40.0;
  // A panel and its gap take 120 + 44 = 164 px. Four parameters give 40 + 4 * 164 + 10 = 706 px.
  const double height = kTop + static_cast<double>(parameters.size()) * (kPanel + kGap) + 10.0;
  svg::Canvas canvas(kWideWidth, height, "trace-plot", "Dispersion traces per chain");
  const auto burnin = static_cast<double>(diagnostics.burnin);
  // The last sweep among the finite ones: a sweep that is not a number draws nothing.
  double last_sweep = 0.0;
  for (const double sweep : sweeps) {
    if (std::isfinite(sweep)) last_sweep = std::max(last_sweep, sweep);
  }
  const svg::Range x_range{0.0, last_sweep};
  std::size_t chains = 0;
  for (std::size_t k = 0; k < parameters.size(); ++k) {
    const auto& [name, series] = parameters[k];
    // The values of all the chains set the y range, so that the chains of one parameter are
    // compared on the same scale.
    std::vector<double> all;
    for (const std::vector<double>& chain : series)
      all.insert(all.end(), chain.begin(), chain.end());
    // Keeps the largest number of chains of any parameter, since one legend serves the whole
    // figure.
    chains = std::max(chains, series.size());
    const Box area{66.0, kTop + static_cast<double>(k) * (kPanel + kGap), kWideWidth - 82.0,
                   kPanel};
    // The panels share the x range and stand under each other, so the axis is named under the last
    // one alone.
    svg::Plot plot(canvas, area, {x_range, false, k + 1 == parameters.size() ? "sweep" : ""},
                   {svg::range_of(all, false), false, ""});
    plot.draw_axes();
    const auto [note, flagged] = parameter_note(diagnostics, name);
    plot.title(parameter_label(name), note, flagged ? "class=\"flagged\"" : "class=\"subtle\"");
    if (burnin > 0.0) {
      // The shading is drawn outside the clipped group, so its right edge is held at the end of
      // the axis when the burn-in reaches past the last sweep.
      const double right = plot.x()(std::min(burnin, x_range.hi));
      canvas.rect({area.left, area.top, right - area.left, area.height}, "class=\"burnin\"");
    }
    plot.open_clipped();
    for (std::size_t c = 0; c < series.size(); ++c) {
      std::vector<Point> pixels;
      // Stops at the shorter of the two lists, so that a chain with more values than there are
      // sweeps is not read past the sweeps.
      for (std::size_t i = 0; i < std::min(series[c].size(), sweeps.size()); ++i) {
        // A value that is not finite is skipped, and the line joins the values on either side of
        // it.
        if (std::isfinite(series[c][i])) pixels.push_back(plot.at(sweeps[i], series[c][i]));
      }
      // There are eight chain colours in kStyle, c1 to c8, used in turn: the ninth chain (c = 8)
      // gets c1 again. The legend below uses the same formula.
      canvas.polyline(svg::thin_by_column(pixels),
                      "class=\"chain c" + std::to_string(c % 8 + 1) + "\"");
    }
    canvas.close_group();
  }
  std::vector<Key> keys;
  for (std::size_t c = 0; c < chains; ++c) {
    keys.push_back({"chain c" + std::to_string(c % 8 + 1), "chain " + std::to_string(c + 1), true});
  }
  // Placed as if for the first panel but 2 px higher, in its title row.
  legend(canvas, {66.0, kTop - 2.0, kWideWidth - 82.0, kPanel}, keys);
  return figure("traces", canvas.finish(),
                "Every sweep of each chain (thinned as the summary stores them), one colour per "
                "chain; the shaded sweeps are the burn-in. Chains that overlap and wander alike "
                "have mixed; R-hat and the effective sample sizes are in the diagnostics table.",
                true);
}

// The mean is taken over logarithms, which avoids the overflow a product of many factors could
// reach. Factors 500 and 2000 give exp((ln 500 + ln 2000) / 2) = 1000.
double geometric_mean_scale(const Summary& summary) {
  double sum = 0.0;
  std::size_t n = 0;
  for (const std::int64_t v : summary.scale_factors.values) {
    const auto s = static_cast<double>(v);
    // Zero and negative factors have no logarithm; they are left out of both the sum and the
    // number.
    if (s > 0.0) {
      sum += std::log(s);
      ++n;
    }
  }
  // With no usable factor the result is 1, so that dividing a count by it leaves the count
  // unchanged.
  return n == 0 ? 1.0 : std::exp(sum / static_cast<double>(n));
}

// The dispersion as the NB dispersion 1/phi (variance mu + mu^2 / phi) against the mean
// normalised count, both on log scales. The points are 1 / (posterior mean of phi_j). The trend
// ln phi = alpha + gamma ln m is the median of the prior of phi_j; where the data say little a
// posterior mean sits near the prior mean, exp(trend + tau^2 / 2), so the line drawn through the
// points is 1 / that, and the band is the prior's own spread, trend -+ tau, which the posterior
// means (shrunk towards the trend) need not fill. m is taken as mean normalised count / g, g the
// geometric mean of the scale factors.
std::string dispersion_caption(bool have_points, bool have_trend, bool have_tau, double g) {
  // One of three openings is chosen by what was drawn, with points taking precedence over a bare
  // trend. The trend's own sentence is added whenever there is a trend, also after the opening
  // about the points. The text is markup and goes into the figure as it is.
  std::string caption;
  if (have_points) {
    caption =
        "Each tested gene's NB dispersion, 1 / (posterior mean of &phi;<sub>j</sub>), at its mean "
        "normalised count. ";
  } else if (have_trend) {
    caption =
        "The results hold no per-gene dispersions (a run from before they were written); "
        "only the fitted trend is drawn. ";
  } else {
    caption =
        "The common dispersion model: one NB dispersion 1/&phi; per group (and the pooled "
        "model's), drawn as lines; there are no per-gene dispersions. ";
  }
  if (have_trend) {
    caption +=
        "The trend ln &phi; = &alpha; + &gamma; ln m is drawn at the prior mean of &phi; "
        "(raised by &tau;&sup2;/2), where a posterior mean sits when the counts say little";
    if (have_tau) {
      caption +=
          "; the dashed band is the prior spread &plusmn;&tau; of ln &phi;<sub>j</sub>. The "
          "points, posterior means shrunk towards the trend, fill less of it";
    }
    caption += ". m &asymp; mean normalised count / g, g = " + svg::short_number(g) +
               " the geometric mean of the scale factors.";
  }
  return caption;
}

// Under the common model: each group's NB dispersion (and the pooled model's) as a line.
std::vector<std::pair<std::string, double>> flat_dispersions(const Run& run) {
  std::vector<std::pair<std::string, double>> flat;
  const summary::Dispersion& dispersion = run.summary.dispersion;
  // 0 and 1 are the two groups and 2 is the pooled model, which has no entry in run.labels.
  for (int k = 0; k < 3; ++k) {
    const double phi = k == 0 ? dispersion.group1 : k == 1 ? dispersion.group2 : dispersion.pooled;
    // Values of 0 and NaN both fail this test, so there is no division by zero and no gap value on
    // a log axis. A phi of 4 is drawn at 1 / 4 = 0.25.
    if (phi > 0.0) flat.emplace_back(k < 2 ? run.labels[k] : "pooled", 1.0 / phi);
  }
  return flat;
}

// The fitted units with a dispersion to draw, (mean count, 1 / phi_j), and every fitted unit's
// mean count (the x range when no unit has a dispersion).
struct UnitDispersions {
  std::vector<Point> points;
  // xs and ys repeat the coordinates of the points, in the form the axis ranges need; counts can
  // be longer, as it does not ask for a dispersion.
  std::vector<double> xs, ys, counts;
};

UnitDispersions unit_dispersions(const Run& run) {
  UnitDispersions d;
  for (const Unit* u : run.fitted) {
    // Collected before the test on phi, so that an x range can still be found when no unit has a
    // dispersion.
    if (u->mean_count > 0.0) d.counts.push_back(u->mean_count);
    // Both axes are logarithmic, so both coordinates must be above 0. An infinite phi is refused
    // too, because 1 / phi would be 0.
    if (!(u->mean_count > 0.0) || !(u->phi > 0.0) || !std::isfinite(u->phi)) continue;
    d.points.push_back({u->mean_count, 1.0 / u->phi});
    d.xs.push_back(u->mean_count);
    d.ys.push_back(1.0 / u->phi);
  }
  return d;
}

// The NB dispersion of the trend at a mean normalised count: 1 / exp(ln phi), ln phi the trend
// at m = count / g raised by tau^2 / 2 (the prior mean) and shifted by `shift`.
struct TrendLine {
  double alpha, gamma, tau, g;
  double at(double count, double shift) const {
    // The minus sign turns ln phi into the logarithm of 1 / phi, so a positive shift lowers the
    // curve. With alpha 1, gamma 0.5, tau 0, no shift and a count equal to g, the logarithm of m
    // is 0 and the result is exp(-1), about 0.368.
    return std::exp(-(alpha + gamma * std::log(count / g) + tau * tau / 2.0 + shift));
  }
};

// The trend and its +-tau band across the plot, with their keys.
void draw_trend(svg::Canvas& canvas, svg::Plot& plot, const svg::Range& x_range,
                const TrendLine& trend, bool have_tau, std::vector<Key>& keys) {
  const auto line = [&](double shift) {
    std::vector<Point> points;
    for (int i = 0; i <= 48; ++i) {
      // 49 points at equal steps on the logarithmic axis: over a range of 1 to 10000, i = 24 gives
      // 100. The lower end must be above 0, which a logarithmic range has to satisfy anyway.
      const double x = x_range.lo * std::pow(x_range.hi / x_range.lo, i / 48.0);
      points.push_back(plot.at(x, trend.at(x, shift)));
    }
    return points;
  };
  canvas.polyline(line(0.0), "class=\"trend\"");
  keys.push_back({"trend", "trend", true});
  // The band is two lines, the prior spread below and above in ln phi, but has one key. Without a
  // tau it would fall on the trend itself, so it is left out.
  if (have_tau) {
    canvas.polyline(line(-trend.tau), "class=\"trend-band\"");
    canvas.polyline(line(trend.tau), "class=\"trend-band\"");
    keys.push_back({"trend-band", "prior \u00b1\u03c4", true});
  }
}

std::string dispersion_plot(const Run& run) {
  const std::optional<summary::Trend>& trend = run.summary.dispersion.trend;
  // The units' own dispersions, the trend and the flat lines are gathered separately, since the
  // results may lack the first and a run has either of the other two.
  const UnitDispersions units = unit_dispersions(run);
  const auto alpha = trend ? known(trend->alpha) : std::nullopt;
  const auto gamma = trend ? known(trend->gamma) : std::nullopt;
  const auto tau = trend ? known(trend->tau) : std::nullopt;
  // A trend can be drawn only with both intercept and slope; tau may be missing.
  const bool have_trend = alpha && gamma;
  // The flat lines belong to the common model, so a run with a trend does not get them.
  const std::vector<std::pair<std::string, double>> flat =
      have_trend ? std::vector<std::pair<std::string, double>>{} : flat_dispersions(run);
  if (units.points.empty() && !have_trend && flat.empty()) {
    return not_available("dispersion", "Dispersion against abundance",
                         "Not available: the results hold no per-gene dispersions and the "
                         "summary no dispersion estimates.");
  }
  // When no unit has a dispersion, the mean counts of the fitted units give the trend an x range
  // to run across.
  const svg::Range x_range = svg::range_of(units.xs.empty() ? units.counts : units.xs, true);
  const double g = geometric_mean_scale(run.summary);
  // The zeros only fill the struct when there is no trend, and the line is then not used. With a
  // trend but no tau, the zero means the curve is not raised.
  const TrendLine line{alpha.value_or(0.0), gamma.value_or(0.0), tau.value_or(0.0), g};
  std::vector<double> line_ys = units.ys;
  // The curve rises or falls steadily with the count, so its extremes lie at the two ends of the x
  // range. Adding both ends at both shifts makes the y range hold the whole band without computing
  // it.
  if (have_trend) {
    for (const double x : {x_range.lo, x_range.hi}) {
      for (const double shift : {-line.tau, line.tau}) line_ys.push_back(line.at(x, shift));
    }
  }
  for (const auto& f : flat) line_ys.push_back(f.second);
  svg::Canvas canvas(kWidth, kHeight, "dispersion-plot", "Dispersion against abundance");
  svg::Plot plot(canvas, kArea, {x_range, true, "mean normalised count (log scale)"},
                 {svg::range_of(line_ys, true, 0.08), true, "NB dispersion 1/\u03c6 (log scale)"});
  plot.draw_axes();
  plot.title("Dispersion against abundance");
  std::vector<Point> none;
  // draw_points opens and closes a clipped group itself, so it comes before the group opened on
  // the next line. The units go in as undeclared, with an empty declared list, which gives them
  // the grey dots.
  if (!units.points.empty()) draw_points(plot, units.points, none);
  plot.open_clipped();
  std::vector<Key> keys;
  if (!units.points.empty()) keys.push_back({"dots-other", "genes", false});
  // Drawn after the points so that the trend stays visible over them.
  if (have_trend) draw_trend(canvas, plot, x_range, line, tau.has_value(), keys);
  for (std::size_t i = 0; i < flat.size(); ++i) {
    const Box& a = plot.area();
    // The classes f1 to f3 in kStyle colour the lines by their place in the list.
    const std::string css = "class=\"flat f" + std::to_string(i + 1) + "\"";
    canvas.line({a.left, plot.y()(flat[i].second)}, {a.right(), plot.y()(flat[i].second)}, css);
    keys.push_back({"flat f" + std::to_string(i + 1), flat[i].first, true});
  }
  canvas.close_group();
  legend(canvas, kArea, keys);
  return figure("dispersion", canvas.finish(),
                dispersion_caption(!units.points.empty(), have_trend, tau.has_value(), g));
}

// The tail probabilities of the tested units under the fitted null, in bins of 0.05: flat
// where the units are null, a peak near 0 from the changed ones.
constexpr int kPBins = 20;

std::string p_value_histogram(const Run& run) {
  std::vector<std::int64_t> counts(kPBins, 0);
  std::int64_t total = 0;
  for (const Unit* u : run.fitted) {
    // Drops NaN and values outside 0 to 1, so that the bin index below cannot leave the array.
    if (!(u->p_value >= 0.0 && u->p_value <= 1.0)) continue;
    // Truncation picks the bin: p = 0.07 gives 0.07 * 20 = 1.4 and so bin 1, which covers 0.05 to
    // 0.10. p = 1 would give 20, one past the end, and is put into the last bin.
    ++counts[static_cast<std::size_t>(std::min(kPBins - 1, static_cast<int>(u->p_value * kPBins)))];
    ++total;
  }
  // has_p tells a table without p-values from one whose tested units have none, so that the reader
  // gets the right reason.
  if (total == 0) {
    return not_available("p-values", "p-value histogram",
                         run.table.has_p ? "No tested gene has a p-value: the search calibration "
                                           "gives none."
                                         : "The results hold no p-values (a run from before they "
                                           "were written).");
  }
  const double most = static_cast<double>(*std::max_element(counts.begin(), counts.end()));
  // The height of a bin if the p-values were spread evenly: 2000 of them in 20 bins give 100.
  const double flat = static_cast<double>(total) / kPBins;
  svg::Canvas canvas(kWidth, kHeight, "p-value-histogram", "p-value histogram");
  svg::Plot plot(canvas, kArea, {{0.0, 1.0}, false, "p-value (tail probability under the null)"},
                 {{0.0, std::max(most, flat) * 1.08}, false, "genes"});
  plot.draw_axes();
  plot.title("p-value histogram");
  for (int b = 0; b < kPBins; ++b) {
    const std::int64_t n = counts[static_cast<std::size_t>(b)];
    // Each bar runs from its count down to the bottom of the data area. Half a pixel is taken off
    // on both sides to leave a gap of one pixel between neighbours, and data-count keeps the exact
    // number in the markup.
    const Point top = plot.at(static_cast<double>(b) / kPBins, static_cast<double>(n));
    const double right = plot.x()(static_cast<double>(b + 1) / kPBins);
    canvas.rect({top.x + 0.5, top.y, right - top.x - 1.0, plot.area().bottom() - top.y},
                "class=\"bars\" data-count=\"" + std::to_string(n) + "\"");
  }
  level_line(plot, flat, "level", "");
  legend(canvas, kArea, {{"level", "all null: " + svg::short_number(flat, 3) + " a bin", true}},
         18);
  return figure("p-values", canvas.finish(),
                "The p-values of the " + std::to_string(total) +
                    " tested genes in bins of 0.05. Null genes give a flat floor (the dashed line "
                    "if every gene were null); changed ones a peak at small p. A floor that "
                    "rises towards 1, or a peak elsewhere, says the fitted null does not fit.");
}

// --- the samples -----------------------------------------------------------------------------

constexpr double kSampleTop = 34.0, kSamplePanel = 250.0;

// Library sizes as bars, the scale factor at each bar's end.
void library_bars(svg::Canvas& canvas, const sample_qc::SampleQc& qc, double names) {
  const std::size_t n = qc.samples.size();
  // The names take their room on the left and the panel ends at x = 330 whatever their length, so
  // that it stays clear of the MDS panel, which starts at 420.
  const Box bars{names, kSampleTop, 330.0 - names, kSamplePanel};
  double largest = 0.0;
  std::vector<std::pair<double, std::string>> rows;
  rows.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    largest = std::max(largest, static_cast<double>(qc.samples[i].library_size));
    // A sample takes one unit of the y axis and its tick stands in the middle, so sample 0 is at
    // 0.5. The bars below use the same positions.
    rows.emplace_back(static_cast<double>(i) + 0.5, qc.samples[i].name);
  }
  // The axis reaches 1.3 times the largest library so that the scale factor fits after the longest
  // bar. The added 1 gives the axis a length when the libraries are all empty. The y range runs
  // from n down to 0, which puts the first sample at the top.
  svg::Plot plot(canvas, bars, {{0.0, largest * 1.3 + 1.0}, false, "library size (reads)"},
                 {{static_cast<double>(n), 0.0}, false, "", rows});
  plot.draw_axes();
  plot.title("Library sizes", "scale factor at each bar", "class=\"subtle\"");
  // A bar fills 70 % of its row, up to 18 px: 20 samples give 250 / 20 * 0.7 = 8.75 px.
  // sample_plots returns early without samples, so n is not 0 here.
  const double thick = std::min(18.0, kSamplePanel / static_cast<double>(n) * 0.7);
  for (std::size_t i = 0; i < n; ++i) {
    const auto& s = qc.samples[i];
    const Point end = plot.at(static_cast<double>(s.library_size), static_cast<double>(i) + 0.5);
    canvas.rect({bars.left, end.y - thick / 2.0, end.x - bars.left, thick},
                std::string("class=\"bar-") + (s.group == 0 ? "g1" : "g2") + "\"");
    canvas.text({end.x + 4.0, end.y + 4.0}, svg::short_number(s.scale_factor, 4), "class=\"key\"");
  }
}

// The MDS of the log-normalised counts, the samples named when there are few.
void mds_plot(svg::Canvas& canvas, const Run& run, const sample_qc::SampleQc& qc) {
  const std::size_t n = qc.samples.size();
  const Box mds{420.0, kSampleTop, 300.0, kSamplePanel};
  // Without a second coordinate for each sample the panel is left blank, and the other two panels
  // are still drawn.
  if (qc.mds[1].size() != n) return;
  const std::vector<double>& xs = qc.mds[0];
  const std::vector<double>& ys = qc.mds[1];
  const auto axis = [](int k, double share) {
    // The share arrives as a fraction: 0.42 on axis 1 is written "MDS 1 (42 %)".
    return "MDS " + std::to_string(k) + " (" + svg::number(100.0 * share, 0) + " %)";
  };
  svg::Plot plot(canvas, mds, {svg::range_of(xs, false, 0.15), false, axis(1, qc.explained[0])},
                 {svg::range_of(ys, false, 0.15), false, axis(2, qc.explained[1])});
  plot.draw_axes();
  plot.title("MDS of log2 normalised counts");
  std::vector<Point> dots[2];
  // The group serves as an index, so it must be 0 or 1.
  for (std::size_t i = 0; i < n; ++i) dots[qc.samples[i].group].push_back(plot.at(xs[i], ys[i]));
  plot.open_clipped();
  canvas.path(svg::dots_path(dots[0]), "class=\"dots-g1\"");
  canvas.path(svg::dots_path(dots[1]), "class=\"dots-g2\"");
  canvas.close_group();
  // 40 characters leave 300 - 304 - 16 = -20 px in the title row, so the legend goes inside the
  // data area whatever the labels.
  legend(canvas, mds, {{"dots-g1", run.labels[0]}, {"dots-g2", run.labels[1]}}, 40);
  // The dots and the legend are finished and the group is closed by now, so a larger set of
  // samples can stop here; its names would run into each other.
  if (n > 24) return;
  plot.open_clipped();
  for (std::size_t i = 0; i < n; ++i) {
    // Named on the side towards the middle, so that a name stays inside the plot.
    const Point at = plot.at(xs[i], ys[i]);
    const bool left = at.x > mds.left + mds.width / 2.0;
    canvas.text({at.x + (left ? -6.0 : 6.0), at.y - 5.0}, qc.samples[i].name,
                left ? "class=\"note-dark\" text-anchor=\"end\"" : "class=\"note-dark\"");
  }
  canvas.close_group();
}

// The correlations as a heatmap, light (the smallest) to dark (1), the values written in the
// cells when there are few.
void correlation_map(svg::Canvas& canvas, const sample_qc::SampleQc& qc, double names) {
  const std::size_t n = qc.samples.size();
  // The matrix is stored row by row, with the pair (a, b) at a * n + b. One of another size is not
  // drawn.
  if (qc.correlation.size() != n * n) return;
  // What is left beside the other two panels is 1136 - 760 - 10 = 366 px less the names.
  // sample_plots keeps the names between 50 and 150 px, so the side is between 216 and 250 px.
  const double side = std::min(kSamplePanel, kWideWidth - 760.0 - names - 10.0);
  const Box heat{kWideWidth - side - 16.0, kSampleTop, side, side};
  double lowest = 1.0;
  for (const double r : qc.correlation) {
    if (std::isfinite(r)) lowest = std::min(lowest, r);
  }
  canvas.text({heat.left, heat.top - 10.0}, "Correlation", "class=\"title\"",
              "r " + svg::short_number(lowest, 3) + " (light) to 1 (dark)", "class=\"subtle\"");
  const double cell = side / static_cast<double>(n);
  // Scales a correlation to 0 for the lowest and 1 for a perfect one: with a lowest of 0.9, r =
  // 0.95 gives 0.5. When the lowest is 1 the formula would divide 0 by 0, so every cell is then
  // dark, as is a cell whose value is not finite.
  const auto shade = [lowest](double r) {
    return lowest < 1.0 && std::isfinite(r) ? (r - lowest) / (1.0 - lowest) : 1.0;
  };
  // Mixes the three colour channels separately: at t = 0.5 red is 247 + (8 - 247) * 0.5 = 127.5,
  // rounded to 128.
  const auto fill = [](double t) {  // from #f7fbff to #08306b
    const auto mix = [t](double light, double dark) {
      return std::to_string(static_cast<int>(std::lround(light + (dark - light) * t)));
    };
    return "fill=\"rgb(" + mix(247, 8) + "," + mix(251, 48) + "," + mix(255, 107) + ")\"";
  };
  for (std::size_t a = 0; a < n; ++a) {
    const double y = heat.top + static_cast<double>(a) * cell;
    canvas.text({heat.left - 5.0, y + cell / 2.0 + 4.0}, qc.samples[a].name,
                "class=\"key\" text-anchor=\"end\"");
    for (std::size_t b = 0; b < n; ++b) {
      const double x = heat.left + static_cast<double>(b) * cell;
      const double t = shade(qc.correlation[a * n + b]);
      canvas.rect({x, y, cell, cell}, fill(t));
      // Values are written for up to 10 samples, where a cell is at least 21.6 px wide; beyond
      // that only the shade is shown.
      if (n > 10) continue;
      canvas.text({x + cell / 2.0, y + cell / 2.0 + 4.0}, svg::number(qc.correlation[a * n + b], 3),
                  t > 0.55 ? "text-anchor=\"middle\" class=\"cell-dark\""
                           : "text-anchor=\"middle\" class=\"cell-light\"");
    }
  }
}

// Library sizes and scale factors, the MDS and the correlations side by side.
std::string sample_plots(const Run& run) {
  if (!run.samples || run.samples->samples.empty()) {
    // The reason is plain text, which can quote an error about a file, so it is escaped before it
    // becomes markup.
    return not_available("samples", "Samples", html(run.samples_missing), true);
  }
  const sample_qc::SampleQc& qc = *run.samples;
  std::size_t longest = 4;
  for (const auto& s : qc.samples) longest = std::max(longest, s.name.size());
  // The estimated width of the longest name, held between 50 and 150 px: 10 characters give 6.3 *
  // 10 + 12 = 75 px, while 25 would give 169.5 and are cut to 150. The bars and the correlations
  // share it, so their name columns match.
  const double names = std::clamp(6.3 * static_cast<double>(longest) + 12.0, 50.0, 150.0);
  svg::Canvas canvas(kWideWidth, kSampleTop + kSamplePanel + 60.0, "sample-plots", "Samples");
  library_bars(canvas, qc, names);
  mds_plot(canvas, run, qc);
  correlation_map(canvas, qc, names);
  return figure("samples", canvas.finish(),
                "Left: each sample's library size (its summed counts) and its scale factor. "
                "Middle: classical MDS of log2(normalised count + 1) over the " +
                    std::to_string(qc.mds_units) +
                    " most variable tested genes; replicates should group by condition. Right: "
                    "Pearson correlation of log2(normalised count + 1) over the " +
                    std::to_string(qc.correlation_units) + " tested genes.",
                true);
}

// The normalised counts of the top genes, per sample by group.
constexpr std::size_t kCountPanels = 9;

std::string top_counts_plot(const Run& run, const CountMatrix* counts) {
  // The counts alone are not enough: normalised_counts also needs the QC result, so both must be
  // present.
  if (!run.samples || run.samples->samples.empty() || counts == nullptr) {
    return not_available("top-counts", "Counts of the top genes", html(run.samples_missing), true);
  }
  const sample_qc::SampleQc& qc = *run.samples;
  std::vector<std::string> ids;
  for (std::size_t i = 0; i < std::min(kCountPanels, run.fitted.size()); ++i) {
    ids.push_back(run.fitted[i]->id);
  }
  const std::vector<std::size_t> rows = sample_qc::rows_of(*counts, ids);
  // With none of the top genes to show, the figure is left out altogether rather than replaced by
  // a placeholder.
  if (rows.empty()) return "";
  constexpr double kPanelWidth = 300.0, kPanelHeight = 130.0, kGapX = 78.0, kGapY = 56.0;
  // Rounds up to full rows of three: 7 panels need (7 + 2) / 3 = 3 rows.
  const std::size_t panel_rows = (rows.size() + 2) / 3;
  svg::Canvas canvas(kWideWidth, 30.0 + static_cast<double>(panel_rows) * (kPanelHeight + kGapY),
                     "top-counts-plot", "Normalised counts of the top genes");
  const std::vector<std::pair<double, std::string>> groups{{0.5, run.labels[0]},
                                                           {1.5, run.labels[1]}};
  // The group sizes are needed before the dots are placed, so that these can be centred on their
  // group.
  std::size_t in_group[2] = {0, 0};
  for (const auto& s : qc.samples) ++in_group[s.group];
  for (std::size_t k = 0; k < rows.size(); ++k) {
    const std::vector<double> values = sample_qc::normalised_counts(*counts, qc, rows[k]);
    std::vector<double> shown(values);
    // A logarithmic axis has no place for 0, so half a count is added to each value for drawing; a
    // zero appears at 0.5, as the caption says.
    for (double& v : shown) v += 0.5;
    const std::size_t row = k / 3, column = k % 3;
    const Box area{60.0 + static_cast<double>(column) * (kPanelWidth + kGapX),
                   30.0 + static_cast<double>(row) * (kPanelHeight + kGapY), kPanelWidth,
                   kPanelHeight};
    svg::Range y = svg::range_of(shown, true, 0.15);
    svg::Plot plot(canvas, area, {{0.0, 2.0}, false, "", groups},
                   {y, true, k % 3 == 0 ? "normalised count + 0.5" : ""});
    plot.draw_axes();
    // Panel k takes its title from fitted[k] and its dots from rows[k], so the rows have to follow
    // the order of the ids built above, one row for each.
    const Unit& u = *run.fitted[k];
    plot.title(u.id, "log2 ratio " + svg::short_number(u.log2_ratio, 3), "class=\"subtle\"");
    std::vector<Point> dots[2];
    std::size_t seen[2] = {0, 0};
    for (std::size_t i = 0; i < qc.samples.size(); ++i) {
      const int g = qc.samples[i].group;
      // Dots of a group are set side by side across at most half a unit, so that equal counts do
      // not hide each other. Three samples of group 1 get a spread of 1/6 and stand at 0.333, 0.5
      // and 0.667, around the group's tick at 0.5.
      const double spread = 0.5 / static_cast<double>(std::max<std::size_t>(in_group[g], 1));
      const double x =
          g + 0.5 +
          (static_cast<double>(seen[g]++) - (static_cast<double>(in_group[g]) - 1) / 2) * spread;
      dots[g].push_back(plot.at(x, shown[i]));
    }
    for (int g = 0; g < 2; ++g) {
      canvas.path(svg::dots_path(dots[g]),
                  std::string("class=\"dots-g") + (g == 0 ? "1" : "2") + "\"");
    }
  }
  return figure("top-counts", canvas.finish(),
                "The normalised counts (count &times; g / s) of the " +
                    std::to_string(rows.size()) +
                    " top-ranked genes in each sample, by group, on a log scale (0 is drawn at "
                    "0.5).",
                true);
}

// Histograms of the draws of the units whose log ratios the run saved.
std::string draws_plot(const Run& run, const DrawTable& draws) {
  std::vector<std::size_t> chosen;
  for (std::size_t c = 0; c < draws.names.size() && chosen.size() < kDrawPanels; ++c) {
    const std::string& n = draws.names[c];
    // Takes the first columns named log2_ratio[...], in the order of the table; columns of other
    // quantities are passed over.
    if (n.rfind("log2_ratio[", 0) == 0 && n.back() == ']') chosen.push_back(c);
  }
  if (chosen.empty()) return "";
  constexpr double kPanelWidth = 340.0, kPanelHeight = 150.0, kGap = 38.0, kLeft = 52.0;
  const std::size_t rows = (chosen.size() + 2) / 3;
  svg::Canvas canvas(kWideWidth, 26.0 + static_cast<double>(rows) * (kPanelHeight + kGap + 20.0),
                     "draws-plot", "Posterior draws of chosen units");
  for (std::size_t k = 0; k < chosen.size(); ++k) {
    const std::vector<double>& values = draws.columns[chosen[k]];
    const svg::Range range = svg::range_of(values, false, 0.02);
    constexpr int kBins = 30;
    std::vector<double> counts(kBins, 0.0);
    for (const double v : values) {
      // A value that is not finite has no bin, and converting NaN to int is undefined, so it is
      // skipped first.
      if (!std::isfinite(v)) continue;
      // A draw at the upper end of the range gives 30, one past the last bin, so the index is
      // clamped to 0 to 29.
      const int b = std::clamp(static_cast<int>((v - range.lo) / (range.hi - range.lo) * kBins), 0,
                               kBins - 1);
      counts[static_cast<std::size_t>(b)] += 1.0;
    }
    const Box area{kLeft + static_cast<double>(k % 3) * (kPanelWidth + kLeft + 10.0),
                   30.0 + std::floor(static_cast<double>(k) / 3.0) * (kPanelHeight + kGap + 20.0),
                   kPanelWidth, kPanelHeight};
    // The small addition keeps the y axis from being empty when no draw was counted.
    svg::Plot plot(
        canvas, area, {range, false, ratio_label(run)},
        {{0.0, *std::max_element(counts.begin(), counts.end()) * 1.08 + 1e-9}, false, ""});
    plot.draw_axes();
    // Takes off the 11 characters of "log2_ratio[" and the closing bracket: "log2_ratio[geneA]"
    // has 17 characters, and substr(11, 5) is "geneA".
    plot.title(draws.names[chosen[k]].substr(11, draws.names[chosen[k]].size() - 12));
    // The bars are joined into one path: for each of them up from the bottom, across to the right
    // edge and back down.
    std::string d;
    const double width = (range.hi - range.lo) / kBins;
    for (int b = 0; b < kBins; ++b) {
      const Point top = plot.at(range.lo + b * width, counts[static_cast<std::size_t>(b)]);
      const double right = plot.x()(range.lo + (b + 1) * width);
      d += "M" + svg::number(top.x) + " " + svg::number(area.bottom()) + "V" + svg::number(top.y) +
           "H" + svg::number(right) + "V" + svg::number(area.bottom()) + "z";
    }
    canvas.path(d, "class=\"bars\"");
  }
  // The table names the chain of each draw, so the set gives the number of different chains and
  // the list's length the number of draws.
  std::set<std::int64_t> chains(draws.chains.begin(), draws.chains.end());
  return figure("draws", canvas.finish(),
                "The saved draws of the log2 ratios of chosen units, all " +
                    std::to_string(chains.size()) + " chains together (" +
                    std::to_string(draws.chains.size()) + " draws).",
                true);
}

// --- tables ----------------------------------------------------------------------------------

std::string cell(const std::string& text, const char* css = nullptr) {
  // The text goes in as markup, so callers escape what comes from the run's files. A null class
  // leaves the attribute out.
  return std::string("<td") + (css ? std::string(" class=\"") + css + "\"" : "") + ">" + text +
         "</td>";
}

std::string top_units(const Run& run) {
  std::string out =
      "<table id=\"top-units\">\n<thead><tr><th>rank</th><th>id</th><th>log2 ratio</th>"
      "<th>sd</th><th>q-value</th><th>score</th><th>mean count</th><th>declared</th></tr>"
      "</thead>\n<tbody>\n";
  // The list is sorted by rank already, so its front holds the top units. A shorter list gives a
  // shorter table.
  for (std::size_t i = 0; i < std::min(kTopUnits, run.fitted.size()); ++i) {
    const Unit& u = *run.fitted[i];
    out += std::string("<tr") + (u.declared ? " class=\"declared\"" : "") + ">" +
           cell(std::to_string(u.rank), "num") + cell(html(u.id), "id") +
           cell(svg::short_number(u.log2_ratio, 4), "num") +
           cell(svg::short_number(u.log2_ratio_sd, 3), "num") +
           cell(svg::short_number(u.q_value, 3), "num") +
           cell(svg::short_number(u.score, 3), "num") +
           cell(svg::short_number(u.mean_count, 4), "num") + cell(u.declared ? "yes" : "no") +
           "</tr>\n";
  }
  return out + "</tbody>\n</table>\n";
}

// Gives text that is ready for a cell, with strings escaped. Whole numbers are tested before the
// general number case, which is true for them too and would shorten them to 6 digits. An object or
// array yields an empty text; json_value_text deals with arrays before they get here.
std::string scalar_text(const json& v) {
  if (v.is_null()) return "NA";
  if (v.is_boolean()) return v.get<bool>() ? "yes" : "no";
  if (v.is_number_integer()) return std::to_string(v.get<std::int64_t>());
  if (v.is_number_unsigned()) return std::to_string(v.get<std::uint64_t>());
  if (v.is_number()) return svg::short_number(v.get<double>(), 6);
  if (v.is_string()) return html(v.get<std::string>());
  return "";
}

// A value for a table: a scalar, or an array of scalars joined; an array of objects (the
// calibration's curve and path) is counted, not listed.
std::string json_value_text(const json& v) {
  if (!v.is_array()) return scalar_text(v);
  const bool scalars = std::all_of(v.begin(), v.end(),
                                   [](const json& e) { return !e.is_array() && !e.is_object(); });
  // Tested before the empty case, but an empty array passes all_of and so still reaches "none".
  if (!scalars) return std::to_string(v.size()) + " entries";
  if (v.empty()) return "none";
  std::string out;
  // A list such as [1, 2] becomes "1, 2"; a null inside it is written "NA".
  for (const json& e : v) out += (out.empty() ? "" : ", ") + scalar_text(e);
  return out;
}

// What the page calls each of the summary's keys (by its dotted path below the section).
const std::map<std::string, std::string>& key_labels() {
  // The keys are the paths that fact_rows builds: section name, then each nested key, joined by
  // dots. A renamed key in the summary loses its label here and falls back to the words made by
  // key_label.
  static const std::map<std::string, std::string> labels{
      {"inputs.counts", "count table"},
      {"inputs.format", "table format"},
      {"inputs.samples", "sample sheet"},
      {"inputs.units_in_table", "genes in the table"},
      {"inputs.summary_rows_set_aside", "summary rows set aside"},
      {"inputs.unused_samples", "samples in neither group"},
      {"inputs.count_files", "per-sample count files"},
      {"inputs.counts_rounded", "counts rounded to whole numbers"},
      {"settings.engine", "engine"},
      {"settings.fdr", "FDR level"},
      {"settings.n_sim", "genes per synthetic table"},
      {"settings.min_mean_count", "minimum mean count per sample"},
      {"settings.burnin", "burn-in sweeps"},
      {"settings.keep", "kept sweeps"},
      {"settings.calibration_burnin", "calibration burn-in sweeps"},
      {"settings.calibration_keep", "calibration kept sweeps"},
      {"settings.priors.beta_shape", "prior on the rates' scale \u03b2: shape"},
      {"settings.priors.beta_scale", "prior on the rates' scale \u03b2: scale"},
      {"settings.priors.theta_shape", "prior on \u03b8: shape"},
      {"settings.priors.theta_scale", "prior on \u03b8: scale"},
      {"settings.start_score", "search's starting score"},
      {"settings.threads", "threads"},
      {"settings.calibration", "calibration"},
      {"settings.calibration_tables", "synthetic null tables"},
      {"settings.dispersion", "dispersion model"},
      {"settings.unit_sampler", "per-gene sampler"},
      {"settings.chains", "chains"},
      {"seeds.seed", "seed"},
      {"seeds.gibbsone", "seed of the two-group stage"},
      {"seeds.gibbstwo", "seed of the pooled stage"},
      {"seeds.discotune", "seed of the calibration"},
      {"calibration.cut", "genes declared (the cut)"},
      {"calibration.fdr_level_raised", "raised FDR level"},
      {"calibration.last_estimate", "last estimated FDP"},
      {"calibration.last_block", "last block"},
      {"calibration.simulations", "simulations"},
      {"calibration.method", "method"},
      {"calibration.estimate", "estimated FDP at the cut"},
      {"calibration.null_units", "synthetic genes without a change"},
      {"calibration.flagged_units", "synthetic genes with a change"},
      {"calibration.effect_prior.share", "share of changed genes (fitted)"},
      {"calibration.effect_prior.sd_log2", "sd of the changes, log2 (fitted)"},
      {"calibration.tail.threshold", "null tail: threshold"},
      {"calibration.tail.exceedances", "null tail: evidences above it"},
      {"calibration.tail.model", "null tail: model"},
      {"calibration.tail.shape", "null tail: shape"},
      {"calibration.tail.scale", "null tail: scale"},
      {"calibration.cut_spread.per_table", "the cut from each synthetic table"},
      {"calibration.cut_spread.min", "smallest of those cuts"},
      {"calibration.cut_spread.max", "largest of those cuts"},
      {"calibration.cut_spread.sd", "sd of those cuts"},
      {"truth.file", "truth table"},
      {"truth.changed", "changed genes"},
      {"truth.declared", "declared genes"},
      {"truth.false_discoveries", "false discoveries"},
      {"truth.realised_fdp", "realised FDP"},
      {"truth.true_positive_rate", "true positive rate"},
  };
  return labels;
}

// A key the table above does not know (from a newer summary) in words all the same.
std::string key_label(const std::string& path) {
  const auto it = key_labels().find(path);
  if (it != key_labels().end()) return it->second;
  // Drops the section and spells out the rest: "settings.new_key.part" becomes "new key part". A
  // path without a dot is kept whole, since npos + 1 wraps to 0.
  std::string words = path.substr(path.find('.') + 1);
  std::replace(words.begin(), words.end(), '.', ' ');
  std::replace(words.begin(), words.end(), '_', ' ');
  return words;
}

// The rows "label: value" of one of the summary's objects (its JSON form), nested objects
// flattened, depth first in the order of the keys; a key with no value (null) or an empty list
// does not apply to the run and is left out, as are the keys in `skip` (dotted paths).
std::string fact_rows(const json& whole, const char* name, const std::vector<std::string>& skip) {
  const auto object = whole.find(name);
  // A section that is absent or is not an object gives no rows, and facts then leaves out its box.
  if (object == whole.end() || !object->is_object()) return "";
  std::string rows;
  // A stack of nodes still to be written. The pointers lead into `whole`, which is not changed
  // while the loop runs.
  std::vector<std::pair<std::string, const json*>> pending{{name, &*object}};
  while (!pending.empty()) {
    // Copied, not referenced, because pop_back destroys the entry on the next line.
    const auto [path, node] = pending.back();
    pending.pop_back();
    // Tested before the node is opened, so skipping the path of an object drops all that is below
    // it.
    if (std::find(skip.begin(), skip.end(), path) != skip.end()) continue;
    if (node->is_null() || (node->is_array() && node->empty())) continue;
    if (path == "inputs.counts_rounded" && *node == 0) continue;  // said only when some were
    if (!node->is_object()) {
      rows +=
          "<tr><th>" + html(key_label(path)) + "</th>" + cell(json_value_text(*node)) + "</tr>\n";
      continue;
    }
    std::vector<std::pair<std::string, const json*>> children;
    for (const auto& [key, value] : node->items()) children.emplace_back(path + "." + key, &value);
    // Pushed in reverse so that the first key is on top of the stack. For {a: {b, c}, d} the loop
    // pops a, pushes c and b, and so writes a.b, a.c and then d.
    pending.insert(pending.end(), children.rbegin(), children.rend());
  }
  return rows;
}

std::string facts(const std::string& title, const std::string& rows, const char* id = nullptr) {
  // No rows means no box, so a section that does not apply to the run leaves no empty heading.
  if (rows.empty()) return "";
  return std::string("<div class=\"facts\"") + (id ? std::string(" id=\"") + id + "\"" : "") +
         "><h3>" + html(title) + "</h3>\n<table>\n" + rows + "</table></div>\n";
}

std::string fact_table(const std::string& title, const json& whole, const char* name,
                       const std::vector<std::string>& skip = {}) {
  return facts(title, fact_rows(whole, name, skip));
}

std::string fact_row(const std::string& label, const std::string& value) {
  // The label is escaped, the value is not: dispersion_facts passes a formula written with
  // entities.
  return "<tr><th>" + html(label) + "</th>" + cell(value) + "</tr>\n";
}

// The dispersions as NB dispersions (1/phi, the variance mu + dispersion mu^2): under the
// per-unit model the trend and its spread (its groups' values are one number, phi at the mean
// abundance), under the common one each group's and the pooled model's.
std::string dispersion_facts(const Run& run) {
  const summary::Dispersion& d = run.summary.dispersion;
  std::string rows;
  const auto value = [](double v) { return svg::short_number(v, 4); };
  // Decides by the presence of a trend, the same test html_report uses to leave out the common
  // model's priors.
  if (d.trend) {
    rows += fact_row("NB dispersion at the mean abundance", value(d.nb_dispersion_group1));
    rows += fact_row("trend", "ln(NB dispersion) = &minus;&alpha; &minus; &gamma; ln m");
    rows += fact_row("trend intercept \u03b1", value(d.trend->alpha));
    rows += fact_row("trend slope \u03b3", value(d.trend->gamma));
    rows += fact_row("spread of ln dispersion across genes \u03c4", value(d.trend->tau));
    if (const auto tau = known(d.trend->tau)) {
      // On the log scale 95 % of a normal prior lies within 1.96 tau of its centre, which is a
      // factor on the plain scale: tau = 0.5 gives exp(0.98), about 2.66 times up or down.
      rows += fact_row("genes' prior middle 95 %: &times;/&divide;", value(std::exp(1.96 * *tau)));
    }
  } else {
    for (int g = 0; g < 2; ++g) {
      const double nb = g == 0 ? d.nb_dispersion_group1 : d.nb_dispersion_group2;
      // Leaves out a value of 0 or NaN, for which there is nothing to show.
      if (nb > 0.0) rows += fact_row("NB dispersion, " + run.labels[g], value(nb));
    }
  }
  if (d.nb_dispersion_pooled > 0.0) {
    rows += fact_row("NB dispersion, pooled model (the null)", value(d.nb_dispersion_pooled));
  }
  return facts("Dispersion", rows);
}

std::string warnings_table(const Run& run) {
  // A copy, so that the diagnostics' own warnings can be added after the run's. alert counts the
  // same two lists, and its link leads to the id given below.
  std::vector<std::string> warnings = run.summary.warnings;
  if (run.summary.diagnostics) {
    const std::vector<std::string>& older = run.summary.diagnostics->warnings;
    warnings.insert(warnings.end(), older.begin(), older.end());
  }
  std::string out = "<div class=\"facts\" id=\"warnings\"><h3>Warnings</h3>\n";
  if (warnings.empty()) return out + "<p>None.</p></div>\n";
  out += "<ul class=\"warnings\">\n";
  for (const std::string& w : warnings) out += "<li>" + html(w) + "</li>\n";
  return out + "</ul></div>\n";
}

std::string checked_cell(std::optional<double> value, bool bad, int digits) {
  // A missing value is shown as NA in the muted style whatever `bad` says.
  if (!value) return cell("NA", "num na");
  return cell(svg::short_number(*value, digits), bad ? "num bad" : "num");
}

std::string diagnostics_tables(const Run& run) {
  if (!run.summary.diagnostics) {
    return "<div class=\"facts wide\" id=\"diagnostics\"><h3>Convergence diagnostics</h3>\n"
           "<p class=\"na\">Not available: the summary holds no diagnostics (the exact engine, or "
           "a run from before they were written).</p></div>\n";
  }
  const summary::Diagnostics& d = *run.summary.diagnostics;
  // The limits named in the text below and those used for the marks come from this one place.
  const Thresholds t = thresholds_of(d);
  std::string out =
      "<div class=\"facts wide\" id=\"diagnostics\"><h3>Convergence diagnostics</h3>\n";
  out += "<p>" + std::to_string(d.chains) + " chains of " + std::to_string(d.draws_per_chain) +
         " kept sweeps after " + std::to_string(d.burnin) +
         " burn-in sweeps. Marked in red only what raised a warning: a parameter's R-hat above " +
         svg::short_number(t.rhat) + " or its smaller ESS below " + svg::short_number(t.ess) +
         "; a per-gene quantity with more than " +
         svg::short_number(100.0 * convergence::kUnitsAboveRhat) + " % of the genes above R-hat " +
         svg::short_number(t.rhat) + ".</p>\n";
  out +=
      "<table class=\"diagnostics\">\n<tr><th>parameter</th><th>mean</th><th>sd</th>"
      "<th>R-hat</th><th>bulk R-hat</th><th>folded R-hat</th><th>bulk ESS</th>"
      "<th>tail ESS</th></tr>\n";
  // Marked as the run's warnings are raised: R-hat, and the smaller ESS (either when neither
  // could be computed); bulk and folded R-hat are shown, not judged.
  for (const summary::Parameter& p : d.parameters) {
    const bool low_ess = convergence::ess_too_low(p.bulk_ess, p.tail_ess, t.ess);
    // Marks the value that is to blame rather than both: with a limit of 400, a bulk ESS of 900
    // and a tail ESS of 300, the tail cell is marked and the bulk cell is not.
    const auto ess_bad = [&](double value, double other) {
      return low_ess && (std::isnan(value) ? std::isnan(other) : value < t.ess);
    };
    out += "<tr><th>" + html(parameter_label(p.name)) + "</th>" +
           checked_cell(known(p.mean), false, 4) + checked_cell(known(p.sd), false, 3) +
           checked_cell(known(p.rhat), convergence::rhat_too_high(p.rhat, t.rhat), 4) +
           checked_cell(known(p.bulk_rhat), false, 4) +
           checked_cell(known(p.folded_rhat), false, 4) +
           checked_cell(known(p.bulk_ess), ess_bad(p.bulk_ess, p.tail_ess), 4) +
           checked_cell(known(p.tail_ess), ess_bad(p.tail_ess, p.bulk_ess), 4) + "</tr>\n";
  }
  out += "</table>\n";
  const std::map<std::string, summary::UnitQuantity>& units = d.units;
  if (!units.empty()) {
    out +=
        "<table class=\"diagnostics\">\n<tr><th>per gene</th><th>largest R-hat</th>"
        "<th>genes above</th><th>share above</th><th>smallest bulk ESS</th>"
        "<th>smallest tail ESS</th><th>worst gene</th></tr>\n";
    // Here the verdict is on a quantity over all fitted genes, so its three R-hat cells are marked
    // together or not at all.
    for (const auto& [name, u] : units) {
      // The per-unit warning counts the units above the R-hat limit, not their ESS.
      const bool disagree =
          convergence::units_disagree(u.units_above_rhat, run.summary.units.fitted);
      out += "<tr><th>" + html(parameter_label(name)) + "</th>" +
             checked_cell(known(u.max_rhat), disagree, 4) +
             cell(std::to_string(u.units_above_rhat), disagree ? "num bad" : "num") +
             checked_cell(known(u.share_above_rhat), disagree, 3) +
             checked_cell(known(u.min_bulk_ess), false, 4) +
             checked_cell(known(u.min_tail_ess), false, 4) +
             cell(html(u.worst_unit.value_or("NA")), "id") + "</tr>\n";
    }
    out += "</table>\n";
  }
  return out + "</div>\n";
}

// --- the page --------------------------------------------------------------------------------

const char* const kStyle = R"(
*{box-sizing:border-box}
body{margin:0;font:14px/1.45 system-ui,-apple-system,"Segoe UI",Roboto,Helvetica,Arial,sans-serif;color:#1d2329;background:#f4f5f7}
header{background:#1f3b57;color:#fff;padding:18px 28px 14px}
header h1{margin:0 0 6px;font-size:21px;font-weight:600;word-break:break-all}
header p{margin:2px 0;color:#dbe4ee}
nav{margin-top:10px}
nav a{color:#fff;margin-right:16px;text-decoration:none;border-bottom:1px solid #7f9bb8}
main{max-width:1220px;margin:0 auto;padding:8px 20px 28px}
h2{font-size:17px;margin:22px 0 10px;color:#1f3b57}
h3{font-size:14px;margin:4px 0 8px}
.alert{background:#fff4e5;border:1px solid #f0b35b;border-radius:6px;padding:8px 12px;margin:14px 0 0}
.grid{display:grid;grid-template-columns:repeat(auto-fill,minmax(min(100%,576px),1fr));gap:14px}
figure{margin:0;background:#fff;border:1px solid #d9dde2;border-radius:6px;padding:6px 6px 4px}
.wide{grid-column:1/-1}
figure.missing{padding:12px}
figcaption{font-size:12.5px;color:#4a535c;margin:2px 6px 4px}
svg{display:block;max-width:100%;height:auto;font:11px system-ui,-apple-system,"Segoe UI",Roboto,Helvetica,Arial,sans-serif}
svg .grid line{stroke:#edf0f2}
svg .frame{fill:none;stroke:#9aa3ab}
svg .ticks line{stroke:#9aa3ab}
svg .ticks text{fill:#4a535c}
svg .label{font-size:12px;fill:#1d2329}
svg .title{font-size:13px;font-weight:600;fill:#1d2329}
svg .key{fill:#333}
svg .key-ground{fill:#fff;fill-opacity:.85;stroke:#d9dde2}
svg .note{fill:#5b2a86;font-size:11px;paint-order:stroke;stroke:#fff;stroke-width:3px}
svg .subtle{font-weight:400;fill:#4a535c;font-size:11px}
svg .flagged{fill:#b2182b;font-size:11px;font-weight:600}
.dots-other{stroke:#6f7f8f;stroke-width:3;stroke-linecap:round;stroke-opacity:.5}
.dots-declared{stroke:#d7301f;stroke-width:4;stroke-linecap:round;stroke-opacity:.9}
.dots-curve{stroke:#1f6fb2;stroke-width:4;stroke-linecap:round}
.dots-coarse{stroke:#1f6fb2;stroke-width:6;stroke-linecap:round}
.dots-fine{stroke:#e08214;stroke-width:5;stroke-linecap:round}
.bin-other{fill:#4c5b6b}
.bin-declared{fill:#d7301f}
.s1{fill-opacity:.12}.s2{fill-opacity:.24}.s3{fill-opacity:.38}.s4{fill-opacity:.54}.s5{fill-opacity:.72}.s6{fill-opacity:.92}
.zero{stroke:#444;stroke-width:1}
.level{stroke:#5b2a86;stroke-width:1.2;stroke-dasharray:6 3}
.level-raised{stroke:#5b2a86;stroke-width:1;stroke-dasharray:2 3}
.cutline{stroke:#1f3b57;stroke-width:1.2;stroke-dasharray:3 3}
.line-declared{stroke:#d7301f;stroke-width:2}
.line-other{stroke:#6f7f8f;stroke-width:1.6}
.curve{stroke:#1f6fb2;stroke-width:1.8}
.bound{stroke:#1f6fb2;stroke-width:1.2;stroke-dasharray:5 3}
.trend{stroke:#d7301f;stroke-width:2}
.trend-band{stroke:#d7301f;stroke-width:1.2;stroke-dasharray:5 3}
.flat{stroke-width:2}.f1{stroke:#1f6fb2}.f2{stroke:#e08214}.f3{stroke:#6f7f8f;stroke-dasharray:5 3}
.burnin{fill:#1d2329;fill-opacity:.07}
.chain{stroke-width:1.1;stroke-opacity:.85}
.c1{stroke:#0072b2}.c2{stroke:#e69f00}.c3{stroke:#009e73}.c4{stroke:#cc79a7}.c5{stroke:#56b4e9}.c6{stroke:#d55e00}.c7{stroke:#999933}.c8{stroke:#000}
.bars{fill:#1f6fb2;fill-opacity:.75}
.dots-g1{stroke:#1f6fb2;stroke-width:8;stroke-linecap:round;stroke-opacity:.85}
.dots-g2{stroke:#e08214;stroke-width:8;stroke-linecap:round;stroke-opacity:.85}
.bar-g1{fill:#1f6fb2;fill-opacity:.8}.bar-g2{fill:#e08214;fill-opacity:.8}
svg .note-dark{fill:#1d2329;font-size:10.5px;paint-order:stroke;stroke:#fff;stroke-width:3px}
svg .cell-dark{fill:#fff;font-size:10px}svg .cell-light{fill:#1d2329;font-size:10px}
.columns{columns:2 560px;column-gap:14px}
.columns>.facts{break-inside:avoid;margin-bottom:14px}
#overview{margin:14px 0 0}
#overview ul{margin:4px 0;padding-left:20px}
table{border-collapse:collapse;background:#fff;font-size:13px}
th,td{padding:3px 9px;border-bottom:1px solid #edf0f2;text-align:left;vertical-align:top}
thead th{border-bottom:2px solid #c9ced4}
td.num{text-align:right;font-variant-numeric:tabular-nums;white-space:nowrap}
td.id{font-family:ui-monospace,Menlo,Consolas,monospace;word-break:break-all}
tr.declared td:first-child{box-shadow:inset 3px 0 #d7301f}
#top-units{width:100%}
.facts{background:#fff;border:1px solid #d9dde2;border-radius:6px;padding:8px 10px;overflow-x:auto}
.facts table th{font-weight:500;color:#4a535c}
.facts table.diagnostics{margin-bottom:10px;font-size:12px}
.facts table.diagnostics th,.facts table.diagnostics td{padding:3px 5px}
.facts table.diagnostics th{color:#1d2329}
.facts table.diagnostics td.id{word-break:normal}
.facts td{word-break:break-word}
.columns .facts table th{width:48%}
.bad{background:#fde0dc;color:#8a1c12;font-weight:600}
.facts>p{font-size:13px}
.na{color:#6b747d;font-style:italic}
ul.warnings{margin:0;padding-left:18px;color:#8a4b00}
footer{max-width:1220px;margin:0 auto;padding:0 20px 24px;color:#6b747d;font-size:12px}
)";

std::string page_header(const Run& run) {
  const Summary& s = run.summary;
  // The file name is escaped where it is used, in the heading below.
  const std::string counts = s.inputs.counts.empty() ? "(counts file not named)" : s.inputs.counts;
  std::string out = "<header>\n<h1>discotune report: " + html(counts) + "</h1>\n";
  std::string groups;
  for (int g = 0; g < 2; ++g) {
    const auto& samples = (g == 0 ? s.groups.group1 : s.groups.group2).samples;
    groups += (g == 0 ? "" : " vs ") + std::string("<b>") + html(run.labels[g]) + "</b> (" +
              std::to_string(samples.size()) + " samples)";
  }
  // Further groups are listed with their sizes but take no part in the log2 ratio, which is
  // between the first two.
  for (const summary::Group& other : s.groups.others) {
    groups += ", with <b>" + html(other.label) + "</b> (" + std::to_string(other.samples.size()) +
              " samples, a rate of its own)";
  }
  out += "<p>" + groups + "; log2 ratios are " + html(run.labels[1]) + " / " + html(run.labels[0]) +
         "</p>\n";
  if (s.design) {
    std::string nuisance;
    for (const std::string& name : s.nuisance_columns) {
      nuisance += (nuisance.empty() ? "" : ", ") + html(name);
    }
    out += "<p>design <code>" + html(*s.design) + "</code>, the groups being levels of " +
           html(s.contrast.column) +
           "; nuisance columns: " + (nuisance.empty() ? std::string("none") : nuisance) + "</p>\n";
  }
  const summary::Settings& settings = s.settings;
  // Built as plain text and escaped once as a whole when it is added to the page.
  std::string method = (settings.engine.empty() ? "?" : settings.engine) + " engine";
  if (settings.dispersion) method += ", " + *settings.dispersion + " dispersion";
  if (!settings.calibration.empty()) method += ", " + settings.calibration + " calibration";
  out += "<p>" + html(method);
  if (run.fdr) out += " at FDR " + svg::short_number(*run.fdr);
  out += ": <b>" + std::to_string(run.cut) + "</b> of " + std::to_string(run.fitted.size()) +
         " genes tested declared";
  out += " (" + std::to_string(s.inputs.units_in_table) + " genes in the table)";
  // The range shows how much the cut varies from table to table. When the smallest and the largest
  // are equal, one number is written.
  if (const auto& spread = s.calibration.cut_spread; spread && !spread->per_table.empty()) {
    out += "; the cut from each synthetic table alone: " + std::to_string(spread->min);
    if (spread->max != spread->min) out += " to " + std::to_string(spread->max);
  }
  out += "</p>\n<p>discotune " + html(s.version.empty() ? "?" : s.version);
  out += " &middot; seed " + std::to_string(s.seeds.seed);
  if (settings.chains) out += " &middot; " + std::to_string(*settings.chains) + " chains";
  // These links lead to ids set in overview and html_report; rename them together.
  out +=
      "</p>\n<nav><a href=\"#overview\">Summary</a><a href=\"#samples-section\">Samples</a>"
      "<a href=\"#results\">Results</a><a href=\"#top\">Top genes</a>"
      "<a href=\"#dispersion-section\">Dispersion and chains</a><a href=\"#run\">Settings "
      "and seeds</a></nav>\n</header>\n";
  return out;
}

std::string plural(std::int64_t n, const char* one, const char* many) {
  // Only 1 takes the singular, so 0 reads "0 genes".
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// What was tested and what was set aside, what was declared, and where the results are.
std::string overview(const Run& run) {
  const Summary& s = run.summary;
  std::string out = "<div class=\"facts wide\" id=\"overview\"><h3>Summary</h3>\n<ul>\n";
  out += "<li><b>" + plural(s.units.fitted, "gene", "genes") + " tested</b> of " +
         std::to_string(s.inputs.units_in_table) +
         " in the table; set aside: " + plural(s.units.all_zero, "gene", "genes") +
         " with every count zero and " + plural(s.units.low_count, "gene", "genes") +
         " with a mean count below " + svg::short_number(s.settings.min_mean_count) + " per sample";
  if (!s.inputs.summary_rows_set_aside.empty()) {
    // The first such row is quoted as an example, so the list must not be empty, which the test
    // above ensures.
    out += "; " +
           plural(static_cast<std::int64_t>(s.inputs.summary_rows_set_aside.size()), "summary row",
                  "summary rows") +
           " (such as " + html(s.inputs.summary_rows_set_aside.front()) + ") not counted as genes";
  }
  out += ".</li>\n";
  if (!s.inputs.unused_samples.empty()) {
    std::string names;
    for (const std::string& n : s.inputs.unused_samples)
      names += (names.empty() ? "" : ", ") + html(n);
    out += "<li>Samples in neither group, not analysed: " + names + ".</li>\n";
  }
  out += "<li><b>" + plural(run.cut, "gene", "genes") + " declared</b>";
  if (run.fdr) out += " at FDR " + svg::short_number(*run.fdr);
  // A missing estimate is turned into NaN, so that one test covers both a missing value and a NaN.
  if (const auto e = known(s.calibration.estimate.value_or(std::nan("")))) {
    out += ", estimated false discovery proportion " + svg::short_number(*e, 3);
  }
  if (s.truth) {
    out += "; against the truth: " +
           plural(s.truth->false_discoveries, "false discovery", "false discoveries") +
           ", realised FDP " + svg::short_number(s.truth->realised_fdp, 3);
  }
  out += ".</li>\n";
  // Only the file name is kept, which makes the link relative: it works as long as the page lies
  // in the same folder as the results.
  const std::string results =
      s.outputs.results.empty() ? "" : fs::path(s.outputs.results).filename().string();
  if (!results.empty()) {
    out += "<li>Every gene's results: <a href=\"" + html(results) + "\">" + html(results) +
           "</a> (beside this page).</li>\n";
  }
  return out + "</ul></div>\n";
}

std::string alert(const Run& run) {
  // Adds up the same two lists that warnings_table prints, so that the number matches the entries
  // the link leads to.
  const std::size_t n = run.summary.warnings.size() +
                        (run.summary.diagnostics ? run.summary.diagnostics->warnings.size() : 0);
  if (n == 0) return "";
  return "<p class=\"alert\">The run gave " + std::to_string(n) + " warning" + (n == 1 ? "" : "s") +
         ": see <a href=\"#warnings\">Warnings</a>.</p>\n";
}

// The samples' figures from the counts, or why there are none.
void read_samples(Run& run, const CountMatrix* counts) {
  // On return either run.samples is set or samples_missing says why not, and the sample figures
  // rely on that.
  if (counts == nullptr) {
    run.samples_missing =
        "Not available: the counts were not at hand when this page was built (discotune "
        "report reads them from the count table the summary names, inputs.counts).";
    return;
  }
  std::vector<std::string> ids;
  ids.reserve(run.fitted.size());
  // Only fitted units are offered to the QC, so genes that were set aside do not affect the MDS or
  // the correlations.
  for (const Unit* u : run.fitted) ids.push_back(u->id);
  const Summary& s = run.summary;
  const std::vector<std::string> samples[2] = {s.groups.group1.samples, s.groups.group2.samples};
  const std::vector<double> scale(s.scale_factors.values.begin(), s.scale_factors.values.end());
  try {
    run.samples = sample_qc::sample_qc(*counts, samples, scale, sample_qc::rows_of(*counts, ids));
  } catch (const Failure& f) {
    run.samples_missing = std::string("Not available: the count table ") + f.what();
  }
}

}  // namespace

// For a caller with only the text of a summary: parses it and goes on as below. The file name is
// made printable because it can appear in the parser's messages.
std::string html_report(const ReportSources& sources) {
  return html_report(summary_from_text(sources.summary_json, printable_text(sources.summary_name)),
                     sources);
}

std::string html_report(const Summary& summary, const ReportSources& sources) {
  // Kept in this scope until the page is returned, since the Run points into it.
  const UnitTable table = report_inputs::read_units(sources.results_tsv, sources.results_name);
  std::optional<DrawTable> draws;
  if (sources.draws_tsv) draws = report_inputs::read_draws(*sources.draws_tsv, sources.draws_name);
  // read_samples needs the ranked units that read_run collects, and both come before the first
  // plot.
  Run run = read_run(summary, table);
  read_samples(run, sources.counts);
  const CountMatrix* counts = sources.counts;
  // The fact tables walk the JSON form, so a key added to the summary appears on the page without
  // a change here.
  const json whole = summary_to_json(summary);

  std::string page =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<title>discotune report: " +
      html(summary.inputs.counts.empty() ? "analysis" : summary.inputs.counts) +
      "</title>\n<style>" + kStyle + "</style>\n</head>\n<body>\n";
  page += page_header(run);
  page += "<main>\n" + alert(run) + overview(run);
  page += "<section id=\"samples-section\">\n<h2>Samples</h2>\n<div class=\"grid\">\n" +
          sample_plots(run) + "</div>\n</section>\n";
  page += "<section id=\"results\">\n<h2>Results</h2>\n<div class=\"grid\">\n";
  page += ma_plot(run) + volcano_plot(run) + p_value_histogram(run) + rank_plot(run);
  page += "</div>\n</section>\n";
  page += "<section id=\"top\">\n<h2>Top genes</h2>\n<div class=\"grid\">\n" +
          top_counts_plot(run, counts) + "</div>\n<h3>The top " +
          std::to_string(std::min(kTopUnits, run.fitted.size())) + " by rank</h3>\n" +
          top_units(run) + "</section>\n";
  page +=
      "<section id=\"dispersion-section\">\n<h2>Dispersion and chains</h2>\n<div "
      "class=\"grid\">\n";
  // Missing diagnostics or traces leave a placeholder in the grid, while draws that were not given
  // leave nothing.
  page += dispersion_plot(run) + fdp_plot(run) + diagnostics_tables(run) + trace_plot(run) +
          (draws ? draws_plot(run, *draws) : "");
  page += "</div>\n</section>\n";
  page += "<section id=\"run\">\n<h2>Settings and seeds</h2>\n<div class=\"columns\">\n";
  page += warnings_table(run);
  const bool per_unit = summary.dispersion.trend.has_value();
  std::vector<std::string> skip_settings;
  if (per_unit) {
    // The per-unit model gives each rate a prior of its own: these priors are the common model's.
    for (const char* key : {"beta_shape", "beta_scale", "theta_shape", "theta_scale"}) {
      skip_settings.push_back(std::string("settings.priors.") + key);
    }
  }
  // The curve and the path are drawn by fdp_plot, and the cuts of the single tables are
  // represented by their smallest, largest and sd, so these long lists stay out of the table.
  page +=
      fact_table("Inputs", whole, "inputs") +
      fact_table("Settings", whole, "settings", skip_settings) +
      fact_table("Seeds", whole, "seeds") + dispersion_facts(run) +
      fact_table("Calibration", whole, "calibration",
                 {"calibration.curve", "calibration.path", "calibration.cut_spread.per_table"}) +
      fact_table("Truth", whole, "truth");
  page += "</div>\n</section>\n</main>\n";
  page += "<footer>Built by discotune from the run's summary and results";
  page += draws ? ", and its draws" : "";
  page +=
      "; <code>discotune report --summary FILE</code> rebuilds it.</footer>\n</body>\n</html>\n";
  return page;
}

// The most the report reads of a run's files, far above what a run writes (a summary holds a
// few numbers per parameter and its thinned traces; a results table of ten million units is
// under 2 GiB), so that a file that is no run's output, or a stream that never ends, stops.
constexpr std::size_t kMaxSummaryBytes = std::size_t{256} << 20;
// The shift is made in std::size_t, as 4 << 30 does not fit an int. The value is 4 GiB and needs a
// 64-bit std::size_t.
constexpr std::size_t kMaxTableBytes = std::size_t{4} << 30;

namespace {

// The run's count table, when the summary names one that is still there and reads as it did.
void read_counts_back(RunOutputs& out) {
  const summary::Inputs& inputs = out.summary.inputs;
  // The counts only add figures, so a reason for not having them becomes a warning and the report
  // goes on.
  const auto without = [&out](const std::string& why) {
    out.warnings.push_back("the report is built without the samples' figures: " + why);
  };
  // A run made from per-sample count files has no single table to read back, and is treated like
  // one that names none.
  if (!inputs.count_files.empty() || inputs.counts.empty()) {
    without("the summary names no count table");
    return;
  }
  std::error_code ec;
  // With the error code this call reports a problem with the path as false instead of throwing.
  // The path is used as the summary gives it, so a relative one is looked up from the current
  // directory.
  if (!fs::is_regular_file(inputs.counts, ec)) {
    without("the count table " + printable_value(inputs.counts) + " is not there");
    return;
  }
  try {
    out.counts =
        std::make_shared<const CountMatrix>(read_count_matrix(inputs.counts, CountRounding::round));
    // A plain pointer into the matrix that out.counts owns. Moving the RunOutputs keeps it valid,
    // because the matrix itself stays where it is; out.counts must be kept for as long as the
    // sources are used.
    out.sources.counts = out.counts.get();
  } catch (const Failure& f) {
    without(f.what());
  }
}

}  // namespace

namespace {

// The summary of the contrast named, of those the file holds.
Summary chosen_summary(std::vector<Summary> summaries, const std::string& contrast,
                       const std::string& name) {
  // A file with a single contrast needs no name. When a name is given it still has to match, so a
  // wrong one is reported and not ignored.
  if (summaries.size() == 1 && contrast.empty()) return std::move(summaries.front());
  std::string held;
  for (std::size_t i = 0; i < summaries.size(); ++i) {
    const Summary& s = summaries[i];
    const std::string its = contrast_name(s.contrast.numerator, s.contrast.denominator);
    // The names met so far are collected for the message in case none matches; the summary is
    // moved out because the vector is this function's own.
    if (its == contrast) return std::move(summaries[i]);
    held += (held.empty() ? "" : ", ") + its;
  }
  // Reached when a name is needed but was not given, or when it matches nothing; the message lists
  // the contrasts the file holds.
  throw Failure(ExitStatus::usage,
                name + " holds " + std::to_string(summaries.size()) + " contrast(s) (" + held +
                    "): " +
                    (contrast.empty() ? "name one with --contrast"
                                      : printable_value(contrast) + " is none of them"));
}

}  // namespace

RunOutputs read_run_outputs(const std::string& summary_path, const std::string& contrast) {
  RunOutputs out;
  out.sources.summary_json = read_whole_file(summary_path, kMaxSummaryBytes);
  out.sources.summary_name = summary_path;
  const std::string name = printable_text(summary_path);
  // The summary text is kept whole and can hold several contrasts, so out.summary is the one that
  // was chosen. The report should be built from it and not by parsing the text again.
  out.summary = chosen_summary(summaries_from_text(out.sources.summary_json, name), contrast, name);
  const fs::path folder = fs::path(summary_path).parent_path();
  const std::string file = fs::path(summary_path).filename().string();
  const std::string suffix = ".summary.json";
  std::string results;
  if (!out.summary.outputs.results.empty()) {
    // Only the file name of the recorded path is used, in the folder of the summary. A run's
    // folder can thus be moved: a record of "/old/a.results.tsv" with the summary in "/new" is
    // read from "/new/a.results.tsv".
    results = (folder / fs::path(out.summary.outputs.results).filename()).string();
  } else if (file.size() > suffix.size() &&
             file.compare(file.size() - suffix.size(), suffix.size(), suffix) == 0) {
    // Without a recorded name it is derived from the summary's: "a.summary.json" gives
    // "a.results.tsv". The size test before it makes sure that something is left in front of the
    // suffix and that the subtraction does not wrap.
    results = (folder / (file.substr(0, file.size() - suffix.size()) + ".results.tsv")).string();
  } else {
    throw Failure(ExitStatus::bad_data,
                  located(name, 0, 0,
                          "names no results file (outputs.results) and its name does not end in "
                          ".summary.json: cannot tell where the results are"));
  }
  out.sources.results_tsv = read_whole_file(results, kMaxTableBytes);
  out.sources.results_name = results;
  // The draws feed one figure, so a file that is gone gives a warning, while the results are read
  // without such a test because the page cannot do without them.
  if (const auto& named = out.summary.outputs.draws) {
    const fs::path draws = folder / fs::path(*named).filename();
    std::error_code ec;
    if (fs::exists(draws, ec)) {
      out.sources.draws_tsv = read_whole_file(draws.string(), kMaxTableBytes);
      out.sources.draws_name = draws.string();
    } else {
      out.warnings.push_back("the draws file " + printable_value(draws.string()) +
                             " that the summary names is missing: the report is built without it");
    }
  }
  // Uses out.summary and adds to out.warnings and out.sources, so it runs once the summary has
  // been chosen.
  read_counts_back(out);
  return out;
}

std::string default_report_path(const std::string& summary_path, const std::string& contrast) {
  const fs::path path(summary_path);
  std::string file = path.filename().string();
  // The longer suffix is tried first; otherwise ".json" would match "a.summary.json" and leave
  // "a.summary" in the name.
  for (const std::string suffix : {".summary.json", ".json"}) {
    // The name must be longer than the suffix, so a file called just ".json" keeps its name. A
    // file with neither suffix keeps its whole name too: "a.txt" gives "a.txt.report.html".
    if (file.size() > suffix.size() &&
        file.compare(file.size() - suffix.size(), suffix.size(), suffix) == 0) {
      file.resize(file.size() - suffix.size());
      break;
    }
  }
  // The contrast goes into the name so that reports of several contrasts from one summary do not
  // overwrite each other: "run/a.summary.json" with contrast "x" gives "run/a.x.report.html".
  if (!contrast.empty()) file += "." + contrast;
  return (path.parent_path() / (file + ".report.html")).string();
}

}  // namespace discotune::cli
