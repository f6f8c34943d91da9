# What a fit of the stutter-type study costs, per marker and engine: for a
# GlobalFiler profile of n persons in two replicates drawn with every
# stutter type (bench/stutter-study-profiles.R, profile 1 of each n), the
# seconds of one evaluation of the likelihood (one thread) at each marker
# under the back-only model and the full model (every type, the example
# calibration), with n - 1, n and n + 1 unknowns (the fits that the number
# of contributors' table runs around the truth), the engine that the plan
# chooses, its work estimate, and the reason when a marker is enumerated.
# Markers whose enumeration exceeds max_combinations() are not timed (NA).
#
#   Rscript bench/noc-cost.R [lib] [numbers of persons...]
#   (BENCH_MIN_TIME=s seconds of repeated evaluation per timing, default 0.5)
source(file.path("bench", "builds.R"))
a <- bench_args(lib = "", rest = c(2L, 3L, 4L))
bench_library(a$lib)
source(file.path("bench", "stutter-study-profiles.R"))
min_time <- as.numeric(Sys.getenv("BENCH_MIN_TIME", "0.5"))
options(width = 200)

# The packed call of the model at a fixed point (the truth's proportions
# spread over the unknowns, the drawing values of the other parameters).
marker_cost <- function(cs, model, unknowns, mk) {
  if (!mk %in% study_half_back) model <- setdiff(model, "half_back")
  hyp <- study_hypothesis(model, unknowns)
  m <- build_model(cs, hyp)
  mixture <- rev(seq_len(unknowns)) / sum(seq_len(unknowns))
  point <- list(mixture = mixture, mean = 1500, cv = 0.15, slope = 0.997, stutter = 0.1,
                stutter_forward = 0.03, stutter_double_back = 0.01, stutter_half_back = 0.02)
  if (identical(model, "back")) {
    point$stutter <- 0.06
    point[c("stutter_forward", "stutter_double_back", "stutter_half_back")] <- 0
  } else if (!mk %in% study_half_back) point$stutter_half_back <- 0
  args <- peakgamma:::point_args(m, peakgamma:::natural_point(m, point))
  plan <- .Call("peakgamma_marker_plan", args, 0L, PACKAGE = "peakgamma")
  seconds <- if (plan$work <= max_combinations()) {
    bench_time(function() peakgamma:::profile_loglik(args, "auto", threads = 1),
               min_time = min_time)
  } else NA_real_
  data.frame(marker = mk, model = if (identical(model, "back")) "back" else "full",
             unknowns = unknowns, engine = if (plan$engine == 1) "allelesum" else "enumerate",
             work = signif(plan$work, 3), seconds = signif(seconds, 3),
             reason = if (plan$engine == 1) "" else plan$reason)
}

for (n in a$rest) {
  pr <- study_profile(n, 1)
  rows <- list()
  for (mk in study_markers) {
    cs <- study_case(pr$full, pr$refs, mk)
    for (u in unique(pmax(1L, n + (-1:1)))) for (model in list("back", study_types)) {
      rows[[length(rows) + 1]] <- marker_cost(cs, model, u, mk)
    }
  }
  tab <- do.call(rbind, rows)
  cat(sprintf("\n== %d persons, two replicates, all-type data: seconds per evaluation per marker\n", n))
  print(tab, row.names = FALSE)
  tot <- aggregate(seconds ~ model + unknowns, tab, sum, na.action = na.pass)
  tot$untimed <- aggregate(is.na(seconds) ~ model + unknowns, tab, sum)[[3]]
  tot$share_SE33 <- signif(vapply(seq_len(nrow(tot)), function(i) {
    s <- tab[tab$model == tot$model[i] & tab$unknowns == tot$unknowns[i], ]
    s$seconds[s$marker == "SE33"] / sum(s$seconds, na.rm = TRUE)
  }, numeric(1)), 2)
  cat("\nTotal seconds per evaluation (the markers timed), by model and unknowns\n")
  print(tot, row.names = FALSE)
}
