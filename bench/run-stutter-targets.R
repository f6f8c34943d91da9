# One build, one task of bench/stutter-targets.R, in a fresh R process:
#   Rscript bench/run-stutter-targets.R <lib> <task> <out.rds> [min_seconds]
# Task `<u>`: the GlobalFiler example (thresholds per dye, drop-in, fst
# 0.01), the victim and u unknowns, all four stutter types with
# stutter_alleles = TRUE: per marker its positions, its engine (1 the
# allele-wise sum) with the reason where it is not summed and its work; the
# seconds per evaluation of the profile on one thread at a fixed point, or
# the planner's refusal where a marker is beyond max_combinations().
# Task `fit`: profile 1 of three persons of bench/stutter-study-profiles.R
# (every stutter type drawn at the shipped calibration's ratios), every
# marker but SE33 so that half back stutter falls at D1S1656 alone, fitted
# under all four types with the calibration, the three persons conditioned
# on and as three unknowns (one start, two threads): the half back proportion's estimate and
# standard error, the calibration factor they give (the truth is 1), and
# the fit's notes.
source(file.path("bench", "builds.R"))
bench_assign(bench_task(min_seconds = 2))
Sys.setenv(OPENBLAS_NUM_THREADS = "1", OMP_NUM_THREADS = "1")
all_four <- c("back", "forward", "double_back", "half_back")

if (task == "fit") {
  source(file.path("bench", "stutter-study-profiles.R"))
  prof <- study_profile(3, 1)
  case <- study_case(prof$full, prof$refs, setdiff(study_markers, "SE33"))
  rows <- lapply(list(`C1, C2, C3 conditioned` = c("C1", "C2", "C3"), `three unknowns` = character()),
                 function(cond) {
    hyp <- study_hypothesis(study_types, 3, cond)
    t0 <- proc.time()[["elapsed"]]
    fit <- suppressWarnings(fit_hypothesis(case, hyp, starts = 1, threads = 2, progress = FALSE))
    scale <- fit$model$stutter_scale[["half_back"]]
    se <- fit$se$stutter_half_back
    data.frame(positions = length(fit$model$markers$D1S1656$alleles),
               loglik = fit$loglik, `half back` = fit$estimate$stutter_half_back,
               se = if (is.null(se)) NA else se, truth = scale,
               factor = fit$estimate$stutter_half_back / scale,
               `factor se` = if (is.null(se)) NA else se / scale,
               seconds = round(proc.time()[["elapsed"]] - t0, 1),
               notes = paste(fit$notes, collapse = " | "), check.names = FALSE)
  })
  out_tab <- do.call(rbind, rows)
  out_tab <- cbind(hypothesis = names(rows), out_tab)
  saveRDS(list(fit = out_tab,
               d1s1656 = prof$refs[prof$refs$marker == "D1S1656", c("person", "allele1", "allele2")],
               proportions = prof$proportions), out)
  quit(save = "no")
}

ex <- function(f) system.file("extdata", f, package = "peakgamma")
case <- suppressMessages(read_case(ex("globalfiler-export-peaks.txt"), ex("globalfiler-export-references.txt"),
                                   "norway", kit = "GlobalFiler", unseen = "each"))
n_u <- as.integer(task)
hyp <- hypothesis(n_u + 1, "victim", threshold = c(blue = 50, green = 50, yellow = 60, red = 60, purple = 50),
                  drop_in_prob = 0.05, drop_in_rate = 0.01, fst = 0.01, stutter_alleles = TRUE,
                  stutter = all_four)
model <- build_model(case, hyp)
mixture <- c(0.3, rev(seq_len(n_u))) / sum(c(0.3, seq_len(n_u)))
point <- list(mixture = mixture, mean = 1500, cv = 0.22, slope = 0.997, stutter = 0.06,
              stutter_forward = 0.015, stutter_double_back = 0.005, stutter_half_back = 0.01)
args <- peakgamma:::point_args(model, peakgamma:::natural_point(model, point))
plan <- .Call("peakgamma_marker_plan", args, 0L, PACKAGE = "peakgamma")
markers <- data.frame(marker = names(model$markers), positions = args$nA, summed = plan$engine,
                      work = signif(plan$work, 3), reason = ifelse(plan$engine == 1, "", plan$reason))
refusal <- tryCatch({
  peakgamma:::check_feasible(args, "auto", names(model$markers))
  NA_character_
}, peakgamma_infeasible = function(e) conditionMessage(e))
value <- NA_real_
seconds <- if (is.na(refusal)) {
  bench_time(function() value <<- peakgamma:::profile_loglik(args, "auto", threads = 1),
             min_time = min_seconds)
} else NA_real_
saveRDS(list(markers = markers, seconds = seconds, loglik = value, refusal = refusal), out)
