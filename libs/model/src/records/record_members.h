#pragma once

// Whether a record's members are exactly those its field table names: the
// members are counted as the language counts them for a structured binding,
// which names each of them, so a member added to a record and left out of its
// table fails the build.

#include <cstddef>

namespace velmora::model::records {

// The most members a record counted so has.
inline constexpr std::size_t kMostMembers = 64;

// Binds each member of `r` to a name: compiled for N members, it compiles
// only if R has exactly N (the compiler names R's count otherwise).
template <std::size_t N, class R> void bind_members([[maybe_unused]] R& r) {
    static_assert(N >= 1 && N <= kMostMembers, "a record counted here has 1 to 64 members");
    if constexpr (N == 1) {
        [[maybe_unused]] auto& [m0] = r;
    } else if constexpr (N == 2) {
        [[maybe_unused]] auto& [m0, m1] = r;
    } else if constexpr (N == 3) {
        [[maybe_unused]] auto& [m0, m1, m2] = r;
    } else if constexpr (N == 4) {
        [[maybe_unused]] auto& [m0, m1, m2, m3] = r;
    } else if constexpr (N == 5) {
        [[maybe_unused]] auto& [m0, m1, m2, m3, m4] = r;
    } else if constexpr (N == 6) {
        [[maybe_unused]] auto& [m0, m1, m2, m3, m4, m5] = r;
    } else if constexpr (N == 7) {
        [[maybe_unused]] auto& [m0, m1, m2, m3, m4, m5, m6] = r;
    } else if constexpr (N == 8) {
        [[maybe_unused]] auto& [m0, m1, m2, m3, m4, m5, m6, m7] = r;
    } else if constexpr (N == 9) {
        [[maybe_unused]] auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8] = r;
    } else if constexpr (N == 10) {
        [[maybe_unused]] auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9] = r;
    } else if constexpr (N == 11) {
        [[maybe_unused]] auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10] = r;
    } else if constexpr (N == 12) {
        [[maybe_unused]] auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11] = r;
    } else if constexpr (N == 13) {
        [[maybe_unused]] auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12] = r;
    } else if constexpr (N == 14) {
        [[maybe_unused]] auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13] = r;
    } else if constexpr (N == 15) {
        [[maybe_unused]] auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14] = r;
    } else if constexpr (N == 16) {
        [[maybe_unused]] auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15] = r;
    } else if constexpr (N == 17) {
        [[maybe_unused]] auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16] =
            r;
    } else if constexpr (N == 18) {
        [[maybe_unused]] auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16,
                                m17] = r;
    } else if constexpr (N == 19) {
        [[maybe_unused]] auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16,
                                m17, m18] = r;
    } else if constexpr (N == 20) {
        [[maybe_unused]] auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16,
                                m17, m18, m19] = r;
    } else if constexpr (N == 21) {
        [[maybe_unused]] auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16,
                                m17, m18, m19, m20] = r;
    } else if constexpr (N == 22) {
        [[maybe_unused]] auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16,
                                m17, m18, m19, m20, m21] = r;
    } else if constexpr (N == 23) {
        [[maybe_unused]] auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16,
                                m17, m18, m19, m20, m21, m22] = r;
    } else if constexpr (N == 24) {
        [[maybe_unused]] auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16,
                                m17, m18, m19, m20, m21, m22, m23] = r;
    } else if constexpr (N == 25) {
        [[maybe_unused]] auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16,
                                m17, m18, m19, m20, m21, m22, m23, m24] = r;
    } else if constexpr (N == 26) {
        [[maybe_unused]] auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16,
                                m17, m18, m19, m20, m21, m22, m23, m24, m25] = r;
    } else if constexpr (N == 27) {
        [[maybe_unused]] auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16,
                                m17, m18, m19, m20, m21, m22, m23, m24, m25, m26] = r;
    } else if constexpr (N == 28) {
        [[maybe_unused]] auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16,
                                m17, m18, m19, m20, m21, m22, m23, m24, m25, m26, m27] = r;
    } else if constexpr (N == 29) {
        [[maybe_unused]] auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16,
                                m17, m18, m19, m20, m21, m22, m23, m24, m25, m26, m27, m28] = r;
    } else if constexpr (N == 30) {
        [[maybe_unused]] auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16,
                                m17, m18, m19, m20, m21, m22, m23, m24, m25, m26, m27, m28, m29] = r;
    } else if constexpr (N == 31) {
        [[maybe_unused]] auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16,
                                m17, m18, m19, m20, m21, m22, m23, m24, m25, m26, m27, m28, m29, m30] = r;
    } else if constexpr (N == 32) {
        [[maybe_unused]] auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16,
                                m17, m18, m19, m20, m21, m22, m23, m24, m25, m26, m27, m28, m29, m30, m31] =
            r;
    } else if constexpr (N == 33) {
        [[maybe_unused]] auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16,
                                m17, m18, m19, m20, m21, m22, m23, m24, m25, m26, m27, m28, m29, m30, m31,
                                m32] = r;
    } else if constexpr (N == 34) {
        [[maybe_unused]] auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16,
                                m17, m18, m19, m20, m21, m22, m23, m24, m25, m26, m27, m28, m29, m30, m31,
                                m32, m33] = r;
    } else if constexpr (N == 35) {
        [[maybe_unused]] auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16,
                                m17, m18, m19, m20, m21, m22, m23, m24, m25, m26, m27, m28, m29, m30, m31,
                                m32, m33, m34] = r;
    } else if constexpr (N == 36) {
        [[maybe_unused]] auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16,
                                m17, m18, m19, m20, m21, m22, m23, m24, m25, m26, m27, m28, m29, m30, m31,
                                m32, m33, m34, m35] = r;
    } else if constexpr (N == 37) {
        [[maybe_unused]] auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16,
                                m17, m18, m19, m20, m21, m22, m23, m24, m25, m26, m27, m28, m29, m30, m31,
                                m32, m33, m34, m35, m36] = r;
    } else if constexpr (N == 38) {
        [[maybe_unused]] auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16,
                                m17, m18, m19, m20, m21, m22, m23, m24, m25, m26, m27, m28, m29, m30, m31,
                                m32, m33, m34, m35, m36, m37] = r;
    } else if constexpr (N == 39) {
        [[maybe_unused]] auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16,
                                m17, m18, m19, m20, m21, m22, m23, m24, m25, m26, m27, m28, m29, m30, m31,
                                m32, m33, m34, m35, m36, m37, m38] = r;
    } else if constexpr (N == 40) {
        [[maybe_unused]] auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16,
                                m17, m18, m19, m20, m21, m22, m23, m24, m25, m26, m27, m28, m29, m30, m31,
                                m32, m33, m34, m35, m36, m37, m38, m39] = r;
    } else if constexpr (N == 41) {
        [[maybe_unused]] auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16,
                                m17, m18, m19, m20, m21, m22, m23, m24, m25, m26, m27, m28, m29, m30, m31,
                                m32, m33, m34, m35, m36, m37, m38, m39, m40] = r;
    } else if constexpr (N == 42) {
        [[maybe_unused]] auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16,
                                m17, m18, m19, m20, m21, m22, m23, m24, m25, m26, m27, m28, m29, m30, m31,
                                m32, m33, m34, m35, m36, m37, m38, m39, m40, m41] = r;
    } else if constexpr (N == 43) {
        [[maybe_unused]] auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16,
                                m17, m18, m19, m20, m21, m22, m23, m24, m25, m26, m27, m28, m29, m30, m31,
                                m32, m33, m34, m35, m36, m37, m38, m39, m40, m41, m42] = r;
    } else if constexpr (N == 44) {
        [[maybe_unused]] auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16,
                                m17, m18, m19, m20, m21, m22, m23, m24, m25, m26, m27, m28, m29, m30, m31,
                                m32, m33, m34, m35, m36, m37, m38, m39, m40, m41, m42, m43] = r;
    } else if constexpr (N == 45) {
        [[maybe_unused]] auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16,
                                m17, m18, m19, m20, m21, m22, m23, m24, m25, m26, m27, m28, m29, m30, m31,
                                m32, m33, m34, m35, m36, m37, m38, m39, m40, m41, m42, m43, m44] = r;
    } else if constexpr (N == 46) {
        [[maybe_unused]] auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16,
                                m17, m18, m19, m20, m21, m22, m23, m24, m25, m26, m27, m28, m29, m30, m31,
                                m32, m33, m34, m35, m36, m37, m38, m39, m40, m41, m42, m43, m44, m45] = r;
    } else if constexpr (N == 47) {
        [[maybe_unused]] auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16,
                                m17, m18, m19, m20, m21, m22, m23, m24, m25, m26, m27, m28, m29, m30, m31,
                                m32, m33, m34, m35, m36, m37, m38, m39, m40, m41, m42, m43, m44, m45, m46] =
            r;
    } else if constexpr (N == 48) {
        [[maybe_unused]] auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16,
                                m17, m18, m19, m20, m21, m22, m23, m24, m25, m26, m27, m28, m29, m30, m31,
                                m32, m33, m34, m35, m36, m37, m38, m39, m40, m41, m42, m43, m44, m45, m46,
                                m47] = r;
    } else if constexpr (N == 49) {
        [[maybe_unused]] auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16,
                                m17, m18, m19, m20, m21, m22, m23, m24, m25, m26, m27, m28, m29, m30, m31,
                                m32, m33, m34, m35, m36, m37, m38, m39, m40, m41, m42, m43, m44, m45, m46,
                                m47, m48] = r;
    } else if constexpr (N == 50) {
        [[maybe_unused]] auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16,
                                m17, m18, m19, m20, m21, m22, m23, m24, m25, m26, m27, m28, m29, m30, m31,
                                m32, m33, m34, m35, m36, m37, m38, m39, m40, m41, m42, m43, m44, m45, m46,
                                m47, m48, m49] = r;
    } else if constexpr (N == 51) {
        [[maybe_unused]] auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16,
                                m17, m18, m19, m20, m21, m22, m23, m24, m25, m26, m27, m28, m29, m30, m31,
                                m32, m33, m34, m35, m36, m37, m38, m39, m40, m41, m42, m43, m44, m45, m46,
                                m47, m48, m49, m50] = r;
    } else if constexpr (N == 52) {
        [[maybe_unused]] auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16,
                                m17, m18, m19, m20, m21, m22, m23, m24, m25, m26, m27, m28, m29, m30, m31,
                                m32, m33, m34, m35, m36, m37, m38, m39, m40, m41, m42, m43, m44, m45, m46,
                                m47, m48, m49, m50, m51] = r;
    } else if constexpr (N == 53) {
        [[maybe_unused]] auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16,
                                m17, m18, m19, m20, m21, m22, m23, m24, m25, m26, m27, m28, m29, m30, m31,
                                m32, m33, m34, m35, m36, m37, m38, m39, m40, m41, m42, m43, m44, m45, m46,
                                m47, m48, m49, m50, m51, m52] = r;
    } else if constexpr (N == 54) {
        [[maybe_unused]] auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16,
                                m17, m18, m19, m20, m21, m22, m23, m24, m25, m26, m27, m28, m29, m30, m31,
                                m32, m33, m34, m35, m36, m37, m38, m39, m40, m41, m42, m43, m44, m45, m46,
                                m47, m48, m49, m50, m51, m52, m53] = r;
    } else if constexpr (N == 55) {
        [[maybe_unused]] auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16,
                                m17, m18, m19, m20, m21, m22, m23, m24, m25, m26, m27, m28, m29, m30, m31,
                                m32, m33, m34, m35, m36, m37, m38, m39, m40, m41, m42, m43, m44, m45, m46,
                                m47, m48, m49, m50, m51, m52, m53, m54] = r;
    } else if constexpr (N == 56) {
        [[maybe_unused]] auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16,
                                m17, m18, m19, m20, m21, m22, m23, m24, m25, m26, m27, m28, m29, m30, m31,
                                m32, m33, m34, m35, m36, m37, m38, m39, m40, m41, m42, m43, m44, m45, m46,
                                m47, m48, m49, m50, m51, m52, m53, m54, m55] = r;
    } else if constexpr (N == 57) {
        [[maybe_unused]] auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16,
                                m17, m18, m19, m20, m21, m22, m23, m24, m25, m26, m27, m28, m29, m30, m31,
                                m32, m33, m34, m35, m36, m37, m38, m39, m40, m41, m42, m43, m44, m45, m46,
                                m47, m48, m49, m50, m51, m52, m53, m54, m55, m56] = r;
    } else if constexpr (N == 58) {
        [[maybe_unused]] auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16,
                                m17, m18, m19, m20, m21, m22, m23, m24, m25, m26, m27, m28, m29, m30, m31,
                                m32, m33, m34, m35, m36, m37, m38, m39, m40, m41, m42, m43, m44, m45, m46,
                                m47, m48, m49, m50, m51, m52, m53, m54, m55, m56, m57] = r;
    } else if constexpr (N == 59) {
        [[maybe_unused]] auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16,
                                m17, m18, m19, m20, m21, m22, m23, m24, m25, m26, m27, m28, m29, m30, m31,
                                m32, m33, m34, m35, m36, m37, m38, m39, m40, m41, m42, m43, m44, m45, m46,
                                m47, m48, m49, m50, m51, m52, m53, m54, m55, m56, m57, m58] = r;
    } else if constexpr (N == 60) {
        [[maybe_unused]] auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16,
                                m17, m18, m19, m20, m21, m22, m23, m24, m25, m26, m27, m28, m29, m30, m31,
                                m32, m33, m34, m35, m36, m37, m38, m39, m40, m41, m42, m43, m44, m45, m46,
                                m47, m48, m49, m50, m51, m52, m53, m54, m55, m56, m57, m58, m59] = r;
    } else if constexpr (N == 61) {
        [[maybe_unused]] auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16,
                                m17, m18, m19, m20, m21, m22, m23, m24, m25, m26, m27, m28, m29, m30, m31,
                                m32, m33, m34, m35, m36, m37, m38, m39, m40, m41, m42, m43, m44, m45, m46,
                                m47, m48, m49, m50, m51, m52, m53, m54, m55, m56, m57, m58, m59, m60] = r;
    } else if constexpr (N == 62) {
        [[maybe_unused]] auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16,
                                m17, m18, m19, m20, m21, m22, m23, m24, m25, m26, m27, m28, m29, m30, m31,
                                m32, m33, m34, m35, m36, m37, m38, m39, m40, m41, m42, m43, m44, m45, m46,
                                m47, m48, m49, m50, m51, m52, m53, m54, m55, m56, m57, m58, m59, m60, m61] =
            r;
    } else if constexpr (N == 63) {
        [[maybe_unused]] auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16,
                                m17, m18, m19, m20, m21, m22, m23, m24, m25, m26, m27, m28, m29, m30, m31,
                                m32, m33, m34, m35, m36, m37, m38, m39, m40, m41, m42, m43, m44, m45, m46,
                                m47, m48, m49, m50, m51, m52, m53, m54, m55, m56, m57, m58, m59, m60, m61,
                                m62] = r;
    } else if constexpr (N == 64) {
        [[maybe_unused]] auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16,
                                m17, m18, m19, m20, m21, m22, m23, m24, m25, m26, m27, m28, m29, m30, m31,
                                m32, m33, m34, m35, m36, m37, m38, m39, m40, m41, m42, m43, m44, m45, m46,
                                m47, m48, m49, m50, m51, m52, m53, m54, m55, m56, m57, m58, m59, m60, m61,
                                m62, m63] = r;
    }
}

} // namespace velmora::model::records
