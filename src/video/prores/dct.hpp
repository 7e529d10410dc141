#pragma once
// The ProRes inverse transform: the orthonormal 8x8 IDCT in single precision with a fixed
// order of operations, so that every build gives the same bits.

namespace zadoziv::prores::dct {

// Transforms one block in place. On input element 8v + u holds the coefficient of
// vertical frequency v and horizontal frequency u; on output element 8r + c holds row r,
// column c. Rows are transformed first, then columns.
void idct8x8(float* block);

}  // namespace zadoziv::prores::dct
