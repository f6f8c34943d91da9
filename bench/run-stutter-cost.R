# One build, one task of bench/stutter-cost.R, in a fresh R process:
#   Rscript bench/run-stutter-cost.R <lib> <task> <out.rds> [min_seconds]
# Task `<u>` (the victim and u unknowns), `<u>-rest` (the same without
# SE33, whose listed .2 alleles between the whole repeats make it the
# largest marker under half back stutter) or `<u>-markers` (all four types,
# each marker alone).  Saves a table with one row per model (back, back +
# forward, all four on one thread and on 4) or marker: the seconds
# per evaluation where every marker is within max_combinations(), the
# process's peak memory by then, the
# markers on the allele-wise sum, the planner's work estimate (genotype
# combinations of enumeration, whichever engine runs) summed over the
# markers, the markers left to enumeration with the reason, and the
# log-likelihood.
source(file.path("bench", "builds.R"))
bench_assign(bench_task(min_seconds = 2))
Sys.setenv(OPENBLAS_NUM_THREADS = "1", OMP_NUM_THREADS = "1")
ex <- function(f) system.file("extdata", f, package = "peakgamma")
read <- function(markers = NULL) {
  suppressMessages(read_case(ex("globalfiler-export-peaks.txt"), ex("globalfiler-export-references.txt"),
                             "norway", kit = "GlobalFiler", unseen = "each", markers = markers))
}
n_u <- if (task == "fit") 1L else as.integer(sub("-(rest|markers)$", "", task))
models <- list(back = "back", `back + forward` = c("back", "forward"),
               `all four` = c("back", "forward", "double_back", "half_back"))
mixture <- c(0.3, rev(sort(seq_len(n_u)))) / sum(c(0.3, seq_len(n_u)))
point <- list(mixture = mixture, mean = 1500, cv = 0.22, slope = 0.997, stutter = 0.06,
              stutter_forward = 0.015, stutter_double_back = 0.005, stutter_half_back = 0.01)
# The packed call of a model at the point, and its plan.
dye_thresholds <- c(blue = 50, green = 50, yellow = 60, red = 60, purple = 50)
planned <- function(case, types, threshold = dye_thresholds) {
  hyp <- hypothesis(n_u + 1, "victim", threshold = threshold,
                    drop_in_prob = 0.05, drop_in_rate = 0.01, fst = 0.01,
                    stutter_alleles = TRUE, stutter = types)
  model <- build_model(case, hyp)
  p <- point
  for (s in c("stutter", "stutter_forward", "stutter_double_back", "stutter_half_back")) {
    if (!peakgamma:::is_modelled(hyp, s)) p[[s]] <- 0
  }
  a <- peakgamma:::point_args(model, peakgamma:::natural_point(model, p))
  list(args = a, plan = .Call("peakgamma_marker_plan", a, 0L, PACKAGE = "peakgamma"),
       markers = names(model$markers))
}
peak_mb <- function() {
  st <- readLines("/proc/self/status")
  as.numeric(sub("^VmHWM:\\s+([0-9]+) kB$", "\\1", grep("^VmHWM:", st, value = TRUE))) / 1024
}
# One model's row: seconds per evaluation on `threads` threads (NA where
# some marker is beyond max_combinations()), and the process's peak memory
# so far.
measure <- function(case, name, label, threads = 1, threshold = dye_thresholds) {
  x <- planned(case, models[[name]], threshold)
  feasible <- all(x$plan$work <= max_combinations())
  value <- NA_real_
  seconds <- if (feasible) {
    bench_time(function() value <<- peakgamma:::profile_loglik(x$args, "auto", threads = threads),
               min_time = min_seconds)
  } else NA_real_
  off <- x$plan$engine == 0
  data.frame(markers = label, model = name, unknowns = n_u, threads = threads,
             summed = sum(x$plan$engine), work = signif(sum(x$plan$work), 3),
             seconds = signif(seconds, 3), `peak MB` = round(peak_mb()), loglik = value,
             enumerated = paste(sprintf("%s (%s)", x$markers[off], x$plan$reason[off]), collapse = "; "),
             check.names = FALSE)
}
if (task == "fit") {
  # The typed programme's cost terms against its seconds, each marker alone
  # at its own dye's threshold, one thread: back + forward and all four
  # types at 2 to 4 unknowns by the allele-wise sum, and all four at one
  # unknown by enumeration, which gives the seconds per unit of
  # enumerationCost() (combinations times 2000 + 600 nA nR).
  thresholds <- build_model(read(), hypothesis(2, "victim", threshold = dye_thresholds))$thresholds
  fit_rows <- list()
  for (mk in names(thresholds)) {
    case <- read(mk)
    four <- if (peakgamma:::half_back_marker(mk)) models$`all four` else models$`all four`[1:3]
    for (name in c("back + forward", "all four")) {
      types <- if (name == "all four") four else models[[name]]
      for (u in c(1L, 2L, 3L, 4L)) {
        n_u <- u
        mixture <- c(0.3, rev(sort(seq_len(u)))) / sum(c(0.3, seq_len(u)))
        point$mixture <- mixture
        x <- planned(case, types, thresholds[mk])
        engine <- if (u == 1) "enumerate" else "allelesum"
        if (u == 1 && name != "all four") next
        if (u > 1 && x$plan$engine != 1) next
        value <- NA_real_
        seconds <- bench_time(function() value <<- peakgamma:::profile_loglik(x$args, engine, threads = 1),
                              min_time = min_seconds)
        n_a <- x$args$nA
        n_r <- x$args$nR
        fit_rows[[length(fit_rows) + 1]] <- data.frame(
          marker = mk, model = name, unknowns = u, engine = engine, seconds = seconds,
          nA = n_a, nR = n_r, combinations = x$plan$combinations,
          factors = x$plan$typed_terms[1, 1], transitions = x$plan$typed_terms[1, 2],
          windows = x$plan$typed_terms[1, 3], work = x$plan$work, loglik = value)
      }
    }
  }
  saveRDS(do.call(rbind, fit_rows), out)
  quit(save = "no")
}
if (grepl("-markers$", task)) {
  # All four types, each marker alone, one thread.
  # The marker's own threshold, by its dye in the whole case.
  thresholds <- build_model(read(), hypothesis(2, "victim", threshold = dye_thresholds))$thresholds
  # Half back stutter has no target at a marker the kit does not mark: the
  # other three are all four types there.
  models$`all four (three where no half back)` <- models$`all four`[1:3]
  rows <- lapply(names(thresholds), function(mk) {
    name <- if (peakgamma:::half_back_marker(mk)) "all four" else "all four (three where no half back)"
    measure(read(mk), name, mk, threshold = thresholds[mk])
  })
  saveRDS(do.call(rbind, rows), out)
  quit(save = "no")
}
case <- read()
label <- "all 21"
if (grepl("-rest$", task)) {
  case <- read(setdiff(names(build_model(case, hypothesis(2, "victim"))$markers), "SE33"))
  label <- "without SE33"
}
rows <- lapply(names(models), function(name) measure(case, name, label))
rows <- c(rows, list(measure(case, "all four", label, threads = 4)))
saveRDS(do.call(rbind, rows), out)
