// The hot loops of the allele-wise sum built twice on x86: for any x86-64
// processor (R builds without -march), and with AVX2 and fused multiply-add
// for the processors that have them, chosen once per process.  Elsewhere
// only the first build exists.  Both take their lanes as GCC's and Clang's
// vector types, which any processor's vector registers hold (SSE2 on every
// x86-64, NEON on 64-bit ARM; a compiler splits them where a processor has
// none); compilers without those types take plain doubles.  A fused multiply-add rounds once where a
// multiply and an add round twice, so the two builds agree to the last
// bits, not bit for bit; every thread of a process runs the same build.
#ifndef PEAKGAMMA_SIMD_TARGET_H
#define PEAKGAMMA_SIMD_TARGET_H

// PEAKGAMMA_PORTABLE_ONLY (a compiler flag) leaves the second build out, to
// test the first on any machine.
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__)) && \
    !defined(PEAKGAMMA_PORTABLE_ONLY)
#define PEAKGAMMA_HAVE_AVX2_BUILD 1
// The build for AVX2 and FMA; `flatten` compiles everything it calls into
// it with the same instructions.
#define PEAKGAMMA_AVX2_BUILD __attribute__((target("avx2,fma"), flatten))
#endif

#if defined(__GNUC__)
#define PEAKGAMMA_HAVE_VECTORS 1
// The portable build of the lanes, compiled as one piece as the AVX2 build
// is: a call into its lanes' log would pass them through memory.
#define PEAKGAMMA_PORTABLE_BUILD __attribute__((flatten))
#else
#define PEAKGAMMA_PORTABLE_BUILD
#endif

namespace peakgamma {

// Doubles per vector of the portable build's lanes.
#ifdef PEAKGAMMA_HAVE_VECTORS
constexpr int portableLaneWidth = 2;
#else
constexpr int portableLaneWidth = 1;
#endif

// Whether this processor runs the AVX2 and FMA build.
inline bool useAvx2Build() {
#ifdef PEAKGAMMA_HAVE_AVX2_BUILD
  static const bool yes = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  return yes;
#else
  return false;
#endif
}

}  // namespace peakgamma

#endif
