// The state of a dispersion update: six blocks, the prior (shape a and dispersion mean theta),
// the sums K, L, M, the cell count N, the current x = ln(phi), the mode of x and the proposal
// variance. A DispersionState refers to one set of them; every routine of this folder reads and
// writes the blocks through it. The blocks are the core's own types: a library's shim binds them
// to its exported `parphi_`, `vtconst1_`, `tmdsizev_`, `tphi_`, `optvphi_` and `varvphi_`, in
// that order, and checks there that each pair has the same layout, member by member.
#pragma once

namespace discotune::dispersion {

struct PriorBlock {
  double prior_shape;      // a, the shape of the gamma prior of phi
  double dispersion_mean;  // theta, the scale of that prior
};
struct SumsBlock {
  double scaled_mean_sum;      // K
  double log_mean_sum;         // L
  double log_expectation_sum;  // M
};
struct CellsBlock {
  double cell_count;  // N
};
struct CurrentBlock {
  double log_phi;  // the current x = ln phi
};
struct ModeBlock {
  double log_phi_mode;  // the posterior mode of x
};
struct VarianceBlock {
  double log_phi_var;  // the variance of the normal proposal for x
};

struct DispersionState {
  PriorBlock* prior;
  SumsBlock* sums;
  CellsBlock* cells;
  CurrentBlock* current;
  ModeBlock* mode;
  VarianceBlock* variance;
};

// A set of blocks owned by the object, all zero at the start, as in a freshly loaded library.
// Copies are deep.
class StandaloneDispersion {
 public:
  StandaloneDispersion() { bind(); }
  StandaloneDispersion(const StandaloneDispersion& other) : blocks_(other.blocks_) { bind(); }
  StandaloneDispersion& operator=(const StandaloneDispersion& other) {
    blocks_ = other.blocks_;
    bind();
    return *this;
  }
  DispersionState& get() { return state_; }
  operator DispersionState&() { return state_; }  // NOLINT(google-explicit-constructor)

 private:
  struct Blocks {
    PriorBlock prior{};
    SumsBlock sums{};
    CellsBlock cells{};
    CurrentBlock current{};
    ModeBlock mode{};
    VarianceBlock variance{};
  };
  void bind() {
    state_ = {&blocks_.prior,   &blocks_.sums, &blocks_.cells,
              &blocks_.current, &blocks_.mode, &blocks_.variance};
  }
  Blocks blocks_;
  DispersionState state_{};
};

}  // namespace discotune::dispersion
