# One evaluation on one thread against the revision before the factor
# tables' and the step's speed-ups and against main, all built from git in
# the same run: the GlobalFiler example with the victim and 4 or 5
# unknowns, S4 and S5 (bench/run-eval-speed.R).  main and the working tree
# are each built twice: as R builds them (on x86 with the AVX2 build the
# processor chooses) and portable only (-DPEAKGAMMA_PORTABLE_ONLY, the
# build of every processor without AVX2 and of every other architecture).
# Builds alternate, `rounds` times, and each build's fastest evaluation
# counts.
#   Rscript bench/eval-speed.R [baseline] [seconds-per-timing] [rounds]
# Fails when a build's per-marker log-likelihoods differ from main's by more
# than a relative 1e-12; the difference from the baseline is printed (the
# model has changed since on the GlobalFiler example: stutter targets outside
# the frequency table are positions now).
source(file.path("bench", "builds.R"))
bench_assign(bench_args(baseline = bench_baselines[["eval"]], seconds = 3, rounds = 3L))
tolerance <- 1e-12
bench_assign(bench_compare(baseline))

# Installs `src` into a new library under `work`, with `cppflags` as
# PKG_CPPFLAGS.
install_build <- function(src, name, cppflags = "") {
  lib <- file.path(work, name)
  dir.create(lib)
  old <- Sys.getenv("PKG_CPPFLAGS", unset = NA)
  Sys.setenv(PKG_CPPFLAGS = cppflags)
  on.exit(if (is.na(old)) Sys.unsetenv("PKG_CPPFLAGS") else Sys.setenv(PKG_CPPFLAGS = old))
  bench_system("R", c("CMD", "INSTALL", "--preclean", "--no-test-load", "-l", shQuote(lib),
                      shQuote(src)), file.path(work, paste0(name, ".log")))
  lib
}
portable <- "-DPEAKGAMMA_PORTABLE_ONLY"
# main, built from git as the baseline is.
main_src <- file.path(work, "main-src")
dir.create(main_src)
bench_system("sh", c("-c", shQuote(sprintf("git -C %s archive main | tar -x -C %s", shQuote(root),
                                           shQuote(main_src)))), file.path(work, "main-archive.log"))
libs <- c(baseline = libs[["baseline"]], main = install_build(main_src, "main-lib"),
          `main-portable` = install_build(main_src, "main-portable-lib", portable),
          current = libs[["current"]],
          `current-portable` = install_build(file.path(work, "current-src"), "current-portable-lib",
                                             portable))
cat(sprintf("baseline %s, main and the working tree (each also portable only); %d cores; %g s per timing, %d rounds\n",
            baseline, parallel::detectCores(), seconds, rounds))
cat("ms per evaluation, one thread, CPU time; in brackets the ratio to the baseline\n")
# The machine's load (1, 5 and 15 minutes) where the system tells it: on a
# shared machine the times depend on it.
load_average <- function() {
  if (!file.exists("/proc/loadavg")) return("not known")
  paste(head(strsplit(readLines("/proc/loadavg", n = 1), " ")[[1]], 3), collapse = " ")
}
ok <- TRUE
for (task in c("gf-4", "gf-5", "S4", "S5")) {
  load_before <- load_average()
  runs <- list()
  for (r in seq_len(rounds)) {
    for (build in names(libs)) {
      got <- bench_measure(root, work, "run-eval-speed.R", libs[[build]], task, seconds)
      if (is.null(runs[[build]]) || got$seconds < runs[[build]]$seconds) runs[[build]] <- got
    }
  }
  ref <- runs$baseline
  rel_diff <- function(x, to) max(abs(x$loglik - to$loglik) / pmax(1e-300, abs(to$loglik)))
  diff <- vapply(runs, rel_diff, 0, to = ref)
  diff_main <- vapply(runs[names(runs) != "baseline"], rel_diff, 0, to = runs$main)
  ok <- ok && all(diff_main <= tolerance)
  cells <- vapply(names(runs), function(b) {
    sprintf("%s %.2f (%.2fx)", b, 1e3 * runs[[b]]$seconds, runs[[b]]$seconds / ref$seconds)
  }, "")
  cat(sprintf("%-5s %s  max rel diff from the baseline %.1e, from main %.1e\n", task,
              paste(cells, collapse = "  "), max(diff), max(diff_main)))
  cat(sprintf("      load average before %s, after %s\n", load_before, load_average()))
  cat(sprintf("      current / main %.2fx, current-portable / main-portable %.2fx, current-portable / current %.2fx\n",
              runs$current$seconds / runs$main$seconds,
              runs$`current-portable`$seconds / runs$`main-portable`$seconds,
              runs$`current-portable`$seconds / runs$current$seconds))
}
if (!ok) {
  cat(sprintf("FAILED: results differ from main's by more than %g\n", tolerance))
  quit(status = 1)
}
