// The samples' figures' numbers: the eigen decomposition behind the MDS, and what the MDS and
// the correlations show of a table with a group effect.
#include "report/sample_qc.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace discotune::cli {
namespace {

TEST(SampleQc, EigenOfASymmetricMatrix) {
  // Blocks [[2, 1], [1, 2]] (eigenvalues 3 and 1) and [5].
  const sample_qc::Eigen e =
      sample_qc::symmetric_eigen({2.0, 1.0, 0.0, 1.0, 2.0, 0.0, 0.0, 0.0, 5.0}, 3, 2);
  ASSERT_EQ(e.values.size(), 2u);
  EXPECT_NEAR(e.values[0], 5.0, 1e-12);
  EXPECT_NEAR(e.values[1], 3.0, 1e-12);
  EXPECT_NEAR(e.vectors[0][2], 1.0, 1e-12);
  EXPECT_NEAR(e.vectors[1][0], std::sqrt(0.5), 1e-12);
  EXPECT_NEAR(e.vectors[1][1], std::sqrt(0.5), 1e-12);
}

// Six samples, a third of the units four times higher in the second group, the third sample of
// each group with twice the depth (and a scale factor to match).
CountMatrix grouped_matrix(std::size_t units) {
  CountMatrix m;
  m.path = "counts.tsv";
  m.samples = {"c1", "c2", "c3", "t1", "t2", "t3"};
  for (std::size_t j = 0; j < units; ++j)
    m.unit_ids.push_back(std::string("u").append(std::to_string(j + 1)));
  for (std::size_t c = 0; c < 6; ++c) {
    for (std::size_t j = 0; j < units; ++j) {
      const int base = 20 + static_cast<int>((j * 7 + c * 3) % 23);
      const int changed = c >= 3 && j % 3 == 0 ? 4 : 1;
      m.counts.push_back(base * changed * (c % 3 == 2 ? 2 : 1));
    }
  }
  return m;
}

TEST(SampleQc, MdsAndCorrelationsShowTheGroups) {
  const CountMatrix m = grouped_matrix(300);
  std::vector<std::size_t> rows(300);
  for (std::size_t j = 0; j < rows.size(); ++j) rows[j] = j;
  const std::vector<std::string> groups[2] = {{"c1", "c2", "c3"}, {"t1", "t2", "t3"}};
  const sample_qc::SampleQc qc =
      sample_qc::sample_qc(m, groups, {100.0, 100.0, 200.0, 100.0, 100.0, 200.0}, rows);
  ASSERT_EQ(qc.samples.size(), 6u);
  for (std::size_t i = 0; i < 6; ++i) {
    std::int64_t sum = 0;
    for (std::size_t j = 0; j < 300; ++j) sum += m.at(j, i);
    EXPECT_EQ(qc.samples[i].library_size, sum) << i;
  }
  // count x g / s, g the geometric mean of the scale factors.
  const double g = std::exp((4.0 * std::log(100.0) + 2.0 * std::log(200.0)) / 6.0);
  EXPECT_NEAR(sample_qc::normalised_counts(m, qc, 0)[2], m.at(0, 2) * g / 200.0, 1e-9);
  // The first axis is the group effect: one sign per group, and most of the variance.
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(qc.mds[0][i] > 0.0, qc.mds[0][5] > 0.0 ? i >= 3 : i < 3) << i;
  }
  EXPECT_GT(qc.explained[0], 0.5);
  EXPECT_EQ(qc.mds_units, 300u);
  // Correlations: 1 on the diagonal, symmetric, higher within a group than across.
  for (std::size_t a = 0; a < 6; ++a) {
    EXPECT_NEAR(qc.correlation[a * 6 + a], 1.0, 1e-12);
    for (std::size_t b = 0; b < 6; ++b) {
      EXPECT_DOUBLE_EQ(qc.correlation[a * 6 + b], qc.correlation[b * 6 + a]);
    }
  }
  EXPECT_GT(qc.correlation[0 * 6 + 1], qc.correlation[0 * 6 + 4]);
}

}  // namespace
}  // namespace discotune::cli
