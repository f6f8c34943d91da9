# The stutter-type study: two- to four-person GlobalFiler profiles drawn
# with every stutter type (back, forward, double back, half-repeat back at
# SE33 and D1S1656) and the allele-specific ratios of the shipped example
# calibration, analysed by the full model (every type, the calibration) and
# by the back-only model on the same profiles; and back-only profiles
# analysed by the back-only model, the reference for the choice of the
# number of contributors.
#   Rscript bench/bench-stutter-study.R [lib] [profiles per number] [numbers]
#   (BENCH_THREADS=k for k likelihood threads per fit)
#
# For each number of contributors and each of the three analyses: how often
# BIC chooses the true number (number_of_contributors() over 1 to n + 2,
# BENCH_EXTRA=k for 1 to n + k), and
# the true contributors' log10 LRs (Hp: the contributor and n - 1 unknowns,
# Hd: n unknowns, at the true n). The checks: the full model chooses the
# true number on full data at least as often as the back-only model on
# back-only data, and the true contributors' LRs of the full model are not
# lower than the back-only model's on the same profiles (printed per
# person, side by side).
#
# The full model needs hypotheses that model every stutter type and take a
# calibration (hypothesis(stutter = , stutter_calibration = )); on a build
# without them only the two back-only analyses run (what leaving every type
# but back out costs), and the full model's columns are NA.
source(file.path("bench", "builds.R"))
a <- bench_args(lib = "", profiles = 10L, rest = c(2L, 3L, 4L))
bench_library(a$lib)
full_model <- all(c("stutter", "stutter_calibration") %in% names(formals(hypothesis)))
if (!full_model) {
  message("this build's hypotheses model back stutter only: the full model is not run")
}

threads <- as.integer(Sys.getenv("BENCH_THREADS", "1"))
extra <- as.integer(Sys.getenv("BENCH_EXTRA", "2"))
kit <- "GlobalFiler"
types <- c("back", "forward", "double_back", "half_back")
half_back <- c("SE33", "D1S1656")
cal <- read_stutter_calibration(system.file("extdata", "globalfiler-stutter.csv",
                                            package = "peakgamma"))
freqs <- read_frequencies("norway")
markers <- intersect(kit_markers(kit)$marker[kit_markers(kit)$type == "STR"], names(freqs))
freq_table <- data.frame(marker = rep(names(freqs), lengths(freqs)),
                         allele = unlist(lapply(freqs, names), use.names = FALSE),
                         frequency = unlist(freqs, use.names = FALSE))

draw_people <- function(n) {
  do.call(rbind, lapply(sprintf("C%d", seq_len(n)), function(p) {
    do.call(rbind, lapply(markers, function(mk) {
      f <- freqs[[mk]]
      a <- sample(names(f), 2, replace = TRUE, prob = f)
      data.frame(person = p, marker = mk, allele1 = a[1], allele2 = a[2])
    }))
  }))
}

# One profile: the same people and proportions drawn with every type and
# with back stutter alone; each analysed as the study's three analyses.
one_profile <- function(n, k) {
  set.seed(1000 * n + k)
  refs <- draw_people(n)
  g <- stats::rgamma(n, 1)
  w <- sort(g / sum(g), decreasing = TRUE)
  draw <- function(stutter) {
    simulate_peaks(refs, sprintf("C%d", seq_len(n)), w, mean = 1500, cv = 0.15, slope = 0.997,
                   stutter = stutter, replicates = 2, threshold = 50, drop_in_prob = 0.05,
                   frequencies = freq_table, markers = markers, kit = kit,
                   stutter_calibration = cal, half_back_markers = half_back,
                   seed = 1000 * n + k)
  }
  full_peaks <- draw(c(back = 1, forward = 1, double_back = 1, half_back = 1))
  back_peaks <- draw(c(back = 1))
  case <- function(peaks) {
    suppressMessages(suppressWarnings(read_case(peaks, refs, freq_table, markers = markers,
                                                kit = kit)))
  }
  analyse <- function(peaks, model) {
    if (!full_model && !identical(model, "back")) {
      return(list(chosen = NA_integer_, log10_lr = rep(NA_real_, n)))
    }
    cs <- case(peaks)
    stutter_model <- if (full_model) list(stutter = model, stutter_calibration = cal)
    hyp <- function(...) do.call(hypothesis, c(list(..., threshold = 50, drop_in_prob = 0.05),
                                               stutter_model))
    noc <- number_of_contributors(cs, hyp(1), contributors = seq_len(n + extra), starts = 2,
                                  progress = FALSE, threads = threads)
    lrs <- vapply(sprintf("C%d", seq_len(n)), function(p) {
      lr <- likelihood_ratio(cs, hyp(n, p, name = "Hp"), hyp(n, name = "Hd"), starts = 2,
                             progress = FALSE, threads = threads)
      lr$log10_lr
    }, numeric(1))
    list(chosen = noc$chosen, log10_lr = lrs)
  }
  runs <- list(full_on_full = analyse(full_peaks, types),
               back_on_full = analyse(full_peaks, "back"),
               back_on_back = analyse(back_peaks, "back"))
  data.frame(contributors = n, profile = k, person = sprintf("C%d", seq_len(n)),
             proportion = w,
             chosen_full_on_full = runs$full_on_full$chosen,
             chosen_back_on_full = runs$back_on_full$chosen,
             chosen_back_on_back = runs$back_on_back$chosen,
             log10_lr_full = runs$full_on_full$log10_lr,
             log10_lr_back = runs$back_on_full$log10_lr)
}

t0 <- proc.time()[["elapsed"]]
rows <- do.call(rbind, lapply(a$rest, function(n) {
  do.call(rbind, lapply(seq_len(a$profiles), function(k) {
    row <- one_profile(n, k)
    print(row, row.names = FALSE, digits = 3)
    row
  }))
}))
cat(sprintf("%d profiles in %.0f s\n\n", nrow(unique(rows[c("contributors", "profile")])),
            proc.time()[["elapsed"]] - t0))

per_profile <- unique(rows[c("contributors", "profile", "chosen_full_on_full",
                             "chosen_back_on_full", "chosen_back_on_back")])
right <- function(col) tapply(per_profile[[col]] == per_profile$contributors,
                              per_profile$contributors, mean, na.rm = TRUE)
cat("Share of profiles whose number of contributors BIC chooses right\n")
print(data.frame(contributors = sort(unique(per_profile$contributors)),
                 full_model_full_data = right("chosen_full_on_full"),
                 back_model_full_data = right("chosen_back_on_full"),
                 back_model_back_data = right("chosen_back_on_back")), row.names = FALSE)
cat("\nTrue contributors' log10 LR on the same full-data profiles, side by side\n")
rows$difference <- rows$log10_lr_full - rows$log10_lr_back
print(rows[c("contributors", "profile", "person", "proportion", "log10_lr_full",
             "log10_lr_back", "difference")], row.names = FALSE, digits = 3)
if (!full_model) {
  cat("\nChecks: not run (the full model needs hypothesis(stutter = , stutter_calibration = ))\n")
} else cat(sprintf("\nChecks: NoC right (full/full) %.2f >= (back/back) %.2f: %s; LRs of the full model not lower (within 0.1 log10): %d of %d\n",
            mean(per_profile$chosen_full_on_full == per_profile$contributors, na.rm = TRUE),
            mean(per_profile$chosen_back_on_back == per_profile$contributors, na.rm = TRUE),
            mean(per_profile$chosen_full_on_full == per_profile$contributors, na.rm = TRUE) >=
              mean(per_profile$chosen_back_on_back == per_profile$contributors, na.rm = TRUE),
            sum(rows$difference >= -0.1, na.rm = TRUE), sum(!is.na(rows$difference))))
