# Timings of the allele-wise sum against enumeration on 15-marker, 10-allele
# single-replicate profiles with neighbour stutter, degradation and drop-in.
#   Rscript bench/bench-allelesum.R [lib]      (lib: where peakgamma is installed)
source(file.path("bench", "builds.R"))
source(file.path("bench", "scenarios.R"))
bench_library(bench_args(lib = "")$lib)
profile_loglik <- peakgamma:::profile_loglik



cores <- parallel::detectCores()
rows <- list()
add <- function(name, args, enumerate = FALSE) {
  one <- bench_time(function() profile_loglik(args, "auto", threads = 1))
  all <- bench_time(function() profile_loglik(args, "auto", threads = cores))
  ll1 <- profile_loglik(args, "auto", threads = 1)
  llc <- profile_loglik(args, "auto", threads = cores)
  enum <- NA; diff <- NA
  if (enumerate) {
    enum <- bench_time(function() profile_loglik(args, "enumerate"), min_time = 0)
    diff <- abs(profile_loglik(args, "enumerate") - ll1) / abs(ll1)
  }
  rows[[length(rows) + 1]] <<- data.frame(
    scenario = name, unknowns = sum(args$knownGeno[1 + args$nM * (seq_len(args$nC) - 1)] < 0),
    sum_1thread_s = signif(one, 3), sum_threads_s = signif(all, 3),
    speedup = round(one / all, 1), same_with_threads = identical(ll1, llc),
    enumerate_s = signif(enum, 3), rel_diff = signif(diff, 2))
}

add("S3: 1 known + 3 unknown", allelesum_scenario(1, 3), enumerate = TRUE)
add("4 unknown", allelesum_scenario(0, 4))
add("S4: 5 unknown", allelesum_scenario(0, 5))
add("S5: 6 unknown", allelesum_scenario(0, 6))
cat(sprintf("cores: %d\n", cores))
print(do.call(rbind, rows), row.names = FALSE)
