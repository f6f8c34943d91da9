# Cost per evaluation of the stutter types on the GlobalFiler example (21
# markers, thresholds per dye, drop-in, fst 0.01, stutter_alleles = TRUE),
# the victim and u unknowns, one thread, at a fixed point: back stutter
# alone against back + forward and all four types, in the current working
# tree and in a baseline revision built from git in the same run
# (bench/run-stutter-cost.R gives the columns).  `ratio` is each model's
# time over back alone in the same build; `speed-up` the baseline's time
# over the current one; all four types also on 4 threads; `peak MB` the
# task process's peak memory by then.  Then the same without SE33 (the
# largest marker under half back stutter), and at the first number of
# unknowns each marker alone under all four types.
#
#   Rscript bench/stutter-cost.R [baseline-revision] [seconds-per-timing] [unknowns...]
#   Rscript bench/stutter-cost.R cost-fit [seconds-per-timing]
#
# `cost-fit` instead times every marker alone in the working tree (task
# `fit` of bench/run-stutter-cost.R) and fits typedSumCost()'s constants
# (src/marker_plan.cpp) to the seconds, in enumerationCost()'s units.
#
# Each task runs in a fresh process per build, stopped after `limit`
# seconds.  Fails when the builds' log-likelihoods differ by more than a
# relative 1e-10.
source(file.path("bench", "builds.R"))
bench_assign(bench_args(baseline = bench_baselines[["fit"]], seconds = 2, limit = 600, rest = c(4L, 3L)))
if (identical(baseline, "cost-fit")) {
  bench_assign(bench_compare("HEAD"))
  x <- bench_measure(root, work, "run-stutter-cost.R", libs[["current"]], "fit", seconds)
  options(width = 200)
  # Seconds per unit of enumerationCost(), from enumeration at one unknown.
  en <- x[x$engine == "enumerate", ]
  per_unit <- coef(lm(seconds ~ units, data = data.frame(seconds = en$seconds,
                      units = en$combinations * (2000 + 600 * en$nA * en$nR)), weights = 1 / en$seconds^2))[["units"]]
  # The typed programme: per allele, per factor configuration, per
  # transition and pattern (the patterns' bound 2^nR with drop-in, times 1
  # + patterns as typedSumCost() has it), per window; on relative error.
  ty <- x[x$engine == "allelesum", ]
  patterns <- 2^ty$nR
  ty$trans <- ty$transitions / patterns * (1 + patterns)
  fit <- lm(seconds ~ 0 + nA + factors + trans + windows, data = ty, weights = 1 / ty$seconds^2)
  cat(sprintf("seconds per enumeration unit %.3g; typedSumCost() constants in those units:\n", per_unit))
  print(signif(coef(fit) / per_unit, 3))
  ty$predicted <- signif(predict(fit) / ty$seconds, 3)
  print(ty[c("marker", "model", "unknowns", "seconds", "predicted")], row.names = FALSE)
  cat("predicted over measured:", format(signif(quantile(ty$predicted, c(0, 0.1, 0.5, 0.9, 1)), 3)), "\n")
  quit(save = "no")
}
bench_assign(bench_compare(baseline))
cat(sprintf("baseline %s, current working tree; one thread, at least %g s per timing\n", baseline, seconds))
options(width = 250)
ok <- TRUE
for (u in rest) {
  for (task in c(as.character(u), paste0(u, "-rest"), if (u == rest[1]) paste0(u, "-markers"))) {
    tab <- lapply(c("current", "baseline"), function(build) {
      x <- bench_measure(root, work, "run-stutter-cost.R", libs[[build]], task, seconds, limit = limit)
      if (is.null(x)) return(NULL)
      x$ratio <- signif(x$seconds / x$seconds[1], 3)
      if (grepl("-markers$", task)) x$ratio <- NA
      x
    })
    cur <- tab[[1]]
    base <- tab[[2]]
    if (is.null(cur)) {
      cat(sprintf("%s: current build stopped after %d s\n", task, limit))
      next
    }
    key <- function(x) paste(x$markers, x$model, x$threads)
    at <- if (is.null(base)) NA else match(key(cur), key(base))
    cur$`baseline s` <- if (is.null(base)) NA else base$seconds[at]
    cur$`baseline ratio` <- if (is.null(base)) NA else base$ratio[at]
    cur$`baseline MB` <- if (is.null(base)) NA else base$`peak MB`[at]
    cur$`speed-up` <- signif(cur$`baseline s` / cur$seconds, 3)
    if (!is.null(base) && identical(cur$markers, base$markers)) {
      both <- is.finite(cur$loglik) & is.finite(base$loglik)
      d <- abs(cur$loglik[both] - base$loglik[both]) / pmax(1, abs(base$loglik[both]))
      ok <- ok && all(d <= 1e-10)
    }
    print(cur[c("markers", "model", "unknowns", "threads", "summed", "work", "seconds", "ratio", "peak MB",
                "baseline s", "baseline ratio", "baseline MB", "speed-up", "enumerated")], row.names = FALSE)
    if (grepl("-markers$", task)) {
      cat(sprintf("sum over the markers alone: %.3g s (baseline %.3g s, markers it could evaluate)\n",
                  sum(cur$seconds, na.rm = TRUE), sum(cur$`baseline s`, na.rm = TRUE)))
    }
  }
}
if (!ok) stop("the builds' log-likelihoods differ by more than a relative 1e-10")
