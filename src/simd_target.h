// The hot loops of the allele-wise sum built twice on x86: for any x86-64
// processor (R builds without -march), and with AVX2 and fused multiply-add
// for the processors that have them, chosen once per process.  Elsewhere
// only the first build exists.  A fused multiply-add rounds once where a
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

namespace peakgamma {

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
