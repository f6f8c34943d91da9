# Whether the working tree gives bit for bit the results of a baseline
# revision: seeded profiles through .C and both engines of .Call, the example
# cases at fixed points, a fit and a deconvolution (bench/run-bitwise.R).
# For changes that must not move any number.
#   Rscript bench/bitwise.R [baseline-revision]
source(file.path("bench", "builds.R"))
bench_assign(bench_args(baseline = bench_baselines[["bitwise"]]))
bench_assign(bench_compare(baseline))
snap <- lapply(libs, function(lib) bench_measure(root, work, "run-bitwise.R", lib, "snapshot"))
parts <- names(snap$baseline)
same <- vapply(parts, function(p) identical(snap$baseline[[p]], snap$current[[p]]), logical(1))
for (p in parts) cat(sprintf("%-12s %s\n", p, if (same[[p]]) "identical" else "DIFFERS"))
# The numbers of a part (of a list, a data frame or an object built of
# them), in order.
numbers_of <- function(x) {
  if (is.numeric(x)) return(as.numeric(x))
  if (is.list(x)) return(unlist(lapply(unclass(x), numbers_of), use.names = FALSE))
  numeric(0)
}
if (!all(same)) {
  for (p in parts[!same]) {
    b <- numbers_of(snap$baseline[[p]]); cu <- numbers_of(snap$current[[p]])
    if (length(b) != length(cu)) {
      cat(sprintf("  %s: %d numbers against %d\n", p, length(b), length(cu)))
      next
    }
    # Relative differences, absolute ones where the baseline's number is
    # below 1e-8 (a log-likelihood of 0 against 2e-16 is no relative change).
    cat(sprintf("  %s: %d of %d numbers differ, largest difference %.3g (relative; absolute below 1e-8)\n",
                p, sum(b != cu | is.na(b) != is.na(cu), na.rm = TRUE), length(b),
                max(c(0, ifelse(abs(b) < 1e-8, abs(b - cu), abs(b - cu) / abs(b))), na.rm = TRUE)))
  }
  quit(status = 1)
}
cat(sprintf("bitwise identical to %s\n", baseline))
