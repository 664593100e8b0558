// The calibration driver (see calibration.hpp): checks the layout, makes every work array of
// the call before it writes any output, raises the level, ranks, sets the search up and runs
// the coarse search and then, unless that ended the search, the fine walk. Every simulation
// reuses the arrays made on entry. With no units there is no cut to evaluate: nothing is
// simulated and the search ends after its set-up.
#include "calibration/calibration.hpp"

#include "calibration/ranking.hpp"
#include "calibration/search.hpp"
#include "calibration/synthetic_data.hpp"
#include "chains/layout.hpp"

namespace discotune::calibration {

Calibrated calibrate(randgen::Generator& gen, const dispersion::DispersionState& disp,
                     const CalibrationData& data, double fdr_level, std::int32_t start_block,
                     const Observer* observer) {
  Calibrated out{Fault::none, {fdr_level, start_block, 0, 0.0}};
  if (!chains::valid_layout(data.n_groups, data.reps, data.n_cols, false)) {
    out.fault = Fault::layout_rejected;
    return out;
  }
  CalibrationState& state = out.state;
  const std::int32_t n = data.n_units > 0 ? data.n_units : 0;
  Ranking ranking(n);  // every work array, before any output
  SyntheticData synthetic(data, ranking);

  const Levels levels = raise_level(state.fdr_level);
  ranking.rank(data.scores, data.group_rates, data.null_rates);
  set_up_search(ranking, data, state);
  if (n == 0) return out;

  auto simulate = [&](const Candidate& c) { return synthetic.evaluate(gen, disp, c.cut); };
  Search search(simulate, ranking, state, levels, observer);
  if (!search.coarse_search()) search.fine_walk();
  return out;
}

}  // namespace discotune::calibration
