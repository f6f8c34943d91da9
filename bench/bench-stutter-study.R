# The stutter-type study: two- to four-person GlobalFiler profiles in two
# replicates drawn with every stutter type (back, forward, double back,
# half-repeat back at SE33 and D1S1656) and the allele-specific ratios of the
# shipped example calibration, analysed by the full model (every type, the
# calibration) and by the back-only model on the same profiles; and the same
# people and proportions drawn with back stutter alone, analysed by the
# back-only model, the reference for the choice of the number of
# contributors (bench/stutter-study-profiles.R draws them).
#   Rscript bench/bench-stutter-study.R [lib] [profiles per number] [numbers...]
#   BENCH_THREADS=k   likelihood threads per fit (default 1)
#   BENCH_MARKERS=a,b the markers analysed (default the kit's STR markers)
#   BENCH_FIRST=i     the first profile of each number (default 1)
#   BENCH_EXTRA=k     numbers of contributors fitted: n - 1 to n + k (default 1)
#   BENCH_OUT=f.rds   also saves the rows of the profiles run
#   BENCH_FULL=0      the back-only analyses alone (the full model's columns NA;
#                     bench/noc-full-fits.R runs its side fit by fit)
#   BENCH_COMBINE=dir only summarises the rows saved in dir/*.rds
#
# For each number of contributors and each of the three analyses: how often
# BIC chooses the true number (number_of_contributors() over n - 1 to
# n + BENCH_EXTRA), and the true contributors' log10 LRs (Hp: the
# contributor and n - 1 unknowns, Hd: n unknowns, at the true n; the Hd fit
# is the table's fit at n). The checks: the full model chooses the true
# number on full data at least as often as the back-only model on back-only
# data, and the true contributors' LRs of the full model are not lower than
# the back-only model's on the same profiles (printed per person, side by
# side). The seconds of each analysis are in the rows.
source(file.path("bench", "builds.R"))
a <- bench_args(lib = "", profiles = 10L, rest = c(2L, 3L, 4L))
bench_library(a$lib)
source(file.path("bench", "stutter-study-profiles.R"))
env_int <- function(name, default) as.integer(Sys.getenv(name, default))
threads <- env_int("BENCH_THREADS", "1")
extra <- env_int("BENCH_EXTRA", "1")
full_model <- env_int("BENCH_FULL", "1") != 0
first <- env_int("BENCH_FIRST", "1")
markers <- strsplit(Sys.getenv("BENCH_MARKERS", paste(study_markers, collapse = ",")), ",")[[1]]
options(width = 200)

# One analysis of a case: the number of contributors' table and the true
# contributors' LRs under `model`.
analyse <- function(cs, model, n) {
  t0 <- proc.time()[["elapsed"]]
  hyp <- function(...) study_hypothesis(if (identical(model, "back")) "back" else
    if (any(markers %in% study_half_back)) model else setdiff(model, "half_back"), ...)
  noc <- number_of_contributors(cs, hyp(n), contributors = max(1L, n - 1L):(n + extra),
                                starts = 2, progress = FALSE, threads = threads)
  hd <- noc$fits[[as.character(n)]]
  lrs <- vapply(sprintf("C%d", seq_len(n)), function(p) {
    hp <- fit_hypothesis(cs, hyp(n, p, name = "Hp"), starts = 2, hessian = FALSE,
                         progress = FALSE, threads = threads)
    (hp$loglik - hd$loglik) / log(10)
  }, numeric(1))
  out <- list(chosen = noc$chosen, log10_lr = lrs, seconds = proc.time()[["elapsed"]] - t0)
  cat(sprintf("  %s: chooses %d, log10 LR %s, %.0f s\n", paste(model, collapse = "+"), out$chosen,
              paste(sprintf("%.2f", lrs), collapse = " "), out$seconds))
  out
}

one_profile <- function(n, k) {
  pr <- study_profile(n, k)
  full <- study_case(pr$full, pr$refs, markers)
  back <- study_case(pr$back, pr$refs, markers)
  # The back-only analyses first: they are quick, and printed as each ends.
  cat(sprintf("%d persons, profile %d (proportions %s)\n", n, k,
              paste(sprintf("%.3f", pr$proportions), collapse = ", ")))
  runs <- list(back_on_back = analyse(back, "back", n),
               back_on_full = analyse(full, "back", n),
               full_on_full = if (full_model) analyse(full, study_types, n) else
                 list(chosen = NA_integer_, log10_lr = rep(NA_real_, n), seconds = NA_real_))
  data.frame(contributors = n, profile = k, markers = length(markers),
             person = sprintf("C%d", seq_len(n)), proportion = pr$proportions,
             chosen_full_on_full = runs$full_on_full$chosen,
             chosen_back_on_full = runs$back_on_full$chosen,
             chosen_back_on_back = runs$back_on_back$chosen,
             log10_lr_full = runs$full_on_full$log10_lr,
             log10_lr_back = runs$back_on_full$log10_lr,
             log10_lr_back_on_back = runs$back_on_back$log10_lr,
             seconds_full = runs$full_on_full$seconds,
             seconds_back = runs$back_on_full$seconds)
}

summarise <- function(rows) {
  per_profile <- unique(rows[c("contributors", "profile", "markers", "chosen_full_on_full",
                               "chosen_back_on_full", "chosen_back_on_back")])
  right <- function(col) tapply(per_profile[[col]] == per_profile$contributors,
                                per_profile$contributors, sum)
  cat("Profiles whose number of contributors BIC chooses right, of the profiles run\n")
  print(data.frame(contributors = sort(unique(per_profile$contributors)),
                   profiles = as.vector(table(per_profile$contributors)),
                   full_model_full_data = right("chosen_full_on_full"),
                   back_model_full_data = right("chosen_back_on_full"),
                   back_model_back_data = right("chosen_back_on_back")), row.names = FALSE)
  cat("\nChosen numbers per profile\n")
  print(per_profile, row.names = FALSE)
  cat("\nTrue contributors' log10 LR on the same full-data profiles, side by side\n")
  rows$difference <- rows$log10_lr_full - rows$log10_lr_back
  print(rows[c("contributors", "profile", "person", "proportion", "log10_lr_full",
               "log10_lr_back", "difference", "log10_lr_back_on_back")],
        row.names = FALSE, digits = 3)
  cat("\nSeconds per analysis (table and LRs), median by number of contributors\n")
  print(aggregate(cbind(seconds_full, seconds_back) ~ contributors,
                  unique(rows[c("contributors", "profile", "seconds_full", "seconds_back")]),
                  stats::median, na.action = stats::na.pass), row.names = FALSE)
  ok <- function(col) mean(per_profile[[col]] == per_profile$contributors)
  cat(sprintf(paste0("\nChecks: NoC right (full/full) %.2f >= (back/back) %.2f: %s; LRs of the ",
                     "full model not lower (within 0.1 log10): %d of %d\n"),
              ok("chosen_full_on_full"), ok("chosen_back_on_back"),
              ok("chosen_full_on_full") >= ok("chosen_back_on_back"),
              sum(rows$difference >= -0.1), nrow(rows)))
}

combine <- Sys.getenv("BENCH_COMBINE")
if (nzchar(combine)) {
  rows <- do.call(rbind, lapply(list.files(combine, "[.]rds$", full.names = TRUE), readRDS))
  rows <- rows[order(rows$contributors, rows$profile), ]
} else {
  t0 <- proc.time()[["elapsed"]]
  rows <- do.call(rbind, lapply(a$rest, function(n) {
    do.call(rbind, lapply(first - 1L + seq_len(a$profiles), function(k) {
      row <- one_profile(n, k)
      print(row, row.names = FALSE, digits = 3)
      row
    }))
  }))
  cat(sprintf("%d profiles in %.0f s\n\n", nrow(unique(rows[c("contributors", "profile")])),
              proc.time()[["elapsed"]] - t0))
  if (nzchar(Sys.getenv("BENCH_OUT"))) saveRDS(rows, Sys.getenv("BENCH_OUT"))
}
cat(sprintf("Markers: %s\n", paste(markers, collapse = ", ")))
summarise(rows)
