# What listing every stutter target costs and gives: stutter_alleles = TRUE
# lists the targets of every modelled type of the observed and reference
# alleles also where the frequency table lacks them (positions only stutter
# reaches, frequency 0), against a baseline revision (by default the main
# branch, which listed only the targets the table has) built from git in the
# same run. Per number of unknowns (victim + u on the GlobalFiler example,
# all four types): each marker's positions and engine in both builds, the
# seconds per evaluation on one thread and any refusal by the planner. Then
# a simulated three-person profile (bench/stutter-study-profiles.R, every
# marker but SE33) fitted under all four types: the half back proportion at
# D1S1656 against the simulation's truth (bench/run-stutter-targets.R gives
# the columns).
#
#   Rscript bench/stutter-targets.R [baseline-revision] [seconds-per-timing] [unknowns...]
source(file.path("bench", "builds.R"))
bench_assign(bench_args(baseline = bench_baselines[["fit"]], seconds = 2, limit = 1200, rest = c(3L, 4L)))
bench_assign(bench_compare(baseline))
cat(sprintf("baseline %s, current working tree; one thread, at least %g s per timing\n", baseline, seconds))
options(width = 200)
run <- function(task) {
  lapply(c(current = "current", baseline = "baseline"), function(build) {
    bench_measure(root, work, "run-stutter-targets.R", libs[[build]], task, seconds, limit = limit)
  })
}
for (u in rest) {
  x <- run(as.character(u))
  cur <- x$current
  base <- x$baseline
  cat(sprintf("\nvictim + %d unknowns, all four types, stutter_alleles = TRUE\n", u))
  if (is.null(cur) || is.null(base)) {
    cat(sprintf("a build stopped after %d s\n", limit))
    next
  }
  tab <- data.frame(marker = cur$markers$marker, `positions before` = base$markers$positions,
                    `positions after` = cur$markers$positions,
                    `summed before` = base$markers$summed, `summed after` = cur$markers$summed,
                    `work before` = base$markers$work, `work after` = cur$markers$work,
                    `not summed after` = cur$markers$reason, check.names = FALSE)
  print(tab, row.names = FALSE)
  cat(sprintf("seconds per evaluation: before %.3g, after %.3g (ratio %.3g); log-likelihood before %.10g, after %.10g\n",
              base$seconds, cur$seconds, cur$seconds / base$seconds, base$loglik, cur$loglik))
  for (b in c("baseline", "current")) {
    if (!is.na(x[[b]]$refusal)) cat(sprintf("%s refuses: %s\n", b, x[[b]]$refusal))
  }
}
x <- run("fit")
cat("\nThree-person profile 1 of the stutter study, every marker but SE33, all four types with the calibration\n")
cat(sprintf("proportions %s; at D1S1656: %s\n", paste(signif(x$current$proportions, 3), collapse = ", "),
            paste(sprintf("%s %s/%s", x$current$d1s1656$person, x$current$d1s1656$allele1,
                          x$current$d1s1656$allele2), collapse = ", ")))
for (b in c("baseline", "current")) {
  cat(sprintf("%s:\n", b))
  f <- x[[b]]$fit
  print(f[setdiff(names(f), "notes")], row.names = FALSE)
  for (i in seq_len(nrow(f))) cat(sprintf("  notes (%s): %s\n", f$hypothesis[i], if (nzchar(f$notes[i])) f$notes[i] else "none"))
}
