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
if (!all(same)) {
  for (p in parts[!same]) {
    b <- unlist(snap$baseline[[p]]); cu <- unlist(snap$current[[p]])
    if (is.numeric(b) && is.numeric(cu) && length(b) == length(cu)) {
      cat(sprintf("  %s: %d of %d numbers differ, largest relative difference %.3g\n", p,
                  sum(b != cu | is.na(b) != is.na(cu), na.rm = TRUE), length(b),
                  max(abs(b - cu) / pmax(abs(b), 1e-300), na.rm = TRUE)))
    }
  }
  quit(status = 1)
}
cat(sprintf("bitwise identical to %s\n", baseline))
