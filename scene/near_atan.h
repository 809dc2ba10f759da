#pragma once

#include <emmintrin.h>

// The arc tangent of two non-negative finite values at once, within a relative 1e-14 of the
// true one (kNearAtanError, with room to spare: the pass relies on it only where a pixel is
// certain to be the one the library's arc tangent gives, see the base points in projection.cpp).
// Values above 1 are taken as pi/2 - atan(1/t); the rest are brought within tan(pi/16) of 0,
// tan(pi/8) or 1, where the series of atan(u) to u^19 leaves less than u^20 / 21 < 5e-16 of
// atan(u), and the rounding of the steps a few units of the last place.
constexpr double kNearAtanError = 1e-14;

inline __m128d nearAtan(__m128d t) {
    const __m128d one = _mm_set1_pd(1.0);
    const __m128d above = _mm_cmpgt_pd(t, one);
    // a in [0, 1]: t, or 1 / t above 1.
    const __m128d a = _mm_or_pd(_mm_and_pd(above, _mm_div_pd(one, t)), _mm_andnot_pd(above, t));
    // The centre c of a's interval and atan(c).
    const __m128d beyondFirst = _mm_cmpgt_pd(a, _mm_set1_pd(0.19891236737965800691));
    const __m128d beyondSecond = _mm_cmpgt_pd(a, _mm_set1_pd(0.66817863791929891999));
    const __m128d c = _mm_or_pd(
        _mm_and_pd(beyondSecond, one),
        _mm_andnot_pd(beyondSecond, _mm_and_pd(beyondFirst, _mm_set1_pd(0.41421356237309504880))));
    const __m128d atanC = _mm_or_pd(
        _mm_and_pd(beyondSecond, _mm_set1_pd(0.78539816339744830962)),
        _mm_andnot_pd(beyondSecond, _mm_and_pd(beyondFirst, _mm_set1_pd(0.39269908169872415481))));
    // u = (a - c) / (1 + a c): atan(a) = atan(c) + atan(u), |u| <= tan(pi/16). For c = 0, u = a.
    const __m128d u = _mm_div_pd(_mm_sub_pd(a, c), _mm_add_pd(one, _mm_mul_pd(a, c)));
    const __m128d u2 = _mm_mul_pd(u, u);
    // u - u^3/3 + u^5/5 - ... + u^17/17 - u^19/19, by Horner in u^2.
    __m128d p = _mm_set1_pd(1.0 / 19);
    p = _mm_sub_pd(_mm_set1_pd(1.0 / 17), _mm_mul_pd(u2, p));
    p = _mm_sub_pd(_mm_set1_pd(1.0 / 15), _mm_mul_pd(u2, p));
    p = _mm_sub_pd(_mm_set1_pd(1.0 / 13), _mm_mul_pd(u2, p));
    p = _mm_sub_pd(_mm_set1_pd(1.0 / 11), _mm_mul_pd(u2, p));
    p = _mm_sub_pd(_mm_set1_pd(1.0 / 9), _mm_mul_pd(u2, p));
    p = _mm_sub_pd(_mm_set1_pd(1.0 / 7), _mm_mul_pd(u2, p));
    p = _mm_sub_pd(_mm_set1_pd(1.0 / 5), _mm_mul_pd(u2, p));
    p = _mm_sub_pd(_mm_set1_pd(1.0 / 3), _mm_mul_pd(u2, p));
    p = _mm_sub_pd(one, _mm_mul_pd(u2, p));
    const __m128d near = _mm_add_pd(atanC, _mm_mul_pd(u, p));
    const __m128d halfPi = _mm_set1_pd(1.57079632679489661923);
    return _mm_or_pd(_mm_and_pd(above, _mm_sub_pd(halfPi, near)), _mm_andnot_pd(above, near));
}
