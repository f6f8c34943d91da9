# The allele-wise sum's speed against a baseline revision built from git in
# the same run: the example case with stutter_alleles = TRUE and the victim
# plus 4 to 7 unknowns, S5 of bench-allelesum.R (single thread), the growth
# with 1 to 4 replicates with drop-in, and threads on S4 and on one marker.
#
#   Rscript bench/bench-fast.R [baseline-revision] [seconds-per-timing] [limit]
#   make bench-fast [FAST_BASELINE=<rev>] [BENCH_SECONDS=<s>] [FAST_LIMIT=<s>]
#
# Each task runs in a fresh process per build, stopped after `limit` seconds
# (default 300; the line then gives a lower bound).  Fails when the two
# builds' per-marker log-likelihoods differ by more than a relative 1e-10.
source(file.path("bench", "builds.R"))
bench_assign(bench_args(baseline = bench_baselines[["fast"]], seconds = 1, limit = 300))
tolerance <- 1e-10
bench_assign(bench_compare(baseline))
cat(sprintf("baseline %s, current working tree; %d cores; at least %g s per timing\n",
            baseline, parallel::detectCores(), seconds))

measure <- function(build, task) {
  bench_measure(root, work, "run-fast.R", libs[[build]], task, seconds, limit = limit)
}
shown <- function(sec) {
  if (is.null(sec)) return(sprintf("> %.0f s", limit))
  if (sec >= 10) sprintf("%.1f s", sec) else sprintf("%.1f ms", 1e3 * sec)
}
ok <- TRUE
compare <- function(label, task) {
  b <- measure("baseline", task)
  cur <- measure("current", task)
  d <- NA
  if (!is.null(b) && !is.null(cur)) {
    d <- max(abs(cur$loglik - b$loglik) / pmax(1, abs(b$loglik)))
    ok <<- ok && d <= tolerance
  }
  ratio <- if (is.null(cur)) "?" else if (is.null(b)) sprintf("> %.1fx", limit / cur$seconds) else
    sprintf("%.2fx", b$seconds / cur$seconds)
  cat(sprintf("%-34s current %10s  baseline %10s  speed-up %7s  max rel diff %s\n", label,
              shown(cur$seconds), shown(b$seconds), ratio,
              if (is.na(d)) "-" else sprintf("%.1e", d)))
  invisible(list(baseline = b$seconds, current = cur$seconds))
}

for (u in 4:7) compare(sprintf("example, victim + %d, 1 thread", u), sprintf("chains-%d", u))
compare("S5 (6 unknowns), 1 thread", "S5")
for (how in c("drawn", "same")) {
  t <- lapply(1:4, function(r) compare(sprintf("4 unknowns, %d replicates (%s)", r, how),
                                       sprintf("reps-%d-%s", r, how)))
  growth <- function(build) {
    x <- vapply(t, function(e) if (is.null(e[[build]])) NA_real_ else e[[build]], 0)
    paste(sprintf("%.2f", x / x[1]), collapse = " ")
  }
  cat(sprintf("  cost relative to 1 replicate (%s): current %s; baseline %s\n", how,
              growth("current"), growth("baseline")))
}
for (build in c("current", "baseline")) {
  r <- measure(build, "threads")
  tab <- r$seconds
  tab$S4_per_core <- round(tab$S4[1] / tab$S4 / tab$threads, 2)
  tab$one_marker_per_core <- round(tab$one_marker[1] / tab$one_marker / tab$threads, 2)
  tab$S4 <- signif(tab$S4, 3)
  tab$one_marker <- signif(tab$one_marker, 3)
  cat(sprintf("threads, %s build (results the same for every count: %s)\n", build, r$same))
  print(tab, row.names = FALSE)
}
if (!ok) {
  cat(sprintf("FAILED: results differ from the baseline by more than %g\n", tolerance))
  quit(status = 1)
}
