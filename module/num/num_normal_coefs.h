// The constants of the normal distribution's rational approximations
// (num_normal.cpp), coefficients lowest order first. The scalar routines and
// their lane forms both evaluate them with num_horner, so both apply the
// same operations in the same order and give the same bits.
#pragma once
#include <cstddef>

// c[0] + t (c[1] + t (c[2] + ...)), innermost first.
template <size_t N>
constexpr double num_horner(const double (&c)[N], double t) {
  double acc = c[N - 1];
  for (size_t i = N - 1; i-- > 0;) acc = c[i] + t * acc;
  return acc;
}

inline constexpr double kNormInvSqrt2 = 0.7071067811865476;
// erf(a) = a P(a^2) / Q(a^2) for |a| <= kErfSmallEnd; a^2 taken as 0 at or
// below kErfSmallTiny.
inline constexpr double kErfSmallEnd = 0.46875;
inline constexpr double kErfSmallTiny = 4.2e-16;
inline constexpr double kErfSmallP[] = {3209.3775891384694, 377.485237685302, 113.86415415105016, 3.1611237438705655,
                                        0.18577770618460315};
inline constexpr double kErfSmallQ[] = {2844.236833439171, 1282.6165260773723, 244.02463793444417, 23.601290952344122,
                                        1.0};
// erfc(b) = e^(-b^2) R(b) / S(b) for b up to kErfcMidEnd.
inline constexpr double kErfcMidEnd = 4.0;
inline constexpr double kErfcMidR[] = {1230.3393547979972, 2051.0783778260716, 1712.0476126340707,
                                       881.952221241769,   298.6351381974001,  66.11919063714163,
                                       8.883149794388377,  0.5641884969886701, 2.1531153547440383e-8};
inline constexpr double kErfcMidS[] = {1230.3393548037495, 3439.3676741437216, 4362.619090143247,
                                       3290.7992357334597, 1621.3895745666903, 537.1811018620099,
                                       117.6939508913125,  15.744926110709835, 1.0};
// Beyond: erfc(b) = (e^(-b^2) / b) (1/sqrt(pi) - u T(u) / W(u)), u = 1 / b^2.
inline constexpr double kErfcTailT[] = {0.0006587491615298378, 0.016083785148742275, 0.12578172611122926,
                                        0.36034489994980445,   0.30532663496123236,  0.016315387137302097};
inline constexpr double kErfcTailW[] = {0.0023352049762686918, 0.06051834131244132, 0.5279051029514285,
                                        1.8729528499234604,    2.568520192289822,   1.0};
inline constexpr double kInvSqrtPi = 0.5641895835477563;
// Beyond this |x| / sqrt(2) Phi is exactly 0 or 1.
inline constexpr double kNormCdfSaturates = 1003.7843389117924;

// The quantile: below kQuantileNewtonBelow a Newton iteration; else with
// q = min(p, 1 - p) and t = sqrt(-2 ln q) - kQuantileShift, t A(t) / B(t)
// for q above kQuantileMidLow, else t C(1/t) / D(1/t).
inline constexpr double kQuantileNewtonBelow = 1e-16;
inline constexpr double kQuantileShift = 1.1774100225154747;
inline constexpr double kQuantileMidLow = 0.01;
inline constexpr double kQuantileMidA[] = {1.4756646266356057,  3.827787912267809,    3.926527220876258,
                                           2.0524292014826053,  0.5906175347671243,   0.09433047102597236,
                                           0.007748014532123519, 0.00023850990628812184};
inline constexpr double kQuantileMidB[] = {1.0,                 2.757985744718407,    3.0193046324086072,
                                           1.6853868285749263,  0.5155497927835685,   0.08675117268832777,
                                           0.007472090148248392, 0.00023846672191006805};
inline constexpr double kQuantileTailC[] = {1.3896718225467155e-05, 0.0009933095513250212, 0.021322238814693088,
                                            0.1971184884114817,     0.9208235553699621,    2.302486886454419,
                                            2.9349133839409465,     1.4756630668977935,    2.2366406817573622e-07};
inline constexpr double kQuantileTailD[] = {1.389640654034189e-05, 0.000977052221781334, 0.020255719894916695,
                                            0.1775558927085442,    0.7785719242838022,   1.8195065884540687,
                                            2.152916059924272,     1.0};
