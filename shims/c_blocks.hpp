// The exported C blocks and the core's structs bound to them. The core declares its state blocks
// as its own types and never sees the C header; a shim defines each exported block with the C
// header's type and hands the core a pointer to it, converted by `core_block` here and nowhere
// else. The conversion is sound because each core struct has its exported block's layout
// exactly, which the assertions beside each pair check: the same size and alignment, both
// standard-layout and trivially copyable, every member at the same offset with the same type.
#pragma once

#include <cstddef>
#include <type_traits>

#include "discotune/discotune.h"
#include "dispersion/state.hpp"
#include "randgen/generator.hpp"

namespace discotune::shims {

// The core struct an exported block type is bound to.
template <class Exported>
struct Bound;

// What the conversion needs of a pair as types: one size, one alignment, and layouts that are
// plain (standard-layout) and copied as bytes (trivially copyable) on both sides.
template <class Exported>
consteval bool same_shape() {
  using Core = typename Bound<Exported>::Core;
  if (sizeof(Core) != sizeof(Exported)) return false;
  if (alignof(Core) != alignof(Exported)) return false;
  if (!std::is_standard_layout_v<Core> || !std::is_standard_layout_v<Exported>) return false;
  return std::is_trivially_copyable_v<Core> && std::is_trivially_copyable_v<Exported>;
}

// The member at the same offset and of the same type in the exported block and its core struct.
#define DT_SAME_MEMBER(Exported, member)                                    \
  (offsetof(Exported, member) == offsetof(Bound<Exported>::Core, member) && \
   std::is_same_v<decltype(Exported::member), decltype(Bound<Exported>::Core::member)>)

// zbql0001_
template <>
struct Bound<discotune_generator_block> {
  using Core = randgen::GeneratorBlock;
};
static_assert(same_shape<discotune_generator_block>());
static_assert(DT_SAME_MEMBER(discotune_generator_block, history));
static_assert(DT_SAME_MEMBER(discotune_generator_block, modulus));
static_assert(DT_SAME_MEMBER(discotune_generator_block, carry));

// parphi_
template <>
struct Bound<discotune_parphi_block> {
  using Core = dispersion::PriorBlock;
};
static_assert(same_shape<discotune_parphi_block>());
static_assert(DT_SAME_MEMBER(discotune_parphi_block, prior_shape));
static_assert(DT_SAME_MEMBER(discotune_parphi_block, dispersion_mean));

// vtconst1_
template <>
struct Bound<discotune_vtconst1_block> {
  using Core = dispersion::SumsBlock;
};
static_assert(same_shape<discotune_vtconst1_block>());
static_assert(DT_SAME_MEMBER(discotune_vtconst1_block, scaled_mean_sum));
static_assert(DT_SAME_MEMBER(discotune_vtconst1_block, log_mean_sum));
static_assert(DT_SAME_MEMBER(discotune_vtconst1_block, log_expectation_sum));

// tmdsizev_
template <>
struct Bound<discotune_tmdsizev_block> {
  using Core = dispersion::CellsBlock;
};
static_assert(same_shape<discotune_tmdsizev_block>());
static_assert(DT_SAME_MEMBER(discotune_tmdsizev_block, cell_count));

// tphi_
template <>
struct Bound<discotune_tphi_block> {
  using Core = dispersion::CurrentBlock;
};
static_assert(same_shape<discotune_tphi_block>());
static_assert(DT_SAME_MEMBER(discotune_tphi_block, log_phi));

// optvphi_
template <>
struct Bound<discotune_optvphi_block> {
  using Core = dispersion::ModeBlock;
};
static_assert(same_shape<discotune_optvphi_block>());
static_assert(DT_SAME_MEMBER(discotune_optvphi_block, log_phi_mode));

// varvphi_
template <>
struct Bound<discotune_varvphi_block> {
  using Core = dispersion::VarianceBlock;
};
static_assert(same_shape<discotune_varvphi_block>());
static_assert(DT_SAME_MEMBER(discotune_varvphi_block, log_phi_var));

#undef DT_SAME_MEMBER

// The core's view of an exported block. Within a library the block is read and written only
// through this view; a host reaches it from outside, through the exported symbol.
template <class Exported>
typename Bound<Exported>::Core* core_block(Exported* block) noexcept {
  static_assert(same_shape<Exported>());
  return reinterpret_cast<typename Bound<Exported>::Core*>(block);
}

}  // namespace discotune::shims
